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
//
// Sign flips and lower clips are exact and NumPy reports nothing for them
// (not even for signalling NaN): those kernels always run to the end.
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

// out = -x (np.negative: the sign flipped, NaN payloads kept); `out` may be `x`
void negate(const double* x, double* out, std::size_t n);
// out = np.maximum(x, bound), or np.maximum(-x, bound) when `negated`: a NaN
// element stays as it is, and an element equal to `bound` gives `bound` (so
// -0.0 against a bound of 0.0 gives 0.0). `bound` is not NaN; `out` may be `x`.
void lower_clip(const double* x, bool negated, double bound, double* out, std::size_t n);

}  // namespace dorv::kernels
