// What the row-gathering kernels share: how far ahead they prefetch and the
// bounds test of a row position.
#pragma once

#include <cstddef>

namespace dorv::kernels {

// Rows ahead of the current one whose sources are prefetched.
inline constexpr std::size_t kAhead = 8;

// 0 <= i < n, in one unsigned comparison.
inline bool in_range(std::ptrdiff_t i, std::ptrdiff_t n) {
    return static_cast<std::size_t>(i) < static_cast<std::size_t>(n);
}

}  // namespace dorv::kernels
