// What the row-gathering kernels share: how far ahead they prefetch, the
// bounds test of a row position and where output items go.
#pragma once

#include <cstddef>

namespace dorv::kernels {

// Rows ahead of the current one whose sources are prefetched.
inline constexpr std::size_t kAhead = 8;

// 0 <= i < n, in one unsigned comparison.
inline bool in_range(std::ptrdiff_t i, std::ptrdiff_t n) {
    return static_cast<std::size_t>(i) < static_cast<std::size_t>(n);
}

// An output block: item (i, c) lies at data + i * row_stride + c * col_stride
// (bytes). In C order col_stride is the item size; in Fortran order row_stride is.
struct OutRows {
    char* data;
    std::ptrdiff_t row_stride, col_stride;

    char* row(std::ptrdiff_t i) const { return data + i * row_stride; }
    // The block from row i on.
    OutRows from(std::size_t i) const {
        return {row(static_cast<std::ptrdiff_t>(i)), row_stride, col_stride};
    }
    // Whether the items of a row lie side by side (`item` bytes apart).
    bool packed(std::size_t item) const { return col_stride == static_cast<std::ptrdiff_t>(item); }
};

// The T at p, whatever p's alignment.
template <class T>
inline T load(const char* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Stores v at p, whatever p's alignment.
inline void store(char* p, double v) { __builtin_memcpy(p, &v, sizeof v); }

}  // namespace dorv::kernels
