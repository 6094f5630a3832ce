#include "kernels/elementwise.hpp"

#include <cmath>

namespace kernels {

void squared_difference(const double* a, const double* b, double* out, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        double d = a[i] - b[i];
        out[i] = d * d;
    }
}

void absolute_difference(const double* a, const double* b, double* out, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) out[i] = std::fabs(a[i] - b[i]);
}

void absolute_relative_difference(const double* a, const double* b, double eps, double* out,
                                  std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        double m = std::fabs(a[i]);
        double denom = m >= eps || std::isnan(m) ? m : eps;
        out[i] = std::fabs((a[i] - b[i]) / denom);
    }
}

void weighted_squared_difference(const double* a, const double* b, const double* w, double* out,
                                 std::size_t n, std::size_t k) {
    if (k == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            double d = a[i] - b[i];
            out[i] = w[i] * (d * d);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = w[i];
        for (std::size_t j = 0; j < k; ++j) {
            std::size_t at = i * k + j;
            double d = a[at] - b[at];
            out[at] = wi * (d * d);
        }
    }
}

void squared_deviation(const double* a, const double* m, const double* w, double* out,
                       std::size_t n, std::size_t k) {
    if (k == 1) {
        const double m0 = m[0];
        if (w) {
            for (std::size_t i = 0; i < n; ++i) {
                double d = a[i] - m0;
                out[i] = w[i] * (d * d);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                double d = a[i] - m0;
                out[i] = d * d;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
            std::size_t at = i * k + j;
            double d = a[at] - m[j];
            out[at] = w ? w[i] * (d * d) : d * d;
        }
    }
}

}  // namespace kernels
