// What the input check learns about plain float64 targets and predictions
// while it validates them, handed on to the transform step of the same
// metric call so that no array is scanned twice.
#pragma once

#include "dorv/metrics/detail/array_checks.hpp"
#include "runtime/runtime.hpp"

#include <utility>

namespace dorv::metrics {

struct Validated {
    bool known = false;  // both extents were measured on the arrays the check returned
    Extent y_true{}, y_pred{};
};

// Offers `v` to the next check or transform call on this thread; each of
// them takes it at entry, so nested calls see nothing.
//
// The offer cannot travel as an argument: the metric reaches the check and
// the transform through the module's globals, as Python functions with
// fixed signatures that a user may replace. It is held per thread, since
// concurrent metric calls from threads each make their own offer.
class ValidatedScope {
public:
    explicit ValidatedScope(Validated* v) : previous_(offered_) { offered_ = v; }
    ~ValidatedScope() { offered_ = previous_; }
    ValidatedScope(const ValidatedScope&) = delete;
    ValidatedScope& operator=(const ValidatedScope&) = delete;
    static Validated* take() { return std::exchange(offered_, nullptr); }

private:
    static inline thread_local Validated* offered_ = nullptr;
    Validated* previous_;
};

// The implementations of `_check_y_true_pred_sample_weight` and `_prepare_logs`,
// to recognise the module's own functions behind a name.
py::object check_y_true_pred_sample_weight(rt::Args& a);
py::object prepare_logs(rt::Args& a);

}  // namespace dorv::metrics
