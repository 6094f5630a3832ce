// Rows grouped by the experts that serve them (no Python).
//
// `active` (n, k) holds each row's experts. Grouped, expert e serves the
// entries [offsets[e], offsets[e + 1]) of `rows` and `slots`: its rows in
// increasing order, each with the position j that the expert holds in that
// row's list.
#pragma once

#include <cstddef>

namespace dorv::kernels {

// counts[e] += the entries of rows [begin, end) naming expert e; false when
// a number lies outside [0, E).
bool count_expert_rows(const std::ptrdiff_t* active, std::size_t k, std::size_t E,
                       std::ptrdiff_t* counts, std::size_t begin, std::size_t end);

// Fills rows and slots for rows [begin, end), taken in order; `next[e]`
// starts at offsets[e] and advances up to stop[e] = offsets[e + 1]. Needs a
// prior count over all rows; false when a number lies outside [0, E) or
// overfills its group (the numbers changed since the count).
bool group_expert_rows(const std::ptrdiff_t* active, std::size_t k, std::size_t E,
                       std::ptrdiff_t* next, const std::ptrdiff_t* stop, std::ptrdiff_t* rows,
                       std::ptrdiff_t* slots, std::size_t begin, std::size_t end);

// Entries t of [begin, end) of one expert's group: its row-major (m, q)
// results `src` (row t - first) go to dst (k, n, q) at [slots[t], rows[t]];
// false when a slot lies outside [0, k) or a row outside [0, n).
bool scatter_expert_rows(const double* src, std::size_t first, std::size_t q,
                         const std::ptrdiff_t* rows, const std::ptrdiff_t* slots, std::size_t k,
                         std::size_t n, double* dst, std::size_t begin, std::size_t end);

}  // namespace dorv::kernels
