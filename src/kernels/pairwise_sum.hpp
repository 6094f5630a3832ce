// NumPy's pairwise summation (no Python).
#pragma once

#include <cstddef>

namespace dorv::kernels {

// np.add.reduce of x[0], x[stride], ... (n terms) along a reduction's innermost
// loop: blocks of eight partial sums, halves above 128 terms.
double pairwise_sum(const double* x, std::size_t n, std::size_t stride);

}  // namespace dorv::kernels
