// Steps shared by the log-space metrics and the fraction of variance unexplained.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::metrics {

inline constexpr const char* kFewSamples =
    "R^2 score is not well-defined with less than two samples.";
inline constexpr const char* kNoWeight =
    "R^2 score is not well-defined when the sample weights sum to zero.";

enum class Family { Log1p, Log10 };

// float(x) through the builtin.
py::object to_float(py::handle x);

// Validated and transformed inputs of one call.
struct Logs {
    py::object log_true, log_pred, sample_weight, multioutput;
};

// _check_y_true_pred_sample_weight(y_true, y_pred, sample_weight, multioutput,
// allow_nan=allow_nan) on the call's first four arguments.
Logs check_inputs(rt::Args& a, py::handle allow_nan);

// check_inputs with allow_nan=(nan_policy == "drop"), then _prepare_logs with
// the family's transform.
Logs check_and_log(rt::Args& a, Family family, py::handle nan_policy);

// ufunc(x), or ufunc(first, x) with a float `first`; into x itself when `in_place` (an array
// that only the caller holds). A pending signal is served after it. NumPy's own element-wise
// ufuncs (log1p, log10, log, exp, expm1, power) on a long contiguous float64 array run in blocks of
// about rt::kServeInterval of work each, with signals served between: the values, the array and
// the floating-point reports (once per condition, under the caller's np.errstate) of one call.
py::object served_ufunc(py::handle np, py::handle ufunc, py::handle x, py::handle first = {},
                        bool in_place = false);

// transform(y) for the log-space steps, as served_ufunc.
py::object served_transform(py::handle np, py::handle transform, py::handle y);

}  // namespace dorv::metrics
