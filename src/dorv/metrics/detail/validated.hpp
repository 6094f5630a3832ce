// What the input check learns about plain float64 targets and predictions
// while it validates them, handed on to the transform step of the same
// metric call so that no array is scanned twice.
#pragma once

#include "dorv/metrics/detail/array_checks.hpp"
#include "runtime/runtime.hpp"

namespace dorv::metrics {

struct Validated {
    bool known = false;  // both extents were measured on the arrays the check returned
    Extent y_true{}, y_pred{};
};

// Offers `v` to the next check or transform call on this thread; each of
// them takes it at entry, so nested calls see nothing.
class ValidatedScope {
public:
    explicit ValidatedScope(Validated* v);
    ~ValidatedScope();
    ValidatedScope(const ValidatedScope&) = delete;
    ValidatedScope& operator=(const ValidatedScope&) = delete;
    static Validated* take();

private:
    Validated* previous_;
};

// The implementations of `_check_y_true_pred_sample_weight` and `_prepare_logs`,
// to recognise the module's own functions behind a name.
py::object check_y_true_pred_sample_weight(rt::Args& a);
py::object prepare_logs(rt::Args& a);

}  // namespace dorv::metrics
