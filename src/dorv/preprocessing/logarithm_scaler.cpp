// dorv.preprocessing._logarithm_scaler
#include "dorv/bodies.hpp"
#include "dorv/detail/buffers.hpp"
#include "dorv/detail/constraints.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "dorv/detail/params.hpp"
#include "dorv/detail/served_ufunc.hpp"
#include "dorv/preprocessing/detail/sign_and_clip.hpp"
#include "runtime/runtime.hpp"

namespace dorv::preprocessing {

namespace {

// The scaler's steps are one NumPy call up to this many elements (tens of milliseconds of work or
// more): beside a busy thread each further block costs a switch interval, which the scaler, with
// little else to do, cannot make up.
constexpr std::size_t kWholeCall = std::size_t{1} << 24;

using py::arg;

// The three accepted values of mode. The constructor's StrOptions constraint and check_mode's fast
// path both read this list, so a new mode also needs a branch in signed_forward and in
// inverse_transform.
constexpr const char* kModes[] = {"log1p", "log", "log10"};

// Wraps the modes as a set in the given StrOptions class, the form the parameter constraints take.
py::object str_options(py::handle StrOptions) {
    py::set modes;
    for (const char* mode : kModes) modes.add(py::str(mode));
    return StrOptions(modes);
}

// Reads mode from the estimator on each call, so a mode changed after construction is seen.
bool mode_is(py::handle self, const char* mode) {
    return rt::is_eq(self.attr("mode"), py::str(mode));
}

// check_array with the options every method uses; a pending signal is served
// before the result is used.
py::object as_array(rt::Args& a, py::handle X) {
    return rt::served(a.global("check_array")(X, arg("ensure_2d") = true,
                                              arg("dtype") = rt::builtin("float"),
                                              arg("ensure_all_finite") = false));
}

// With reset true (fit) the column names of X are recorded; with false (transform) they are
// compared with those recorded.
void check_feature_names(rt::Args& a, py::handle self, py::handle X, bool reset) {
    // A plain array has no column names: with none recorded either, there is nothing to do.
    bool plain = is_exact_ndarray(X);
    if (plain && !rt::has_attr(self, "feature_names_in_")) return;
    py::module_::import("sklearn.utils.validation")
        .attr("_check_feature_names")(self, X, arg("reset") = reset);
}

// Fitted state, conversion and the column count of transform and inverse_transform;
// transform also compares column names with those seen by fit.
py::object checked(rt::Args& a, py::handle self, py::handle X, bool names) {
    // Passing n_features_in_ explicitly makes check_is_fitted accept only an estimator that fit
    // has run on.
    py::list attributes;
    attributes.append("n_features_in_");
    a.global("check_is_fitted")(self, arg("attributes") = attributes);
    // Names are checked on the caller's X before check_array turns it into a plain array without
    // column names.
    if (names) check_feature_names(a, self, X, false);
    py::object Xc = as_array(a, X);
    py::object n_cols = Xc.attr("shape")[py::int_(1)];
    py::object expected = self.attr("n_features_in_");
    // A column count unlike fit's raises; e.g. fit on 2 columns and transform on 3 gives "X has 3
    // features, expected 2."
    if (rt::is_ne(n_cols, expected)) {
        std::string given = rt::str(n_cols);
        rt::raise(PyExc_ValueError,
                  "X has " + given + " features, expected " + rt::str(expected) + ".");
    }
    return Xc;
}

// A mode set through set_params has not met the constructor's check: the
// same constraint, whose own error reports anything outside it.
void check_mode(rt::Args& a, py::handle self) {
    py::object mode = self.attr("mode");
    // Fast path: an exact match with one of kModes returns without building the constraint;
    // anything else, a non-string included, falls through to the library check.
    if (PyUnicode_Check(mode.ptr()))
        for (const char* known : kModes)
            if (PyUnicode_CompareWithASCIIString(mode.ptr(), known) == 0) return;
    py::dict constraints, params;
    constraints["mode"] = py::list(py::make_tuple(str_options(a.global("StrOptions"))));
    params["mode"] = mode;
    py::module_::import("sklearn.utils._param_validation")
        .attr("validate_parameter_constraints")(
            constraints, params, arg("caller_name") = self.attr("__class__").attr("__name__"));
}

py::object fit(rt::Args& a) {
    py::handle self = a[0], X = a[1];
    // The mode is checked first, so a bad mode set through set_params fails before n_features_in_
    // or the recorded names change.
    check_mode(a, self);
    py::object Xc = as_array(a, X);
    // The column count is stored before the names are recorded; fit returns the estimator itself
    // so calls can be chained.
    self.attr("n_features_in_") = Xc.attr("shape")[py::int_(1)];
    check_feature_names(a, self, X, true);
    return rt::borrow(self);
}

// In log and log10 the bound is vmin as a float, or None. In log1p it is max(eps, vmin or 0.0) -
// 1, and None only when vmin is None and eps is at most 0. For example, eps 0.5 with no vmin gives
// -0.5, so log1p never sees less than -0.5, and vmin 2.0 with eps 0 gives 1.0.
py::object lower_bound(rt::Args& a) {
    py::handle self = a[0];
    py::object float_t = rt::builtin("float");
    // PySequence_Contains returns -1 when a comparison raises; the pending Python error is then
    // rethrown.
    int plain = PySequence_Contains(py::make_tuple("log10", "log").ptr(), self.attr("mode").ptr());
    if (plain < 0) throw py::error_already_set();
    if (plain) {
        py::object vmin = self.attr("vmin");
        return vmin.is_none() ? py::object(py::none()) : float_t(vmin);
    }
    if (py::object(self.attr("vmin")).is_none() && rt::is_le(self.attr("eps"), py::float_(0.0)))
        return py::none();
    py::object eps = float_t(self.attr("eps"));
    py::object vmin = self.attr("vmin");
    py::object delta =
        rt::builtin("max")(eps, float_t(rt::truth(vmin) ? vmin : py::object(py::float_(0.0))));
    return rt::steal(PyNumber_Add(py::float_(-1.0).ptr(), float_t(delta).ptr()));
}

// The logarithm of the mode, applied to X or -X after the lower bound; the
// intermediate array, made in one pass, takes the logarithm in place.
py::object signed_forward(rt::Args& a, py::handle self, py::handle X, bool negate) {
    py::object np = a.global("np");
    py::object lb = self.attr("_lower_bound")();
    py::object fn = np.attr(mode_is(self, "log10") ? "log10"
                            : mode_is(self, "log") ? "log"
                                                   : "log1p");
    // With no bound and no sign flip there is nothing to clip, and X goes to the logarithm as it
    // is.
    if (lb.is_none() && !negate) return served_ufunc(np, fn, X, {}, false, kWholeCall);
    py::object Z = lb.is_none() ? negated(np, X) : signed_clip(np, X, negate, lb);
    if (Z) return served_ufunc(np, fn, Z, {}, true, kWholeCall);
    // When the one-pass helper gives no array, the steps run as separate NumPy calls: negation,
    // then np.clip with no upper limit.
    Z = negate ? rt::steal(PyNumber_Negative(X.ptr())) : rt::borrow(X);
    return served_ufunc(np, fn, lb.is_none() ? Z : rt::served(np.attr("clip")(Z, lb, py::none())),
                        {}, false, kWholeCall);
}

// _forward is the hook a subclass may override: the logarithm after the bound, with no sign flip.
py::object forward(rt::Args& a) { return signed_forward(a, a[0], a[1], false); }

py::object transform(rt::Args& a) {
    py::handle self = a[0];
    py::object X = checked(a, self, a[1], true);
    bool negate = rt::truth(self.attr("inverted"));
    py::object step = self.attr("_forward");
    // When _forward is this class's own, the sign flip is taken inside the fused path; an
    // overriding _forward receives X already negated when inverted is set.
    if (rt::is_own_method(step, self, forward)) return signed_forward(a, self, X, negate);
    return step(negate ? rt::steal(PyNumber_Negative(X.ptr())) : X);
}

// Undoes only the logarithm: 10 ** X, exp or expm1 by mode, then a sign flip when inverted. A
// value raised to the bound comes back as the bound; e.g. log10 with vmin 1 maps 0.5 to 0, and 0
// back to 1.
py::object inverse_transform(rt::Args& a) {
    py::handle self = a[0];
    // Only the fitted state and the column count are checked here, not the column names.
    py::object X = checked(a, self, a[1], false);
    py::object np = a.global("np");
    py::object Z = mode_is(self, "log10")
                       ? served_ufunc(np, np.attr("power"), X, py::float_(10.0), false, kWholeCall)
                   : mode_is(self, "log")
                       ? served_ufunc(np, np.attr("exp"), X, {}, false, kWholeCall)
                       : served_ufunc(np, np.attr("expm1"), X, {}, false, kWholeCall);
    if (!rt::truth(self.attr("inverted"))) return Z;
    return negate_fresh(np, std::move(Z));
}

}  // namespace

// Builds the module's namespace: the imports first, then the LogarithmScaler class from the
// functions above.
void logarithm_scaler_body(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    rt::import_from(m, "typing", {"Optional"});
    import_numpy(m);
    rt::import_from(m, "sklearn.base",
                    {"BaseEstimator", "OneToOneFeatureMixin", "TransformerMixin"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation", {"check_array", "check_is_fitted"});

    // Each method's qualified name is prefixed with the class name, e.g. LogarithmScaler.fit.
    const char* q = "LogarithmScaler";
    auto method = [&](const char* name, std::vector<rt::Param> params, rt::Impl impl,
                      py::object returns = {}) {
        return rt::function(m, std::string(q) + "." + name, std::move(params), impl,
                            std::move(returns));
    };
    // eps and vmin must be reals of at least 0, closed at 0 and unbounded above; vmin may also be
    // None.
    Constraints constraints(m);
    constraints.add("mode", str_options(m.attr("StrOptions")))
        .add("inverted", "boolean")
        .add("eps", constraints.interval("Real", py::float_(0.0), py::none(), "left"))
        .add("vmin", constraints.interval("Real", py::float_(0.0), py::none(), "left"), py::none());
    py::object init = method("__init__",
                             {rt::arg("self"), rt::opt("mode", py::str("log10"), py::str("str")),
                              rt::kw("inverted", py::bool_(false), py::str("bool")),
                              rt::kw("eps", py::float_(0.0), py::str("float")),
                              rt::kw("vmin", py::none(), py::str("Optional[float]"))},
                             store_params, py::str("None"));
    // Wrapping __init__ in validate_params checks every argument against these constraints at
    // construction; a later set_params is not checked here, which is why fit calls check_mode.
    init = m.attr("validate_params")(constraints.dict(),
                                     arg("prefer_skip_nested_validation") = true)(init);

    py::str ndarray_t("np.ndarray");
    m.attr("LogarithmScaler") = rt::make_class(
        m, q,
        py::make_tuple(m.attr("OneToOneFeatureMixin"), m.attr("BaseEstimator"),
                       m.attr("TransformerMixin")),
        {{"__init__", init},
         {"fit", method("fit", {rt::arg("self"), rt::arg("X"), rt::opt("y", py::none())}, fit)},
         {"_lower_bound",
          method("_lower_bound", {rt::arg("self")}, lower_bound, py::str("Optional[float]"))},
         {"_forward",
          method("_forward", {rt::arg("self"), rt::arg("Z", ndarray_t)}, forward, ndarray_t)},
         {"transform", method("transform", {rt::arg("self"), rt::arg("X")}, transform)},
         {"inverse_transform",
          method("inverse_transform", {rt::arg("self"), rt::arg("X")}, inverse_transform)}});
}

}  // namespace dorv::preprocessing
