/*
 * Runs the module's input check and, for the log metrics, the log transform, looking both up in
 * the module globals on each call. check_with offers a Validated record only when the global still
 * runs the module's own implementation, so a replaced function never receives it. check_and_log
 * then offers the same record to _prepare_logs.
 */
#include "dorv/metrics/detail/log_steps.hpp"

#include "dorv/metrics/detail/validated.hpp"

namespace dorv::metrics {

using py::arg;

py::object to_float(py::handle x) { return rt::builtin("float")(x); }

namespace {

// A null seen means no offer is made to the check.
Logs check_with(rt::Args& a, py::handle allow_nan, Validated* seen) {
    py::object check = a.global("_check_y_true_pred_sample_weight");
    // Only the module's own check may learn about the arrays for the transform.
    ValidatedScope scope(rt::runs_impl(check, check_y_true_pred_sample_weight) ? seen : nullptr);
    // Exactly four results are expected, in the order true, pred, weight, multioutput.
    auto c = rt::unpack<4>(check(a[0], a[1], a[2], a[3], arg("allow_nan") = allow_nan));
    return {c[0], c[1], c[2], c[3]};
}

}  // namespace

Logs check_inputs(rt::Args& a, py::handle allow_nan) { return check_with(a, allow_nan, nullptr); }

Logs check_and_log(rt::Args& a, Family family, py::handle nan_policy) {
    Validated seen;
    // NaNs pass the check only when nan_policy equals "drop".
    Logs v = check_with(a, rt::compare(nan_policy, py::str("drop"), Py_EQ), &seen);
    bool log1p = family == Family::Log1p;
    py::object transform = a.global("np").attr(log1p ? "log1p" : "log10");
    py::object prepare = a.global("_prepare_logs");
    // The check's scope has already ended, so this is a fresh offer of the record the check
    // filled.
    ValidatedScope scope(rt::runs_impl(prepare, prepare_logs) ? &seen : nullptr);
    auto p = rt::unpack<4>(prepare(
        v.log_true, v.log_pred, v.sample_weight, v.multioutput, arg("transform") = transform,
        arg("family") = log1p ? "log1p" : "log10", arg("nan_policy") = nan_policy));
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace dorv::metrics
