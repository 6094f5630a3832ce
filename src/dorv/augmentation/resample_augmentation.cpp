// dorv.augmentation._resample_augmentation
#include "dorv/augmentation/detail/meta_steps.hpp"
#include "dorv/augmentation/detail/permuted_rows.hpp"
#include "dorv/augmentation/detail/row_gather.hpp"
#include "dorv/augmentation/detail/weights.hpp"
#include "dorv/bodies.hpp"
#include "dorv/detail/buffers.hpp"
#include "dorv/detail/generators.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "runtime/runtime.hpp"

namespace dorv::augmentation {

namespace {

using py::arg;

// The draws and gathers as written, each draw's result used as returned and
// each input read at its step: for a generator the kernels do not trust.
py::object resample_steps(py::handle np, py::handle rng, py::handle X, py::handle y, bool y_was_1d,
                          py::handle n_samples, py::handle n_target, py::handle shuffle,
                          py::handle sample_weight, py::handle sw, const std::string& mode) {
    py::object indices = py::none(), X_res, y_res;
    // With the size unchanged there is no weighted draw: either one permutation or plain copies.
    // indices stays None in the copy case, which the weight step below checks.
    if (rt::is_eq(n_target, n_samples)) {
        if (rt::truth(shuffle)) {
            indices = rng.attr("permutation")(n_samples);
            X_res = X[indices];
            y_res = y[indices];
        } else {
            X_res = rt::served(X.attr("copy")());
            y_res = y.attr("copy")();
        }
    } else {
        py::object p = py::none();
        if (mode == "consume" && !sample_weight.is_none())
            p = sw / py::float_(check_weight_values(np, sw));
        indices = rt::served(rng.attr("choice")(
            n_samples, arg("size") = n_target,
            arg("replace") = rt::compare(n_target, n_samples, Py_GT), arg("p") = p));
        X_res = X[indices];
        y_res = y[indices];
        if (rt::truth(shuffle)) permute_rows(rng, n_target, X_res, y_res, indices);
    }
    py::object sw_res = py::none();
    // Consume mode returns all-ones weights sized to the output, since the weights were spent on
    // the draw probabilities or dropped.
    if (mode == "consume")
        sw_res = np.attr("ones")(indices.is_none() ? n_samples : n_target,
                                 arg("dtype") = rt::builtin("float"));
    else if (!sample_weight.is_none())
        sw_res = indices.is_none() ? rt::borrow(sw)
                                   : py::object(np.attr("asarray")(sample_weight)[indices]);
    // y was made 2-D for the gathers and is flattened back when the input was 1-D.
    return py::make_tuple(X_res, y_was_1d ? y_res.attr("reshape")(-1) : y_res, sw_res);
}

py::object resample_augment(rt::Args& a) {
    py::object X = rt::borrow(a[0]);
    py::object y = rt::borrow(a[1]);
    py::handle factor = a[2], shuffle = a[3], random_state = a[4], sample_weight = a[5],
               sample_weight_mode = a[6];
    py::object np = a.global("np");

    // multi_output=True lets y be 2-D. check_X_y also checks that X and y have matching lengths.
    py::tuple Xy = a.global("check_X_y")(X, y, arg("multi_output") = true);
    X = Xy[0];
    y = Xy[1];
    bool y_was_1d = rt::is_eq(y.attr("ndim"), py::int_(1));
    // y is made a column so that X and y gather rows the same way whatever their shape.
    if (y_was_1d) y = y.attr("reshape")(-1, 1);
    py::object n_samples = X.attr("shape")[py::int_(0)];

    std::string mode = check_mode(sample_weight_mode, {"passthrough", "consume"});

    // Weights are aligned with rows: a mismatched vector is an error in every mode.
    py::object sw = py::none();
    if (!sample_weight.is_none()) {
        sw = np.attr("asarray")(sample_weight);
        check_weight_shape(sw, n_samples);
    }

    py::object rng = a.global("check_random_state")(random_state);
    // n_target is n_samples * factor, rounded. For example, 10 rows with factor 0.04 give 0.4,
    // which rounds to 0.
    py::object n_target =
        rt::round_int(py::float_(n_samples.cast<double>() * rt::to_double(factor)));
    // Only factors below 1 can round to 0, so the clamp to at least 1 is applied only there.
    if (rt::is_lt(factor, py::float_(1.0))) n_target = rt::builtin("max")(py::int_(1), n_target);
    if (!numpy_generator(rng))
        return resample_steps(np, rng, X, y, y_was_1d, n_samples, n_target, shuffle, sample_weight,
                              sw, mode);

    // NumPy's own draws are fresh index arrays that no later draw changes:
    // each output is gathered once, by the composed index.
    py::object indices = py::none(), X_res, y_res;
    // indexed is false only for the unshuffled same-size case, where X and y are copies and no
    // gather happens.
    bool indexed = true;
    if (rt::is_eq(n_target, n_samples)) {
        if (rt::truth(shuffle)) {
            indices = rng.attr("permutation")(n_samples);
        } else {
            X_res = rt::served(X.attr("copy")());
            y_res = y.attr("copy")();
            indexed = false;
        }
    } else {
        // The equal case was handled above, so replacement here means n_target > n_samples,
        // matching resample_steps.
        bool replace = !rt::is_lt(n_target, n_samples);
        py::object p = py::none();
        if (mode == "consume" && !sample_weight.is_none()) {
            double total = check_weight_values(np, sw);
            p = sw / py::float_(total);
        }
        indices = rt::served(rng.attr("choice")(n_samples, arg("size") = n_target,
                                                arg("replace") = py::bool_(replace), arg("p") = p));
        if (rt::truth(shuffle)) {
            py::object order = rng.attr("permutation")(n_target);
            // The permutation is composed into indices, so each array is gathered once below
            // rather than gathered and then reordered.
            indices = take_rows(np, indices, order);
        }
    }
    if (indexed) {
        X_res = take_rows(np, X, indices);
        y_res = take_rows(np, y, indices);
    }

    py::object sw_res = py::none();
    if (mode == "consume")
        sw_res =
            np.attr("ones")(indexed ? n_target : n_samples, arg("dtype") = rt::builtin("float"));
    else if (!sample_weight.is_none())
        sw_res = indexed ? take_rows(np, sw, indices) : sw;

    return py::make_tuple(X_res, y_was_1d ? y_res.attr("reshape")(-1) : y_res, sw_res);
}

py::object fit(rt::Args& a, bool regressor) {
    // sample_weight is passed on as given. resample_augment itself checks its shape against the
    // rows.
    py::handle self = a[0], sample_weight = a[3];
    auto [X, y] = check_fit_data(a, regressor);
    record_n_features(self, X);
    if (regressor) record_n_outputs(self, y);
    py::object augment = a.global("resample_augment");
    Keywords kwargs(self);
    kwargs.attr("factor")
        .attr("shuffle")
        .attr("random_state")
        .value("sample_weight", sample_weight)
        .attr("sample_weight_mode");
    // The tuple is (X, y, weights). The weights may be None and go to fit_clone alongside the
    // augmented rows.
    py::tuple aug = augment(X, y, **kwargs.dict());
    store_augmented(self, aug[0], aug[1]);
    return fit_clone(a, self, aug[0], aug[1], aug[2]);
}

py::object fit_regressor(rt::Args& a) { return fit(a, true); }
py::object fit_classifier(rt::Args& a) { return fit(a, false); }
// factor must be strictly positive. Unlike the function's decorator, the estimator constrains
// sample_weight_mode to "consume" or "passthrough".
py::object parameter_constraints(py::module_ m) {
    Constraints c(m);
    c.add("estimator", m.attr("BaseEstimator"))
        .add("factor", c.interval("Real", py::float_(0.0), py::none(), "neither"))
        .add("shuffle", "boolean")
        .add("random_state", "random_state")
        .add("sample_weight_mode", c.options({"consume", "passthrough"}))
        .add("store_augmented", "boolean");
    return c.dict();
}

py::object make_meta_estimator(py::module_ m, const char* name, const char* mixin,
                               rt::Impl fit_impl) {
    py::object float_t = rt::builtin("float"), bool_t = rt::builtin("bool"),
               str_t = rt::builtin("str");
    // Defaults match resample_augment's, and estimator is the only required parameter.
    return augmentation::make_meta_estimator(
        m, {.name = name,
            .mixin = mixin,
            .params = {rt::arg("estimator"), rt::opt("factor", py::float_(10.0), float_t),
                       rt::opt("shuffle", py::bool_(true), bool_t),
                       rt::opt("random_state", py::none()),
                       rt::opt("sample_weight_mode", py::str("passthrough"), str_t),
                       rt::opt("store_augmented", py::bool_(false), bool_t)},
            .fit = fit_impl,
            .predict = predict_fitted_with,
            .constraints = parameter_constraints(m)});
}

}  // namespace

void resample_augmentation_body(py::module_ m) {
    import_numpy(m);
    rt::import_from(m, "sklearn.base",
                    {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"check_array", "check_is_fitted", "check_random_state", "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    py::object float_t = rt::builtin("float"), bool_t = rt::builtin("bool"),
               str_t = rt::builtin("str");
    py::object fn =
        rt::function(m, "resample_augment",
                     {rt::arg("X"), rt::arg("y"), rt::kw("factor", py::float_(10.0), float_t),
                      rt::kw("shuffle", py::bool_(true), bool_t),
                      rt::kw("random_state", py::none()), rt::kw("sample_weight", py::none()),
                      rt::kw("sample_weight_mode", py::str("passthrough"), str_t)},
                     resample_augment);
    // sample_weight and sample_weight_mode are left out of the decorator's checks. Inside the
    // function, check_mode and check_weight_shape handle them.
    Constraints constraints(m);
    constraints.add("X", "array-like")
        .add("y", "array-like")
        .add("factor", constraints.interval("Real", py::float_(0.0), py::none(), "neither"))
        .add("shuffle", "boolean")
        .add("random_state", "random_state");
    m.attr("resample_augment") = m.attr("validate_params")(
        constraints.dict(), arg("prefer_skip_nested_validation") = true)(fn);

    m.attr("ResampleAugmentedRegressor") =
        make_meta_estimator(m, "ResampleAugmentedRegressor", "RegressorMixin", fit_regressor);
    m.attr("ResampleAugmentedClassifier") =
        make_meta_estimator(m, "ResampleAugmentedClassifier", "ClassifierMixin", fit_classifier);
}

}  // namespace dorv::augmentation
