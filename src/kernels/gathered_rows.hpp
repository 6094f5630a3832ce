// Rows of a strided block of fixed-size items copied out in a given order.
#pragma once

#include "kernels/row_access.hpp"

#include <cstddef>

namespace dorv::kernels {

// A strided 2-D block of n_rows x n_cols items of `item` bytes (strides in bytes).
struct ItemRows {
    const char* data;
    std::ptrdiff_t n_rows;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;
    std::size_t item;
    std::size_t n_cols;
};

// Output row i (n_cols items, in either order) is source row rows[i], for i
// in [begin, end). Returns false at the first position outside [0, n_rows),
// leaving the rest unwritten.
bool gather_rows(const ItemRows& src, const std::ptrdiff_t* rows, const OutRows& out,
                 std::size_t begin, std::size_t end);

}  // namespace dorv::kernels
