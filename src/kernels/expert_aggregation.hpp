// Reductions over the experts of stacked predictions (no Python).
//
// A stack holds K experts' means and stds for n rows of q outputs, row-major
// (K, n, q); the outputs are (n, q). Each value is the one NumPy computes for
// the expression named, one IEEE operation at a time, with sums over the
// experts in NumPy's order for the layout: pairwise when the stack reduced
// has one position (n * q == 1, or q == 1 for rows apart), else one expert
// after another. A function covers rows [begin, end) and returns false
// (its outputs then partly written) when some input lies outside the range in
// which no step can raise a floating-point condition; the caller then
// computes the whole result with NumPy, which reports what it reports.
#pragma once

#include <cstddef>

namespace dorv::kernels {

struct Stack {
    const double* means;
    const double* stds;
    std::size_t K, n, q;
    // Whether each row's (K, 1, q) values are reduced as a stack of their
    // own, as one row's stack alone would be, rather than as part of one
    // (K, n, q) stack.
    bool rows_apart = false;
};

struct Moments {
    double* mean;
    double* std;
};

// out (k, n, q) = np.take_along_axis(src (E, n, q), idx (k, n)[:, :, None], axis=0);
// false when an index lies outside [0, E).
bool take_experts(const double* src, std::size_t E, std::size_t n, std::size_t q,
                  const std::ptrdiff_t* idx, std::size_t k, double* out, std::size_t begin,
                  std::size_t end);

// mean = np.mean(m, axis=0); std = np.sqrt(np.mean(s ** 2, axis=0))
bool simple_aggregation(Stack in, Moments out, std::size_t begin, std::size_t end);

// iv = 1.0 / (s ** 2 + eps); mean = np.sum(iv / np.sum(iv, axis=0) * m, axis=0);
// std = np.sqrt(1.0 / np.sum(iv, axis=0))
bool inverse_variance_aggregation(Stack in, double eps, Moments out, std::size_t begin,
                                  std::size_t end);

// One weight w[k] per expert: mean = np.sum(w * m, axis=0);
// std = np.sqrt(np.maximum(np.sum(w * (s ** 2 + (m - mean) ** 2), axis=0), eps))
bool mixture_aggregation(Stack in, const double* w, double eps, Moments out, std::size_t begin,
                         std::size_t end);

// The mixture of each row's own experts weighed by distance: expert j of row
// i is active[i * K + j], at distance d = dist[i * E + active[i * K + j]];
// its weight 1.0 / (d + eps) is divided by the row's np.sum twice, and the
// row's values reduce as a (K, 1, q) stack would. False also when an expert
// number lies outside [0, E).
bool distance_mixture(Stack in, const double* dist, std::size_t E, const std::ptrdiff_t* active,
                      double eps, Moments out, std::size_t begin, std::size_t end);

}  // namespace dorv::kernels
