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

}  // namespace dorv::metrics
