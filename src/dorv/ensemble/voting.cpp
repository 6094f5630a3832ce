// dorv.ensemble._voting
#include "dorv/bodies.hpp"
#include "dorv/detail/constraints.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "dorv/ensemble/detail/member_statistics.hpp"
#include "runtime/runtime.hpp"

#include <string>

namespace dorv::ensemble {

namespace {

using py::arg;

// Forwards the four constructor arguments by keyword to the base class's `__init__`, with `a[1]`
// to `a[4]` in the order of the signature declared in make_voting_regressor. It returns None, as
// `__init__` must.
py::object init(rt::Args& a) {
    a.super().attr("__init__")(arg("estimators") = a[1], arg("weights") = a[2],
                               arg("n_jobs") = a[3], arg("verbose") = a[4]);
    return py::none();
}

// Records `n_outputs_` from y's shape and then hands X, y and any extra keywords to the base
// `fit`. For example, y of shape (100,) gives 1 and y of shape (100, 3) gives 3.
py::object fit(rt::Args& a) {
    py::handle self = a[0], X = a[1], y = a[2];
    py::dict fit_params = py::reinterpret_borrow<py::dict>(a[3]);
    // The shape of the array y converts to: lists and array-likes that refuse
    // NumPy's functions have one too. A 0-d target (None, a scalar) sets
    // nothing and is left to the base's own check.
    py::tuple shape = a.global("np").attr("asarray")(y).attr("shape");
    if (shape.size() == 1)
        self.attr("n_outputs_") = py::int_(1);
    else if (shape.size() > 1)
        self.attr("n_outputs_") = shape[1];
    return a.super().attr("fit")(X, y, **fit_params);
}

// Rejects a member without `predict` before asking `check_is_fitted`, so an object with no predict
// method gets that message rather than a fitting error. Errors from `check_is_fitted` come back
// through `reraise_as` as ValueError under the "is not fitted: " prefix.
void check_member(rt::Args& a, py::handle name, py::handle clf) {
    if (!rt::has_attr(clf, "predict"))
        rt::raise(PyExc_ValueError,
                  "Estimator " + rt::str(name) + " does not have a predict method");
    rt::reraise_as(PyExc_ValueError, "Estimator " + rt::str(name) + " is not fitted: ", [&] {
        a.global("check_is_fitted")(clf);
    });
}

// Adopts already-fitted members without calling fit. It validates `estimators` through the base
// `_validate_estimators`, checks each (name, member) pair in order, then stores the members as
// `estimators_` and returns self. Any failure inside, including a member check, comes back through
// `reraise_as` as ValueError under the "Failed to validate estimators: " prefix.
py::object assume_fitted(rt::Args& a) {
    py::handle self = a[0];
    return rt::reraise_as(PyExc_ValueError, "Failed to validate estimators: ", [&] {
        auto [names, clfs] = rt::unpack<2>(self.attr("_validate_estimators")());
        for (py::handle pair : rt::builtin("zip")(names, clfs)) {
            auto [name, clf] = rt::unpack<2>(pair);
            check_member(a, name, clf);
        }
        // Set only after every member has passed, so a failing member leaves any earlier
        // `estimators_` untouched.
        self.attr("estimators_") = rt::builtin("list")(clfs);
        return rt::borrow(self);
    });
}

// Appends fitted (name, regressor) pairs. The whole input is checked before anything changes: it
// must be a list, each item must unpack into two parts, each name must be a str, and
// `is_regressor` must accept each estimator.
py::object add_models(rt::Args& a) {
    py::handle self = a[0], estimators = a[1];
    if (!PyList_Check(estimators.ptr())) rt::raise(PyExc_ValueError, "estimators must be a list");
    for (py::handle item : estimators) {
        auto [name, estimator] = rt::unpack<2>(item);
        if (!PyUnicode_Check(name.ptr()))
            rt::raise(PyExc_ValueError,
                      "Estimator name must be a string, got " + rt::str(py::type::handle_of(name)));
        if (!rt::truth(a.global("is_regressor")(estimator)))
            rt::raise(PyExc_ValueError, "Estimator " + rt::str(name) + " is not a regressor");
    }
    // The ensemble adopts the combined list before the stored one grows: a
    // rejected model leaves `estimators` as it was.
    py::object stored = self.attr("estimators");
    // Bound to the stored list object before the attribute is swapped, so the final call grows
    // that same list in place.
    py::object extend = stored.attr("extend");
    py::list combined = rt::builtin("list")(stored);
    combined.attr("extend")(estimators);
    py::object adopted;
    // Points `estimators` at the combined copy so that `assume_fitted` validates old and new
    // members together. If it raises, the handler restores the original list before rethrowing.
    self.attr("estimators") = combined;
    try {
        adopted = self.attr("assume_fitted")();
    } catch (...) {
        self.attr("estimators") = stored;
        throw;
    }
    // On success the attribute returns to the original list object, which then grows in place.
    // Starting from [a] and adding [b], `estimators_` is [a, b] and `estimators` is the same list
    // object, now [a, b].
    self.attr("estimators") = stored;
    extend(estimators);
    return adopted;
}

// Passes the stacked predictions, the base's `_weights_not_none` and the `return_std` flag
// (`a[2]`) to member_statistics.
py::object compute_weighted_statistics(rt::Args& a) {
    py::object weights = a[0].attr("_weights_not_none");
    return member_statistics(a.global("np"), a[1], weights, a[2]);
}

// Calls each fitted member's `predict` and stacks the results, with the first prediction's ndim
// choosing the layout. With 3 members, 1-d outputs of shape (n,) become (n, 3), while 2-d outputs
// (n, k) are stacked to (3, n, k) and transposed to (n, 3, k).
py::object predict_raw(rt::Args& a) {
    py::handle self = a[0], X = a[1];
    py::dict predict_params = py::reinterpret_borrow<py::dict>(a[2]);
    a.global("check_is_fitted")(self);
    py::list preds_list;
    for (py::handle est : self.attr("estimators_"))
        preds_list.append(est.attr("predict")(X, **predict_params));
    py::object np = a.global("np");
    py::object first = np.attr("asarray")(preds_list[0]);
    py::object ndim = first.attr("ndim");
    if (rt::is_eq(ndim, py::int_(1)))
        return rt::served(np.attr("stack")(preds_list, arg("axis") = 1));
    if (rt::is_eq(ndim, py::int_(2))) {
        py::object stacked = rt::served(np.attr("stack")(preds_list, arg("axis") = 0));
        return np.attr("transpose")(stacked, py::make_tuple(1, 0, 2));
    }
    // Any other ndim, such as a 0-d or 3-d prediction, ends here.
    rt::raise(PyExc_ValueError,
              "Unsupported estimator prediction shape; expected 1D or 2D predictions");
}

// `scale_func`, when given, receives the whole stacked raw array, and its result replaces that
// array before weighting. The weighted statistics are therefore computed on the scaled values. A
// non-callable is refused before the call, and an error raised inside the function comes back
// through `reraise_as` as ValueError with the "scale_func failed: " prefix.
py::object predict(rt::Args& a) {
    py::handle self = a[0], X = a[1], return_std = a[2], scale_func = a[3];
    py::dict predict_params = py::reinterpret_borrow<py::dict>(a[4]);
    py::object predictions = self.attr("predict_raw")(X, **predict_params);
    if (!scale_func.is_none()) {
        if (!rt::truth(a.global("callable")(scale_func)))
            rt::raise(PyExc_ValueError, "scale_func must be callable");
        predictions = rt::reraise_as(PyExc_ValueError, "scale_func failed: ", [&] {
            return rt::borrow(scale_func)(predictions);
        });
    }
    return self.attr("_compute_weighted_statistics")(predictions, arg("return_std") = return_std);
}

// Constraints checked by `validate_params`: `estimators` must be a list, `weights` array-like or
// None, `n_jobs` None or an int, and `verbose` a boolean.
py::dict init_constraints(py::module_ m) {
    Constraints c(m);
    c.add("estimators", rt::builtin("list"))
        .add("weights", "array-like", py::none())
        .add("n_jobs", py::none(), rt::builtin("int"))
        .add("verbose", "boolean");
    return c.dict();
}

// Builds the class from typing objects that voting_body has already bound on the module, so it
// must run after those imports. Each method gets its Python signature and annotations here.
py::object make_voting_regressor(py::module_ m) {
    py::object List = m.attr("List"), Tuple = m.attr("Tuple"), Optional = m.attr("Optional"),
               Union = m.attr("Union"), Callable = m.attr("Callable");
    py::object ndarray = m.attr("np").attr("ndarray");
    py::object str_t = rt::builtin("str"), bool_t = rt::builtin("bool");
    auto estimators_t = [&] { return List[Tuple[py::make_tuple(str_t, rt::builtin("object"))]]; };
    auto array_or_list = [&] { return Union[py::make_tuple(ndarray, List)]; };
    auto statistics_t = [&] {
        return Union[py::make_tuple(ndarray, Tuple[py::make_tuple(ndarray, ndarray)])];
    };
    py::str self_t("VotingRegressor");

    py::object init_fn =
        rt::function(m, "VotingRegressor.__init__",
                     {rt::arg("self"), rt::arg("estimators", estimators_t()),
                      rt::kw("weights", py::none(),
                             Optional[Union[py::make_tuple(List[m.attr("Real")], ndarray)]]),
                      rt::kw("n_jobs", py::none(), Optional[rt::builtin("int")]),
                      rt::kw("verbose", py::bool_(false), bool_t)},
                     init);
    // Wrapping `__init__` in `validate_params` checks the constructor arguments against
    // init_constraints before init runs.
    py::object validated_init = m.attr("validate_params")(
        init_constraints(m), arg("prefer_skip_nested_validation") = false)(init_fn);
    py::object fit_fn =
        rt::function(m, "VotingRegressor.fit",
                     {rt::arg("self"), rt::arg("X"), rt::arg("y"), rt::varkw("fit_params")}, fit);
    py::object assume_fitted_fn =
        rt::function(m, "VotingRegressor.assume_fitted", {rt::arg("self")}, assume_fitted, self_t);
    py::object add_models_fn =
        rt::function(m, "VotingRegressor.add_models",
                     {rt::arg("self"), rt::arg("estimators", estimators_t())}, add_models, self_t);
    py::object statistics_fn = rt::function(m, "VotingRegressor._compute_weighted_statistics",
                                            {rt::arg("self"), rt::arg("predictions", ndarray),
                                             rt::opt("return_std", py::bool_(false), bool_t)},
                                            compute_weighted_statistics, statistics_t());
    py::object predict_raw_fn =
        rt::function(m, "VotingRegressor.predict_raw",
                     {rt::arg("self"), rt::arg("X", array_or_list()), rt::varkw("predict_params")},
                     predict_raw, ndarray);
    // `Callable` takes its parameter types as a list, which gives `Callable[[ndarray], ndarray]`.
    py::list scale_args;
    scale_args.append(ndarray);
    py::object scale_func_t = Optional[Callable[py::make_tuple(scale_args, ndarray)]];
    py::object predict_fn =
        rt::function(m, "VotingRegressor.predict",
                     {rt::arg("self"), rt::arg("X", array_or_list()),
                      rt::opt("return_std", py::bool_(false), bool_t),
                      rt::opt("scale_func", py::none(), scale_func_t), rt::varkw("predict_params")},
                     predict, statistics_t());

    py::object cls =
        rt::make_class(m, "VotingRegressor", py::make_tuple(m.attr("_BaseVotingRegressor")),
                       {{"__init__", validated_init},
                        {"fit", fit_fn},
                        {"assume_fitted", assume_fitted_fn},
                        {"add_models", add_models_fn},
                        {"_compute_weighted_statistics", statistics_fn},
                        {"predict_raw", predict_raw_fn},
                        {"predict", predict_fn}});
    rt::set_owner(init_fn, cls);  // the wrapper hides it from the class builder
    return cls;
}

}  // namespace

// Imports come first because make_voting_regressor reads `Real`, `List` and the other names from
// module attributes. The base class is bound as `_BaseVotingRegressor` so that the subclass can
// take the public name.
void voting_body(py::module_ m) {
    rt::import_from(m, "numbers", {"Real"});
    rt::import_from(m, "typing", {"Callable", "List", "Optional", "Tuple", "Union"});
    import_numpy(m);
    rt::import_from(m, "sklearn.base", {"is_regressor"});
    rt::import_from_as(m, "sklearn.ensemble", "VotingRegressor", "_BaseVotingRegressor");
    rt::import_from(m, "sklearn.utils._param_validation", {"validate_params"});
    rt::import_from(m, "sklearn.utils.validation", {"check_is_fitted"});

    m.attr("VotingRegressor") = make_voting_regressor(m);
}

}  // namespace dorv::ensemble
