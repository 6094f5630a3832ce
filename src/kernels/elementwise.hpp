// Fused element-wise steps of the regression metrics over row-major (n, k)
// float64 buffers (no Python). Each value is the one NumPy's ufuncs give for
// the expression named, one IEEE operation at a time.
//
// A kernel stops before the first block in which some element could make
// NumPy report a floating-point condition (overflow, division by zero, an
// invalid operation, underflow; the test is conservative) and returns the
// number of leading rows that it wrote; NumPy then computes the rest, so that
// its own warnings and errors arise. `out` may be `b`: whole rows are written
// only once they are known to be complete.
#pragma once

#include <cstddef>

namespace dorv::kernels {

// out = (a - b) ** 2, times w[:, None] when w is not null
std::size_t squared_difference(const double* a, const double* b, const double* w, double* out,
                               std::size_t n, std::size_t k);
// out = np.abs(a - b)
std::size_t absolute_difference(const double* a, const double* b, double* out, std::size_t n,
                                std::size_t k);
// out = np.abs((a - b) / np.maximum(np.abs(a), eps)), for eps > 0
std::size_t absolute_relative_difference(const double* a, const double* b, double eps, double* out,
                                         std::size_t n, std::size_t k);
// out = (a - m[None, :]) ** 2, times w[:, None] when w is not null
std::size_t squared_deviation(const double* a, const double* m, const double* w, double* out,
                              std::size_t n, std::size_t k);

}  // namespace dorv::kernels
