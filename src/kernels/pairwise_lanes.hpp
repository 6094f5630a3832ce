// NumPy's pairwise summation of several sums side by side (no Python).
#pragma once

#include "kernels/double_lanes.hpp"

#include <cstddef>

namespace dorv::kernels {

// np.add.reduce of x[0], x[stride], ... (n terms) along a reduction's
// innermost loop, in each lane V of adjacent sums (lanes::One for a single
// sum): blocks of eight partial sums, halves above 128 terms.
template <class V>
V pairwise_lanes(const double* x, std::size_t n, std::size_t stride) {
    if (n < 8) {
        V res = V::splat(0.0);
        for (std::size_t i = 0; i < n; ++i) res = res + V::load(x + i * stride);
        return res;
    }
    if (n <= 128) {
        V r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = V::load(x + j * stride);
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] = r[j] + V::load(x + (i + j) * stride);
        V res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res = res + V::load(x + i * stride);
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_lanes<V>(x, n2, stride) + pairwise_lanes<V>(x + n2 * stride, n - n2, stride);
}

}  // namespace dorv::kernels
