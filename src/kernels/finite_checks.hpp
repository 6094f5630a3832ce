// Element tests over float64 buffers (no Python): domain bounds and finiteness.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorv::kernels {

// One pass over x: its smallest non-NaN value (+inf when there is none) and
// whether some x[i] is NaN or infinite.
struct Extent {
    double smallest;
    bool nonfinite;
};
Extent extent(const double* x, std::size_t n);

// Whether some x[i] is infinite.
bool any_infinite(const double* x, std::size_t n);

// Whether some x[i] is NaN or infinite.
bool any_nonfinite(const double* x, std::size_t n);

// keep[i] = 1 when the k values of row i are finite in both row-major (n, k)
// buffers a and b, else 0; returns the number of rows kept.
std::size_t finite_rows(const double* a, const double* b, std::size_t n, std::size_t k,
                        std::uint8_t* keep);

}  // namespace dorv::kernels
