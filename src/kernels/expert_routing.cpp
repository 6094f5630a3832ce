/*
 * Groups rows by the experts listed for them, then copies each expert's per-row results back into
 * a (k, n, q) layout. count_expert_rows tallies entries per expert. group_expert_rows then places
 * each (row, slot) pair at its expert's next free entry, which must come after those tallies.
 * scatter_expert_rows reads one group's results in entry order. All three stop and return false at
 * the first number out of range.
 */
#include "kernels/expert_routing.hpp"

namespace dorv::kernels {

bool count_expert_rows(const std::ptrdiff_t* active, std::size_t k, std::size_t E,
                       std::ptrdiff_t* counts, std::size_t begin, std::size_t end) {
    // Rows [begin, end) span entries [begin * k, end * k) of the row-major (n, k) list; counts is
    // added to and never reset here.
    for (std::size_t t = begin * k; t < end * k; ++t) {
        const std::ptrdiff_t e = active[t];
        if (e < 0 || static_cast<std::size_t>(e) >= E) return false;
        ++counts[e];
    }
    return true;
}

bool group_expert_rows(const std::ptrdiff_t* active, std::size_t k, std::size_t E,
                       std::ptrdiff_t* next, const std::ptrdiff_t* stop, std::ptrdiff_t* rows,
                       std::ptrdiff_t* slots, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            const std::ptrdiff_t e = active[i * k + j];
            // Checking next[e] against stop[e] keeps every write inside expert e's group; rows are
            // visited in increasing order, so each group lists its rows in ascending order.
            if (e < 0 || static_cast<std::size_t>(e) >= E || next[e] >= stop[e]) return false;
            const std::ptrdiff_t at = next[e]++;
            rows[at] = static_cast<std::ptrdiff_t>(i);
            slots[at] = static_cast<std::ptrdiff_t>(j);
        }
    return true;
}

bool scatter_expert_rows(const double* src, std::size_t first, std::size_t q,
                         const std::ptrdiff_t* rows, const std::ptrdiff_t* slots, std::size_t k,
                         std::size_t n, double* dst, std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
        const std::ptrdiff_t slot = slots[t], row = rows[t];
        if (slot < 0 || static_cast<std::size_t>(slot) >= k || row < 0 ||
            static_cast<std::size_t>(row) >= n)
            return false;
        // src holds only this group's results, so entry t reads row t - first of it.
        const double* from = src + (t - first) * q;
        // The destination is slot-major: slot 2, row 5 with n = 10 and q = 3 starts at (2 * 10 +
        // 5) * 3 = 75.
        double* to = dst + (static_cast<std::size_t>(slot) * n + static_cast<std::size_t>(row)) * q;
        for (std::size_t c = 0; c < q; ++c) to[c] = from[c];
    }
    return true;
}

}  // namespace dorv::kernels
