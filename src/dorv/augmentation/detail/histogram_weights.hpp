// The steps of the histogram weights: one column's histogram and bin weights,
// the weight of each value, and the aggregation over several columns without
// stacking their weight vectors. NumPy's own steps wherever the kernels could
// give other bits.
#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>
#include <vector>

namespace dorv::augmentation {

// One column's histogram and the weight of each of its bins.
struct ColumnWeights {
    py::object values;  // np.asarray of the column
    py::object hist, bin_edges;
    py::object inv_counts;  // 1.0 / (hist + smoothing); None when the histogram has no bins
    py::object block{};     // the 2-D array whose column `column` is `values`, when set
    std::size_t column = 0;
};

// np.histogram(values, bins=bins), once more with bins=100 and then a
// RuntimeWarning after a MemoryError, and the inverse smoothed counts.
ColumnWeights column_weights(py::handle np, py::handle values, py::handle bins,
                             py::handle smoothing_coeff);

// inv_counts at the bin of each value (searchsorted side "right", minus one,
// clipped); ones when the histogram has no bins.
py::object weight_vector(py::handle np, const ColumnWeights& column);

enum class Agg { Mean, Max, Geometric };

// agg compared with "mean", "max" and "geometric" in that order; ValueError otherwise.
Agg parse_agg(py::handle agg);

// The aggregation as NumPy computes it on the stacked vectors W.
py::object aggregate_stacked(py::handle np, py::handle W, Agg agg);

// The aggregated weights of the columns (n rows each), or None for no column;
// agg is examined after every histogram.
py::object aggregate_columns(py::handle np, const std::vector<ColumnWeights>& columns,
                             py::handle agg, std::size_t n);

// The aggregation of a non-empty sequence of weight vectors.
py::object aggregate_vectors(py::handle np, py::handle vectors, py::handle agg);

}  // namespace dorv::augmentation
