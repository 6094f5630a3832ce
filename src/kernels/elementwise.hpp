// Fused element-wise steps of the regression metrics over row-major (n, k)
// float64 buffers (no Python). Every result is the one NumPy's ufuncs give
// for the expression named (one IEEE operation at a time, no contraction).
#pragma once

#include <cstddef>

namespace kernels {

// out = (a - b) ** 2
void squared_difference(const double* a, const double* b, double* out, std::size_t len);
// out = np.abs(a - b)
void absolute_difference(const double* a, const double* b, double* out, std::size_t len);
// out = np.abs((a - b) / np.maximum(np.abs(a), eps)), for eps > 0
void absolute_relative_difference(const double* a, const double* b, double eps, double* out,
                                  std::size_t len);
// out = w[:, None] * (a - b) ** 2 over rows [0, n) of k columns
void weighted_squared_difference(const double* a, const double* b, const double* w, double* out,
                                 std::size_t n, std::size_t k);
// out = (a - m[None, :]) ** 2, or w[:, None] * (a - m[None, :]) ** 2 when w is not null
void squared_deviation(const double* a, const double* m, const double* w, double* out,
                       std::size_t n, std::size_t k);

}  // namespace kernels
