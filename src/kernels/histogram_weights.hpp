// Per-row weights looked up from per-bin tables through histogram bin edges,
// and their combination over several columns, over raw buffers (no Python).
#pragma once

#include <cstddef>

namespace dorv::kernels {

// Whether the kernels can search `edges`: at least two, all finite, non-decreasing.
bool searchable_edges(const double* edges, std::size_t n_edges);

// Where the weight of each row comes from.
struct WeightSource {
    const double* values = nullptr;  // row i reads values[i * stride]; null: table[0] for every row
    std::ptrdiff_t stride = 1;       // in elements
    const double* edges = nullptr;   // null: the value is the weight itself
    std::size_t n_edges = 0;         // searchable edges
    const double* table = nullptr;   // the weight of each of the n_edges - 1 bins
};

// out[i] for rows [begin, end): the row's weight. A value's bin is
// np.clip(np.searchsorted(edges, v, side="right") - 1, 0, n_edges - 2),
// NaN sorting above every edge as in NumPy.
void gather_weights(const WeightSource& source, double* out, std::size_t begin, std::size_t end);

enum class Combine { Mean, Max };

// out[i] for rows [begin, end), over m >= 1 sources: Mean is the sum of the
// row's weights taken in source order, divided by m (what np.mean over axis 0
// of the stacked weights gives for more than one row); Max their maximum.
void combine_weights(const WeightSource* sources, std::size_t m, Combine how, double* out,
                     std::size_t begin, std::size_t end);

// Whether every weight of w[begin, end) is +0.0, +inf or within [1e-290, 1e300]:
// then their sums, means and maxima over fewer than 1e8 sources are exact IEEE
// operations that raise no floating-point condition and involve no NaN.
bool plain_weights(const double* w, std::size_t begin, std::size_t end);

}  // namespace dorv::kernels
