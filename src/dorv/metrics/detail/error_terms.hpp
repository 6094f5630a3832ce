// The per-element arrays and per-output sums of the metrics. Plain float64
// arrays go through fused kernels whose values are NumPy's; anything else,
// and any step that would make NumPy report a floating-point condition, is
// computed with the NumPy expression itself.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::metrics {

// np.abs(log_true - log_pred)
py::object absolute_error(py::handle np, py::handle log_true, py::handle log_pred);
// (log_true - log_pred) ** 2
py::object squared_error(py::handle np, py::handle log_true, py::handle log_pred);
// np.abs((log_true - log_pred) / np.maximum(np.abs(log_true), float(eps)))
py::object absolute_percentage_error(py::handle np, py::handle log_true, py::handle log_pred,
                                     py::handle eps);

// Per-output sums over the rows of two-dimensional t (targets) and p:
// ss_res = np.sum(w * (t - p) ** 2, axis=0), mean_true = np.sum(w * t, axis=0) / w_sum,
// ss_tot = np.sum(w * (t - mean_true) ** 2, axis=0), w_sum = np.sum(w, axis=0), and
// without w (None) the unweighted forms with np.mean. With `stop_if_weightless`,
// returns false as soon as the weights sum to exactly zero.
bool sums_of_squares(py::handle np, py::handle t, py::handle p, py::handle w,
                     bool stop_if_weightless, py::object& ss_res, py::object& ss_tot);

}  // namespace dorv::metrics
