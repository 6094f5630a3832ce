// The input rows followed by copies of drawn rows, optionally reordered,
// without materialising the stacked block.
#pragma once

#include "kernels/row_access.hpp"

#include <cstddef>

namespace dorv::kernels {

// A strided 2-D block of doubles (strides in bytes).
struct StridedRows {
    const char* data;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;
};

// Row j of the stacked block [base; base[drawn]] is j itself for j < n_base
// and drawn[j - n_base] after. Output row i is stacked row order[i] (i when
// order is null). Both functions cover output rows [begin, end) and return
// false, leaving the rest unwritten, when a position is out of range.

// Whether every one of positions[begin, end) lies in [0, n).
bool all_in_range(const std::ptrdiff_t* positions, std::ptrdiff_t n, std::size_t begin,
                  std::size_t end);

// The first of rows [begin, end) of base[drawn] + noise (base having n_base
// rows) holding a value that is not finite or drawn from a position outside
// [0, n_base), or `end`: the sums up to there cannot make NumPy's addition
// report overflow or an invalid operation.
std::size_t finite_noisy_rows(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
                              const double* noise, std::ptrdiff_t n_cols, std::size_t begin,
                              std::size_t end);

// positions[i]: the base row that output row i copies.
bool stacked_positions(std::ptrdiff_t n_base, const std::ptrdiff_t* drawn, std::ptrdiff_t n_drawn,
                       const std::ptrdiff_t* order, std::ptrdiff_t* positions, std::size_t begin,
                       std::size_t end);

// Output row i (n_cols doubles, in either order) of [base; base[drawn] +
// noise], `noise` being C-contiguous (n_drawn, n_cols): each value is one
// double addition, as NumPy computes it.
bool stack_noisy_rows(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
                      std::ptrdiff_t n_drawn, const double* noise, const std::ptrdiff_t* order,
                      std::ptrdiff_t n_cols, const OutRows& out, std::size_t begin,
                      std::size_t end);

}  // namespace dorv::kernels
