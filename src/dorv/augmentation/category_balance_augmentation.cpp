// dorv.augmentation._category_balance_augmentation
#include "dorv/augmentation/detail/group_balance.hpp"
#include "dorv/augmentation/detail/meta_steps.hpp"
#include "dorv/augmentation/detail/row_gather.hpp"
#include "dorv/augmentation/detail/weights.hpp"
#include "dorv/bodies.hpp"
#include "dorv/detail/generators.hpp"
#include "dorv/detail/group_keys.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <string>

namespace dorv::augmentation {

namespace {

using py::arg;

// Raises the Python error already pending, for C API calls that report failure by return value,
// such as PyObject_Length returning -1 for an object without a length.
[[noreturn]] void rethrow() { throw py::error_already_set(); }

// Compares through Python equality, so a NumPy integer such as an array's ndim matches a plain
// long by value.
bool equals_int(py::handle o, long v) { return rt::is_eq(o, py::int_(v)); }

// A one-dimensional array of n values becomes an (n, 1) column, so every later step sees a
// two-dimensional array; any other rank comes back as a new reference to the same object. Example:
// shape (5,) gives shape (5, 1).
py::object reshaped_if_1d(py::handle a) {
    if (equals_int(a.attr("ndim"), 1)) return a.attr("reshape")(-1, 1);
    return rt::borrow(a);
}

// --- group keys ------------------------------------------------------------

py::object as_numpy_2d(rt::Args& a) { return reshaped_if_1d(a.global("np").attr("asarray")(a[0])); }

// Registered as the module's _is_nan_scalar; resolve_columns_and_groups passes it to fill_keys
// through NanTest along with this C++ body.
py::object is_nan_scalar(rt::Args& a) { return self_unequal(a[0]); }

// Returns (column_names, column_indexes, keys). column_names is None unless X has a columns
// attribute, column_indexes are Python ints, and keys holds one group key per sample built from
// the chosen columns. Labels are resolved through X.columns.get_loc; otherwise the spec is read as
// positions into np.asarray(X) viewed as 2-D.
py::object resolve_columns_and_groups(rt::Args& a, rt::CallLocals& locals) {
    py::handle X = a[0], columns = a[1];
    // Counts samples with len(X); an object without a length fails here, before any column is
    // looked up.
    Py_ssize_t n_samples = PyObject_Length(X.ptr());
    if (n_samples < 0) rethrow();
    py::object column_names = py::none();
    bool has_columns = rt::has_attr(X, "columns");

    // A lone str or int names a single column; any other spec is copied into a fresh list, so a
    // generator is consumed once and the copy can be walked repeatedly below.
    py::list spec;
    if (PyUnicode_Check(columns.ptr()) || PyLong_Check(columns.ptr()))
        spec.append(columns);
    else
        spec = py::reinterpret_steal<py::list>(rt::steal(PySequence_List(columns.ptr())).release());

    // Label lookup is chosen as soon as X has columns and any item is a string; then every item,
    // ints included, goes through get_loc as a label. Example: columns=['a', 0] on a frame looks
    // up both 'a' and the label 0.
    bool named = false;
    if (has_columns)
        for (auto item : spec)
            if (PyUnicode_Check(item.ptr())) {
                named = true;
                break;
            }

    py::object np = a.global("np");
    py::list column_indexes;
    py::object values;
    if (named) {
        py::list cols =
            py::reinterpret_steal<py::list>(rt::steal(PySequence_List(spec.ptr())).release());
        py::list names;
        for (auto item : cols) names.append(py::str(item));
        column_names = names;
        // Each get_loc result is converted to a Python int; a result that PyNumber_Long cannot
        // convert raises.
        for (auto item : cols)
            column_indexes.append(
                rt::steal(PyNumber_Long(X.attr("columns").attr("get_loc")(item).ptr())));
        // Selecting one label yields a one-dimensional object, which the reshape turns back into a
        // single column.
        py::object picked =
            py::len(cols) == 1 ? py::object(X[py::object(cols[0])]) : py::object(X[cols]);
        values = reshaped_if_1d(np.attr("asarray")(picked));
    } else {
        // Looked up on the module at call time, so whatever is registered as _as_numpy_2d is
        // applied.
        py::object X_arr = a.global("_as_numpy_2d")(X);
        py::list idxs;
        // Each item is converted with int(), so a float such as 2.7 becomes position 2.
        for (auto item : spec) idxs.append(rt::steal(PyNumber_Long(item.ptr())));
        py::object n_cols = X_arr.attr("shape")[py::int_(1)];
        // Positions must lie in [0, n_cols): negatives are rejected rather than counted from the
        // end, so -1 raises IndexError.
        for (auto i : idxs)
            if (rt::is_lt(i, py::int_(0)) || rt::is_ge(i, n_cols))
                rt::raise(PyExc_IndexError, "columns index out of bounds");
        column_indexes = idxs;
        if (has_columns) {
            py::list names;
            // With a columns attribute, names are the str of the labels at those positions;
            // otherwise column_names stays None.
            for (auto i : idxs) names.append(py::str(X.attr("columns")[i]));
            column_names = names;
        }
        values = reshaped_if_1d(X_arr[py::make_tuple(rt::full_slice(), idxs)]);
    }

    // One object slot per sample, kept in the call's locals under 'keys' while fill_keys writes
    // it.
    py::object keys = np.attr("empty")(n_samples, arg("dtype") = rt::builtin("object"));
    locals.keep("keys", keys);
    py::object nan_test = a.global("_is_nan_scalar");
    // The module's _NAN_GROUP sentinel is passed to fill_keys together with the NaN test.
    fill_keys(keys, values, n_samples, a.global("_NAN_GROUP"),
              NanTest{nan_test, rt::runs_impl(nan_test, is_nan_scalar)});
    return py::make_tuple(column_names, column_indexes, keys);
}

// Entry point of _resolve_columns_and_groups: runs the body inside a CallLocals named after the
// Python function, which holds the values stored with locals.keep.
py::object resolve_columns_and_groups(rt::Args& a) {
    rt::CallLocals locals(a.globals(), "_resolve_columns_and_groups");
    return locals.run([&] { return resolve_columns_and_groups(a, locals); });
}

// Entry point of _compute_group_indices; category_balance_augment later reads the values() of its
// result as per-group row lists through groups_of.
py::object compute_group_indices(rt::Args& a) {
    rt::CallLocals locals(a.globals(), "_compute_group_indices");
    return locals.run([&] { return py::object(group_rows(a[0], locals)); });
}

// --- category_balance_augment --------------------------------------------------

// y_arr[rows] when one-dimensional, else y_arr[rows, :]
py::object y_rows(py::handle y_arr, py::handle rows, bool y_was_1d) {
    // A 1-D y is indexed directly; a 2-D y keeps all its output columns for the chosen rows.
    if (y_was_1d) return y_arr[rows];
    return y_arr[py::make_tuple(rows, rt::full_slice())];
}

// Mode "passthrough" statement by statement through the generator's methods:
// each draw used as returned, each input read after the draws before it.
py::object balance_steps(py::handle np, py::handle X, py::handle y, py::handle X_arr,
                         py::handle y_arr, py::handle rng, const Groups& groups,
                         py::handle target_base, py::handle shuffle, rt::CallLocals& locals) {
    // Used for a random state that is not a NumPy Generator. Each group keeps its own rows and,
    // when smaller than both n_max and target_base, gains target_base - n_g rows drawn with
    // replacement from itself. Example: sizes 10 and 3 with target_base 5 give the ten rows, the
    // three rows, then two draws from the second group.
    py::list aug_indices;
    locals.keep("aug_indices", aug_indices);
    rt::Ticker ticker;
    for (std::size_t k = 0; k < groups.sizes.size(); ++k) {
        ticker.tick();
        py::object idxs = groups.rows[static_cast<Py_ssize_t>(k)];
        py::int_ n_g(py::len(idxs));
        // A group at least as large as n_max or target_base keeps its size, so add is zero and
        // nothing is drawn for it.
        py::object target = rt::is_ge(n_g, py::int_(groups.n_max)) || rt::is_ge(n_g, target_base)
                                ? py::object(n_g)
                                : rt::borrow(target_base);
        py::object add = target - n_g;
        aug_indices.attr("extend")(idxs);
        if (rt::is_gt(add, py::int_(0)))
            aug_indices.attr("extend")(
                rng.attr("choice")(idxs, arg("size") = add, arg("replace") = true)
                    .attr("tolist")());
    }
    // One int array of positions indexes both X and y, which keeps their rows paired.
    py::object rows = np.attr("asarray")(aug_indices, arg("dtype") = rt::builtin("int"));
    // Objects with iloc are indexed by position and keep their own type; anything else is gathered
    // from the validated array.
    py::object X_aug = rt::has_attr(X, "iloc") ? py::object(X.attr("iloc")[rows]) : X_arr[rows];
    bool y_was_1d = equals_int(y_arr.attr("ndim"), 1);
    py::object y_aug =
        rt::has_attr(y, "iloc") ? py::object(y.attr("iloc")[rows]) : y_rows(y_arr, rows, y_was_1d);
    if (rt::truth(shuffle)) {
        // A single permutation of the augmented length, drawn after all group draws, reorders X
        // and y alike.
        py::object order = rng.attr("permutation")(py::len(rows));
        X_aug = rt::has_attr(X_aug, "iloc") ? py::object(X_aug.attr("iloc")[order]) : X_aug[order];
        y_aug = rt::has_attr(y_aug, "iloc") ? py::object(y_aug.attr("iloc")[order])
                                            : y_rows(y_aug, order, y_was_1d);
    }
    return py::make_tuple(X_aug, y_aug, py::none());
}

// Keys come from the caller's X before check_X_y, so column labels still resolve. check_X_y then
// validates with NaN allowed and dtype unchanged, and check_random_state turns random_state into
// the rng used for every draw.
py::object category_balance_augment(rt::Args& a, rt::CallLocals& locals) {
    py::handle X = a[0], y = a[1], columns = a[2], balance_strength = a[3], shuffle = a[4],
               random_state = a[5], sample_weight = a[6], sample_weight_mode = a[7];
    py::object np = a.global("np");

    py::object keys = py::tuple(a.global("_resolve_columns_and_groups")(X, columns))[2];
    locals.keep("keys", keys);
    py::tuple Xy =
        a.global("check_X_y")(X, y, arg("multi_output") = true, arg("dtype") = py::none(),
                              arg("ensure_all_finite") = "allow-nan");
    py::object X_arr = Xy[0], y_arr = Xy[1];
    py::object n_samples = X_arr.attr("shape")[py::int_(0)];
    py::object rng = a.global("check_random_state")(random_state);

    // sample_weight_mode must be one of the two modes; the returned string picks the branch below.
    std::string mode = check_mode(sample_weight_mode, {"passthrough", "generate"});

    py::object group_to_indices = a.global("_compute_group_indices")(keys);
    locals.keep("group_to_indices", group_to_indices);
    Groups groups = groups_of(group_to_indices);
    locals.keep("groups", groups.rows);
    const Py_ssize_t n_max = groups.n_max;
    // int(np.ceil(n_max * float(balance_strength))): NaN and infinity fail in int().
    py::object ceiled =
        np.attr("ceil")(py::float_(double(n_max) * rt::to_double(balance_strength)));
    // Example: n_max 7 and strength 1.5 give ceil(10.5) = 11, so smaller groups grow to 11 rows;
    // target holds the same 11.0 for comparisons made in double.
    py::object target_base = rt::steal(PyNumber_Long(ceiled.ptr()));
    const double target = rt::to_double(ceiled);  // exact: an integral double

    // Generate mode duplicates nothing: X and y come back as validated, and each group smaller
    // than n_max gets weight max(n_g, target) / n_g. Example: a group of 4 with target 10 weighs
    // 2.5 per row; a group of 8 with target 5 keeps 1.0.
    if (mode == "generate") {
        py::object w = np.attr("ones")(n_samples, arg("dtype") = rt::builtin("float"));
        set_group_weights(np, w, groups, target);
        // Given weights must pass the shape and sign checks; they then multiply the group factors
        // elementwise.
        if (!sample_weight.is_none()) {
            py::object sw = np.attr("asarray")(sample_weight, arg("dtype") = rt::builtin("float"));
            check_weight_shape(sw, n_samples);
            check_weight_sign(np, sw);
            w = w * sw;
        }
        return py::make_tuple(X_arr, y_arr, w);
    }

    // Passthrough ignores sample_weight and only warns about it.
    if (!sample_weight.is_none())
        rt::warn(PyExc_UserWarning,
                 "sample_weight is ignored in sample_weight_mode 'passthrough'; "
                 "use sample_weight_mode='generate' to weight the groups",
                 2);
    // A legacy random state takes the statement-by-statement path; a Generator takes
    // balanced_rows, which makes the same choice draws in the same order, followed by one
    // permutation.
    if (!numpy_generator(rng))
        return balance_steps(np, X, y, X_arr, y_arr, rng, groups, target_base, shuffle, locals);
    py::object rows = balanced_rows(np, rng, groups, target_base, target);
    bool y_was_1d = equals_int(y_arr.attr("ndim"), 1);
    // Each output is gathered once, by the composed index.
    if (rt::truth(shuffle)) rows = take_rows(np, rows, rng.attr("permutation")(py::len(rows)));
    py::object X_aug =
        rt::has_attr(X, "iloc") ? py::object(X.attr("iloc")[rows]) : take_rows(np, X_arr, rows);
    py::object y_aug = rt::has_attr(y, "iloc") ? py::object(y.attr("iloc")[rows])
                                               : take_rows(np, y_arr, rows, !y_was_1d);
    return py::make_tuple(X_aug, y_aug, py::none());
}

// Entry point of category_balance_augment; the module setup wraps it in validate_params.
py::object category_balance_augment(rt::Args& a) {
    rt::CallLocals locals(a.globals(), "category_balance_augment");
    return locals.run([&] { return category_balance_augment(a, locals); });
}

// --- meta-estimators -------------------------------------------------------------

// The mode as category_balance_augment reads it.
std::string mode_of(py::handle self) { return lower_mode(self.attr("sample_weight_mode")); }

// np.asarray(X)[:, keep], keep being the columns not in self.column_indexes_; X
// itself when that fails with an Exception.
py::object without_group_columns(rt::Args& a, py::handle self, py::handle X) {
    // Drops the positions listed in column_indexes_ from X's columns. Example: width 4 and
    // column_indexes_ [1] keep columns [0, 2, 3]. Any Exception, such as IndexError on shape[1] of
    // a 1-D array, returns X unchanged; exceptions outside Exception still propagate.
    try {
        py::object arr = a.global("np").attr("asarray")(X);
        py::object drop = self.attr("column_indexes_");
        Py_ssize_t width = py::cast<Py_ssize_t>(arr.attr("shape")[py::int_(1)]);
        py::list keep;
        for (Py_ssize_t j = 0; j < width; ++j) {
            py::int_ col(j);
            int r = PySequence_Contains(drop.ptr(), col.ptr());
            if (r < 0) rethrow();
            if (!r) keep.append(col);
        }
        return arr[py::make_tuple(rt::full_slice(), keep)];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return rt::borrow(X);
    } catch (py::cast_error&) {
        return rt::borrow(X);
    }
}

// True only in generate mode with a non-empty column_indexes_.
bool drops_group_columns(py::handle self, const std::string& mode) {
    return mode == "generate" && rt::truth(self.attr("column_indexes_"));
}

// Validates X and y (multi-output only for the regressor), records the feature count, stores the
// resolved columns on self, then calls the module's category_balance_augment with this estimator's
// parameters and the given sample_weight.
py::object fit(rt::Args& a, bool regressor) {
    py::handle self = a[0], X = a[1], y = a[2], sample_weight = a[3], fit_params = a[4];
    py::tuple Xy =
        a.global("check_X_y")(X, y, arg("multi_output") = regressor, arg("dtype") = py::none(),
                              arg("ensure_all_finite") = "allow-nan");
    record_n_features(self, Xy[0]);
    py::tuple resolved = a.global("_resolve_columns_and_groups")(X, self.attr("columns"));
    self.attr("column_names_") = resolved[0];
    self.attr("column_indexes_") = resolved[1];
    py::object augment = a.global("category_balance_augment");
    Keywords kwargs(self);
    // Keywords copies these attributes of self, by name, into the augment call.
    kwargs.attr("columns").attr("balance_strength").attr("shuffle").attr("random_state");
    kwargs.value("sample_weight", sample_weight).attr("sample_weight_mode");
    py::tuple aug = augment(X, y, **kwargs.dict());
    py::object X_aug = aug[0], y_aug = aug[1], sw_aug = aug[2];

    // One reading of the mode serves every test below.
    const std::string mode = mode_of(self);
    py::object X_fit = X_aug;
    // Only the regressor in generate mode fits without the group columns; predict_regressor drops
    // them again, so feature counts match.
    if (regressor && drops_group_columns(self, mode)) X_fit = without_group_columns(a, self, X_aug);
    store_augmented(self, X_aug, y_aug);
    // Weights reach the clone only in generate mode; in passthrough the estimator sees the
    // duplicated rows unweighted.
    bool weighted = mode == "generate" && !sw_aug.is_none();
    return fit_clone(a, self, weighted ? X_fit : X_aug, y_aug, weighted ? sw_aug : py::none(),
                     fit_params);
}

py::object fit_regressor(rt::Args& a) { return fit(a, true); }
py::object fit_classifier(rt::Args& a) { return fit(a, false); }

// Raises through check_is_fitted unless estimator_ is set.
py::object check_fitted(rt::Args& a, py::handle self) {
    py::list attributes;
    attributes.append("estimator_");
    return a.global("check_is_fitted")(self, arg("attributes") = attributes);
}

py::object predict_regressor(rt::Args& a) {
    py::handle self = a[0];
    check_fitted(a, self);
    py::object X = rt::borrow(a[1]);
    // The mode is read again from self, so changing sample_weight_mode after fit changes which
    // columns predict passes on.
    if (drops_group_columns(self, mode_of(self))) X = without_group_columns(a, self, X);
    return self.attr("estimator_").attr("predict")(X);
}

py::object predict_classifier(rt::Args& a) {
    py::handle self = a[0];
    check_fitted(a, self);
    // The classifier predicts on X as given, matching fit, which never drops columns for it.
    return self.attr("estimator_").attr("predict")(a[1]);
}

py::object make_meta_estimator(py::module_ m, const char* name, const char* mixin,
                               rt::Impl fit_impl, rt::Impl predict_impl) {
    // columns is required and keyword-only; the other parameters default as in
    // category_balance_augment, with store_augmented off.
    return augmentation::make_meta_estimator(
        m, {.name = name,
            .mixin = mixin,
            .params = {rt::arg("estimator"), rt::kwreq("columns"),
                       rt::kw("balance_strength", py::float_(1.0), py::str("float")),
                       rt::kw("sample_weight_mode", py::str("passthrough"), py::str("str")),
                       rt::kw("shuffle", py::bool_(true), py::str("bool")),
                       rt::kw("random_state", py::none()),
                       rt::kw("store_augmented", py::bool_(false), py::str("bool"))},
            .fit = fit_impl,
            .predict = predict_impl,
            .fit_params = true});
}

}  // namespace

// Builds the module: imports the names that the bodies look up through a.global, registers the
// helpers as module functions, wraps category_balance_augment in validate_params and creates both
// meta-estimator classes.
void category_balance_augmentation_body(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    import_numpy(m);
    rt::import_from(m, "sklearn.base",
                    {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"check_is_fitted", "check_random_state", "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    // A fresh object(), which default equality matches only by identity.
    m.attr("_NAN_GROUP") = rt::builtin("object")();
    m.attr("_as_numpy_2d") = rt::function(m, "_as_numpy_2d", {rt::arg("X")}, as_numpy_2d);
    m.attr("_is_nan_scalar") = rt::function(m, "_is_nan_scalar", {rt::arg("x")}, is_nan_scalar);
    m.attr("_resolve_columns_and_groups") =
        rt::function(m, "_resolve_columns_and_groups", {rt::arg("X"), rt::arg("columns")},
                     resolve_columns_and_groups);
    m.attr("_compute_group_indices") =
        rt::function(m, "_compute_group_indices", {rt::arg("keys")}, compute_group_indices);

    py::object fn =
        rt::function(m, "category_balance_augment",
                     {rt::arg("X"), rt::arg("y"), rt::kwreq("columns"),
                      rt::kw("balance_strength", py::float_(1.0), py::str("float")),
                      rt::kw("shuffle", py::bool_(true), py::str("bool")),
                      rt::kw("random_state", py::none()), rt::kw("sample_weight", py::none()),
                      rt::kw("sample_weight_mode", py::str("passthrough"), py::str("str"))},
                     category_balance_augment);
    // balance_strength must be a real number strictly above 0 with no upper bound, since neither
    // end is closed; columns may be a str, an int or array-like.
    Constraints constraints(m);
    constraints.add("X", "array-like")
        .add("y", "array-like")
        .add("columns", rt::builtin("str"), rt::builtin("int"), "array-like")
        .add("balance_strength",
             constraints.interval("Real", py::float_(0.0), py::none(), "neither"))
        .add("shuffle", "boolean")
        .add("random_state", "random_state")
        .add("sample_weight_mode", constraints.options({"passthrough", "generate"}));
    // prefer_skip_nested_validation=True skips parameter validation in scikit-learn calls made
    // inside.
    m.attr("category_balance_augment") = m.attr("validate_params")(
        constraints.dict(), arg("prefer_skip_nested_validation") = true)(fn);

    // The regressor gets the fit and predict pair that drops group columns in generate mode; the
    // classifier gets the pair that never drops them.
    m.attr("CategoryBalanceAugmentedRegressor") = make_meta_estimator(
        m, "CategoryBalanceAugmentedRegressor", "RegressorMixin", fit_regressor, predict_regressor);
    m.attr("CategoryBalanceAugmentedClassifier") =
        make_meta_estimator(m, "CategoryBalanceAugmentedClassifier", "ClassifierMixin",
                            fit_classifier, predict_classifier);
}

}  // namespace dorv::augmentation
