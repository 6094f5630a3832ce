// dorv.metrics._log_metrics
#include "dorv/bodies.hpp"
#include "dorv/detail/buffers.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "dorv/detail/served_ufunc.hpp"
#include "dorv/metrics/detail/array_checks.hpp"
#include "dorv/metrics/detail/error_terms.hpp"
#include "dorv/metrics/detail/log_steps.hpp"
#include "dorv/metrics/detail/validated.hpp"
#include "runtime/runtime.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace dorv::metrics {

namespace {

using py::arg;

// Length of the first axis as a Python object, read through the `shape` attribute, so it works on
// any object that exposes a shape tuple.
py::object shape0(py::handle x) { return x.attr("shape")[py::int_(0)]; }

// `value in {members...}` as Python evaluates it (a set value is looked up as a frozenset).
bool in_set(std::initializer_list<const char*> members, py::handle value) {
    // The members become Python str objects, so the test uses Python's own hashing and equality,
    // exactly as a Python `in` on a set literal would.
    py::set s;
    for (const char* m : members) s.add(py::str(m));
    // PySequence_Contains returns -1 with a Python error set when the lookup fails, for example a
    // TypeError for an unhashable list; that error is raised here as a C++ exception.
    int r = PySequence_Contains(s.ptr(), value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// check_array on one input; a plain float64 array is scanned first and, once
// known to be finite, spared the finiteness pass of check_array, which is
// then the function of scikit-learn itself.
py::object checked(py::handle check_array, py::handle y, py::handle finite, py::handle np,
                   bool trusted, Extent& extent, bool& scanned) {
    // mode starts as the caller's finiteness setting: True, or the string 'allow-nan'.
    py::object mode = rt::borrow(finite);
    // Short-circuit: extent_of is never called unless the flag is set, so np may be a null object
    // in that case. scanned is true only if the scan filled `extent`.
    scanned = trusted && extent_of(np, y, extent);
    // What check_array's own test would find: nothing to refuse.
    bool allow_nan = !PyBool_Check(finite.ptr());
    // Example: with 'allow-nan' and a scan that found NaN but no infinity, check_array gets
    // ensure_all_finite=False and skips its own pass. With True, any NaN or inf keeps mode True,
    // so check_array raises its usual error.
    if (scanned && (allow_nan ? !extent.infinite : !extent.nonfinite)) mode = py::bool_(false);
    // dtype is the builtin float, that is float64. ensure_2d=False lets 1-D targets through; the
    // caller reshapes them afterwards.
    return rt::served(check_array(y, arg("ensure_2d") = false, arg("dtype") = rt::builtin("float"),
                                  arg("ensure_all_finite") = mode));
}

// Whether the steps that take `x` after the targets were scanned run no code
// of the caller's (that could change the values scanned): None, a str, or a
// plain numeric ndarray.
bool runs_no_code(py::handle np, py::handle x) {
    if (x.is_none() || PyUnicode_CheckExact(x.ptr())) return true;
    // Anything that is not an exact ndarray counts as possibly running caller code. This includes
    // subclasses, lists and other sequences.
    if (!is_exact_ndarray(x)) return false;
    const std::string kind = rt::str(x.attr("dtype").attr("kind"));
    // Only the boolean, signed, unsigned and floating kinds pass. Object, complex, string and
    // datetime arrays return false.
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

}  // namespace

// Returns (y_true, y_pred, sample_weight, multioutput) with both targets as float64 2-D arrays of
// equal shape. It takes the Validated record from ValidatedScope, which is null when there is
// none. If both targets were scanned, it stores their extents there, so prepare_logs can answer
// its domain test without scanning again.
py::object check_y_true_pred_sample_weight(rt::Args& a) {
    Validated* seen = ValidatedScope::take();
    py::object y_true = rt::borrow(a[0]);
    py::object y_pred = rt::borrow(a[1]);
    py::object sample_weight = rt::borrow(a[2]);
    py::object multioutput = rt::borrow(a[3]);

    a.global("check_consistent_length")(y_true, y_pred);
    // a[4] is allow_nan. True maps to check_array's 'allow-nan' mode; false maps to refusing every
    // non-finite value.
    py::object finite =
        rt::truth(a[4]) ? py::object(py::str("allow-nan")) : py::object(py::bool_(true));
    // check_array is looked up in the module globals on each call, so a replaced global is the one
    // that runs.
    py::object check_array = a.global("check_array"), float_t = rt::builtin("float");
    bool trusted = false;
    py::object np_seen;
    if (seen) {
        // The scan shortcut is used only while the global is still scikit-learn's own check_array.
        // A replacement might treat ensure_all_finite differently.
        trusted =
            check_array.is(py::module_::import("sklearn.utils.validation").attr("check_array"));
        // np_seen stays null without a record. checked reads it only when the flag is set.
        np_seen = a.global("np");
    }
    // The scans hold for the values the transform reads only if nothing after them runs the
    // caller's code.
    if (seen)
        trusted =
            trusted && runs_no_code(np_seen, sample_weight) && runs_no_code(np_seen, multioutput);
    Extent et{}, ep{};
    // checked assigns both flags on every path, so neither is read uninitialised.
    bool scanned_true, scanned_pred;
    y_true = checked(check_array, y_true, finite, np_seen, trusted, et, scanned_true);
    y_pred = checked(check_array, y_pred, finite, np_seen, trusted, ep, scanned_pred);
    py::int_ one(1);
    // A 1-D target becomes a single column, for example shape (5,) becomes (5, 1). After this,
    // n_outputs is always shape[1].
    if (rt::is_eq(y_true.attr("ndim"), one)) y_true = y_true.attr("reshape")(-1, 1);
    if (rt::is_eq(y_pred.attr("ndim"), one)) y_pred = y_pred.attr("reshape")(-1, 1);
    py::object true_shape = y_true.attr("shape");
    py::object pred_shape = y_pred.attr("shape");
    // The shapes are compared after reshaping. So (5,) against (5, 1) passes, but (5, 2) against
    // (5, 1) raises.
    if (rt::is_ne(true_shape, pred_shape)) {
        std::string given = rt::str(true_shape);
        rt::raise(PyExc_ValueError, "y_true and y_pred have different shapes: " + given + " vs " +
                                        rt::str(pred_shape));
    }

    py::object np = a.global("np");
    if (!sample_weight.is_none()) {
        // asarray converts lists and other sequences to float64 here.
        sample_weight = rt::served(np.attr("asarray")(sample_weight, arg("dtype") = float_t));
        // Short-circuit: the lambda runs only when ndim is 1, so shape0 never indexes the empty
        // shape of a 0-d array.
        if (rt::is_ne(sample_weight.attr("ndim"), one) || [&] {
                py::object n_weights = shape0(sample_weight);
                return rt::is_ne(n_weights, shape0(y_true));
            }())
            rt::raise(PyExc_ValueError, "sample_weight must be 1D with length equal to n_samples");
        // inclusive=false tests for values strictly below 0, so zero weights pass and only
        // negative ones raise.
        if (any_below(np, sample_weight, 0, false).below)
            rt::raise(PyExc_ValueError, "sample_weight must be non-negative");
    }

    if (py::isinstance<py::str>(multioutput)) {
        if (!in_set({"raw_values", "uniform_average"}, multioutput))
            rt::raise(PyExc_ValueError,
                      "multioutput must be 'raw_values' or 'uniform_average' when a string");
    } else if (multioutput.is_none()) {
        rt::raise(PyExc_ValueError,
                  "multioutput must be 'raw_values', 'uniform_average' or a sequence of "
                  "per-output weights, not None");
    } else {
        // Any other value is passed through list() first. A generator is therefore consumed once,
        // and a scalar makes list() raise TypeError.
        multioutput = np.attr("asarray")(py::list(multioutput), arg("dtype") = float_t);
        if (rt::is_ne(multioutput.attr("ndim"), one) || [&] {
                py::object n_weights = shape0(multioutput);
                // The number of weights must equal shape[1] of the reshaped y_true; for example, 3
                // outputs need 3 weights.
                return rt::is_ne(n_weights, y_true.attr("shape")[py::int_(1)]);
            }())
            rt::raise(PyExc_ValueError,
                      "multioutput weights must be 1D with length equal to n_outputs");
    }
    // The record is marked only after every check above has passed. A raise earlier in this call
    // leaves it as it was.
    if (seen && scanned_true && scanned_pred) {
        // check_array and reshape keep the values of a float64 array.
        seen->known = true;
        seen->y_true = et;
        seen->y_pred = ep;
    }
    return py::make_tuple(y_true, y_pred, sample_weight, multioutput);
}

namespace {

// Returns None after the membership check. prepare_logs compares the module global with this
// implementation to learn whether it still runs this code.
py::object validate_nan_policy(rt::Args& a) {
    if (!in_set({"raise", "drop"}, a[0]))
        rt::raise(PyExc_ValueError, "nan_policy must be one of {'raise','drop'}");
    return py::none();
}

}  // namespace

// Checks the domain for the family, applies `transform` to both targets, and then handles
// non-finite results. Under 'raise' it raises on them; under 'drop' it keeps only the rows in the
// finite-rows mask. It returns the same four-tuple shape as the check, with the targets replaced
// by their logs.
py::object prepare_logs(rt::Args& a) {
    const Validated* seen = ValidatedScope::take();
    // A record whose extents were never filled is ignored, as if no scope existed.
    if (seen && !seen->known) seen = nullptr;
    py::handle y_true = a[0], y_pred = a[1], transform = a[4], family = a[5], nan_policy = a[6];
    // The check's scans stand for the targets only if no code of the caller's runs before the
    // domain test.
    py::object validate = a.global("_validate_nan_policy");
    // Comparing exact str objects calls no user-defined __eq__. A replaced validator, or a str
    // subclass, disables the recorded extents.
    if (!rt::runs_impl(validate, validate_nan_policy) || !PyUnicode_CheckExact(nan_policy.ptr()) ||
        !PyUnicode_CheckExact(family.ptr()))
        seen = nullptr;
    py::object sample_weight = rt::borrow(a[2]);
    py::handle multioutput = a[3];
    // The call goes through the global, so a replacement runs and its return value is ignored. The
    // built-in version raises for anything other than 'raise' or 'drop'.
    validate(nan_policy);
    py::object np = a.global("np");

    if (rt::is_eq(nan_policy, py::str("raise"))) {
        // The domain test, from the check's scan when it made one.
        auto below = [&](py::handle y, const Extent* e, int bound, bool inclusive) {
            // With a recorded extent, the bound test is answered from it without touching the
            // array. Otherwise any_below scans y.
            return e ? e->test(bound, inclusive) : any_below(np, y, bound, inclusive);
        };
        const Extent* et = seen ? &seen->y_true : nullptr;
        const Extent* ep = seen ? &seen->y_pred : nullptr;
        // Finite values inside the domain have finite logarithms under NumPy's
        // own transform (the ufunc held at import): the test after the
        // transform is then known to pass.
        bool known_finite = false;
        // A family other than 'log10' or 'log1p' skips the domain test, leaves known_finite false,
        // and always gets the check after the transform.
        if (rt::is_eq(family, py::str("log10"))) {
            // Bound 0 with inclusive=true refuses zero and negative values. y_pred is tested only
            // when y_true passed, since the raise happens either way.
            BoundTest t = below(y_true, et, 0, true), u{};
            if (!t.below) u = below(y_pred, ep, 0, true);
            if (t.below || u.below)
                rt::raise(
                    PyExc_ValueError,
                    "Targets and predictions for log10-space metrics must be strictly positive.");
            // Example: if the transform is a wrapper around log10, or either test does not report
            // `inside`, known_finite stays false and both logs are scanned below.
            known_finite = t.inside && u.inside && transform.ptr() == numpy_types().log10;
        } else if (rt::is_eq(family, py::str("log1p"))) {
            // inclusive=false lets -1 itself through and refuses only values below -1, matching
            // the '>= -1' message.
            BoundTest t = below(y_true, et, -1, false), u{};
            if (!t.below) u = below(y_pred, ep, -1, false);
            if (t.below || u.below)
                rt::raise(PyExc_ValueError,
                          "Targets and predictions for log1p-space metrics must be >= -1.");
            // log1p(-1) is -inf: only values above -1 are known to stay finite.
            known_finite = t.inside && u.inside && transform.ptr() == numpy_types().log1p;
        }
        py::object log_true = served_ufunc(np, transform, y_true);
        py::object log_pred = served_ufunc(np, transform, y_pred);
        // Short-circuit: known_finite skips both scans. Otherwise log_pred is scanned only when
        // log_true was all finite.
        if (!known_finite && (any_nonfinite(np, log_true) || any_nonfinite(np, log_pred)))
            rt::raise(PyExc_ValueError, "Non-finite values encountered after log transform.");
        return py::make_tuple(log_true, log_pred, sample_weight, multioutput);
    }

    py::object log_true = served_ufunc(np, transform, y_true);
    py::object log_pred = served_ufunc(np, transform, y_pred);
    Py_ssize_t kept;
    // kept is the count of kept rows, or negative when no count was made. In that case the mask is
    // checked with np.any and applied by boolean indexing.
    py::object finite_rows_mask = finite_rows(np, log_true, log_pred, kept);
    Py_ssize_t n_rows = kept >= 0 ? py::len(finite_rows_mask) : -1;
    // Example: if all 4 rows hold a non-finite log, kept is 0 and this raises instead of returning
    // empty arrays.
    if (kept == 0 || (kept < 0 && !rt::truth(rt::served(np.attr("any")(finite_rows_mask)))))
        rt::raise(PyExc_ValueError, "All samples were dropped by nan_policy='drop'.");
    // Rows of plain arrays are selected with np.compress, which gives what
    // boolean indexing gives, faster; a fresh transform result that keeps
    // every row is already the new array that the selection would make.
    auto rows = [&](py::object& x) -> py::object {
        // With no count, plain boolean indexing is used.
        if (kept < 0) return x[finite_rows_mask];
        // The array is returned itself only when every row is kept, this local is its sole
        // reference, and it owns its data. No one else can then observe it being reused.
        if (kept == n_rows && Py_REFCNT(x.ptr()) == 1 && x.attr("base").is_none())
            return std::move(x);
        return rt::served(np.attr("compress")(finite_rows_mask, x, arg("axis") = 0));
    };
    log_true = rows(log_true);
    log_pred = rows(log_pred);
    // The weights are filtered with the same mask so they stay aligned with the kept rows.
    // multioutput is per output, so it is unaffected.
    if (!sample_weight.is_none()) sample_weight = sample_weight[finite_rows_mask];
    return py::make_tuple(log_true, log_pred, sample_weight, multioutput);
}

namespace {

// a[0] holds per-sample values (rows are samples, columns are outputs) and a[1] holds optional
// weights. Axis 0 reduces over the samples, giving one value per output.
py::object weighted_mean_per_output(rt::Args& a) {
    py::object np = a.global("np");
    if (a[1].is_none()) return rt::served(np.attr("mean")(a[0], arg("axis") = 0));
    return rt::served(np.attr("average")(a[0], arg("axis") = 0, arg("weights") = a[1]));
}

py::object aggregate_multioutput(rt::Args& a) {
    py::handle per_output = a[0], multioutput = a[1];
    py::object np = a.global("np");
    if (py::isinstance<py::str>(multioutput)) {
        // 'raw_values' returns the per-output array unchanged. Any other string, already limited
        // by the check to 'uniform_average', gives the plain mean as a float.
        if (rt::is_eq(multioutput, py::str("raw_values"))) return rt::borrow(per_output);
        return to_float(np.attr("mean")(per_output));
    }
    // Example: per_output [0.1, 0.3] with weights [1, 3] gives (0.1 + 0.9) / 4 = 0.25.
    return to_float(np.attr("average")(
        per_output,
        arg("weights") = np.attr("asarray")(multioutput, arg("dtype") = rt::builtin("float"))));
}

// The metrics: check, transform, per-output values, combine.

py::object finish(rt::Args& a, py::handle per_output, const Logs& v) {
    // Both helpers call through the module globals, so replaced _aggregate_multioutput or
    // _weighted_mean_per_output functions are honoured.
    return a.global("_aggregate_multioutput")(per_output, v.multioutput);
}

py::object mean_of(rt::Args& a, py::handle values, const Logs& v) {
    return a.global("_weighted_mean_per_output")(values, v.sample_weight);
}

template <Family F>
py::object mean_absolute_error(rt::Args& a) {
    // a[4] is nan_policy here. In the percentage metric it is a[5], because eps sits at a[4].
    Logs v = check_and_log(a, F, a[4]);
    py::object diff = absolute_error(a.global("np"), v.log_true, v.log_pred);
    return finish(a, mean_of(a, diff, v), v);
}

template <Family F>
py::object mean_squared_error(rt::Args& a) {
    Logs v = check_and_log(a, F, a[4]);
    py::object sq = squared_error(a.global("np"), v.log_true, v.log_pred);
    return finish(a, mean_of(a, sq, v), v);
}

template <Family F>
py::object root_mean_squared_error(rt::Args& a) {
    Logs v = check_and_log(a, F, a[4]);
    py::object np = a.global("np");
    py::object sq = squared_error(np, v.log_true, v.log_pred);
    py::object msle_per_output = mean_of(a, sq, v);
    // The square root is taken per output before combining. Example: per-output MSLE [1, 4]
    // averages to 1.5, not sqrt(2.5).
    py::object rmsle_per_output = np.attr("sqrt")(msle_per_output);
    return finish(a, rmsle_per_output, v);
}

template <Family F>
py::object mean_absolute_percentage_error(rt::Args& a) {
    Logs v = check_and_log(a, F, a[5]);
    // a[4] is eps, passed through unchanged.
    py::object ape = absolute_percentage_error(a.global("np"), v.log_true, v.log_pred, a[4]);
    return finish(a, mean_of(a, ape, v), v);
}

template <Family F>
py::object r2_score(rt::Args& a) {
    Logs v = check_and_log(a, F, a[4]);
    py::object n_samples = shape0(v.log_true);
    // This counts the rows left after any 'drop' filtering, so dropping can bring a metric below
    // two samples.
    if (rt::is_lt(n_samples, py::int_(2))) {
        rt::warn(a.global("UndefinedMetricWarning"), kFewSamples);
        return py::float_(std::nan(""));
    }
    py::object np = a.global("np");
    // The weights become a column so they broadcast across all outputs.
    py::object w = v.sample_weight.is_none() ? py::object(py::none())
                                             : py::object(v.sample_weight.attr("reshape")(-1, 1));
    py::object ss_res, ss_tot;
    if (!sums_of_squares(np, v.log_true, v.log_pred, w, true, ss_res, ss_tot)) {
        rt::warn(a.global("UndefinedMetricWarning"), kNoWeight);
        return py::float_(std::nan(""));
    }
    py::int_ zero(0);
    py::object nonzero_res = rt::ne(ss_res, zero);
    py::object nonzero_tot = rt::ne(ss_tot, zero);
    // Scores start at 1.0, which remains where both sums are zero. Where only ss_tot is zero the
    // score becomes 0.0. Example: ss_res [2, 0, 3] and ss_tot [8, 0, 0] give [0.75, 1.0, 0.0].
    py::object valid = nonzero_res & nonzero_tot;
    py::object scores =
        np.attr("ones")(v.log_true.attr("shape")[py::int_(1)], arg("dtype") = rt::builtin("float"));
    py::object res_valid = ss_res[valid];
    py::object tot_valid = ss_tot[valid];
    scores[valid] = py::float_(1.0) - res_valid / tot_valid;
    scores[nonzero_res & ~nonzero_tot] = py::float_(0.0);
    return finish(a, scores, v);
}

// Registers the five metrics of one family. Log1p uses the tag 'log', as in
// mean_squared_log_error; Log10 uses 'log10', as in mean_squared_log10_error.
void define_family(py::module_ m, Family f) {
    py::str sw_t("Optional[Iterable[float]]"), mo_t("MultioutputType"), str_t("str");
    bool log1p = f == Family::Log1p;
    std::string tag = log1p ? "log" : "log10";
    auto common = [&]() -> std::vector<rt::Param> {
        return {rt::arg("y_true"), rt::arg("y_pred"), rt::kw("sample_weight", py::none(), sw_t),
                rt::kw("multioutput", py::str("uniform_average"), mo_t),
                rt::kw("nan_policy", py::str("raise"), str_t)};
    };
    auto define = [&](const std::string& name, rt::Impl impl) {
        m.attr(name.c_str()) = rt::function(m, name, common(), impl);
    };
    define("mean_absolute_" + tag + "_error",
           log1p ? mean_absolute_error<Family::Log1p> : mean_absolute_error<Family::Log10>);
    define("mean_squared_" + tag + "_error",
           log1p ? mean_squared_error<Family::Log1p> : mean_squared_error<Family::Log10>);
    define("root_mean_squared_" + tag + "_error",
           log1p ? root_mean_squared_error<Family::Log1p> : root_mean_squared_error<Family::Log10>);

    std::string mape = "mean_absolute_percentage_" + tag + "_error";
    // eps defaults to float64 machine epsilon, read once when the family is defined.
    py::object eps = m.attr("np").attr("finfo")(rt::builtin("float")).attr("eps");
    m.attr(mape.c_str()) = rt::function(
        m, mape,
        {rt::arg("y_true"), rt::arg("y_pred"), rt::kw("sample_weight", py::none(), sw_t),
         rt::kw("multioutput", py::str("uniform_average"), mo_t),
         rt::kw("eps", eps, py::str("float")), rt::kw("nan_policy", py::str("raise"), str_t)},
        log1p ? mean_absolute_percentage_error<Family::Log1p>
              : mean_absolute_percentage_error<Family::Log10>);
    define(tag + "_r2_score", log1p ? r2_score<Family::Log1p> : r2_score<Family::Log10>);
}

}  // namespace

// Imports must come first: MultioutputType is built from the typing names and np, and
// define_family reads m.np.
void log_metrics_body(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    rt::import_as(m, "warnings", "warnings");
    rt::import_from(m, "typing", {"Iterable", "Literal", "Optional", "Union"});
    import_numpy(m);
    rt::import_from(m, "sklearn.exceptions", {"UndefinedMetricWarning"});
    rt::import_from(m, "sklearn.utils.validation", {"check_array", "check_consistent_length"});

    // MultioutputType is Union[Literal['raw_values', 'uniform_average'], np.ndarray,
    // Iterable[float]].
    py::object literal = m.attr("Literal")[py::make_tuple("raw_values", "uniform_average")];
    py::object iterable = m.attr("Iterable")[rt::builtin("float")];
    m.attr("MultioutputType") =
        m.attr("Union")[py::make_tuple(literal, m.attr("np").attr("ndarray"), iterable)];

    py::str mo_t("MultioutputType"), arr_t("np.ndarray"), str_t("str");
    m.attr("_check_y_true_pred_sample_weight") =
        rt::function(m, "_check_y_true_pred_sample_weight",
                     {rt::arg("y_true"), rt::arg("y_pred"),
                      rt::opt("sample_weight", py::none(), py::str("Optional[Iterable[float]]")),
                      rt::opt("multioutput", py::str("uniform_average"), mo_t),
                      rt::opt("allow_nan", py::bool_(false), py::str("bool"))},
                     check_y_true_pred_sample_weight);
    m.attr("_validate_nan_policy") = rt::function(
        m, "_validate_nan_policy", {rt::arg("nan_policy", str_t)}, validate_nan_policy);
    m.attr("_prepare_logs") = rt::function(
        m, "_prepare_logs",
        {rt::arg("y_true", arr_t), rt::arg("y_pred", arr_t),
         rt::arg("sample_weight", py::str("Optional[np.ndarray]")), rt::arg("multioutput", mo_t),
         rt::kwreq("transform"), rt::kwreq("family", str_t), rt::kwreq("nan_policy", str_t)},
        prepare_logs);
    m.attr("_weighted_mean_per_output") = rt::function(
        m, "_weighted_mean_per_output",
        {rt::arg("values", arr_t), rt::arg("sample_weight", py::str("Optional[np.ndarray]"))},
        weighted_mean_per_output);
    m.attr("_aggregate_multioutput") = rt::function(
        m, "_aggregate_multioutput", {rt::arg("per_output", arr_t), rt::arg("multioutput", mo_t)},
        aggregate_multioutput);

    define_family(m, Family::Log1p);
    define_family(m, Family::Log10);

    // __all__ holds the ten public metrics, five per family. The private helpers are left out.
    py::list all;
    for (const char* name :
         {"mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
          "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error",
          "mean_squared_log10_error", "mean_absolute_percentage_log10_error", "log10_r2_score",
          "root_mean_squared_log10_error"})
        all.append(name);
    m.attr("__all__") = all;
}

}  // namespace dorv::metrics
