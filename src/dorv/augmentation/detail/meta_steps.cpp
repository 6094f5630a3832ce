/*
 * Meta-estimator classes are assembled at run time, along with the shared steps of their fit and
 * predict. make_meta_estimator builds __init__, the listed methods, fit, predict and, for
 * classifiers, a classes_ property, then creates the class from m's mixin,
 * UnwrapMetaEstimatorMixin and BaseEstimator. The helpers check fit data and record feature and
 * output counts. They also store augmented data on request, clone and fit the inner estimator, and
 * retry without sample_weight on a TypeError. Prediction checks the feature count before
 * delegating to estimator_.
 */
#include "dorv/augmentation/detail/meta_steps.hpp"

#include <cstring>
#include <string>

namespace dorv::augmentation {

namespace {

// The getter of a classifier's classes_: self.estimator_.classes_, so an
// unfitted instance raises AttributeError and hasattr is false.
py::object inner_classes(rt::Args& a) { return a[0].attr("estimator_").attr("classes_"); }

}  // namespace

py::object make_meta_estimator(py::module_ m, const MetaEstimatorClass& cls) {
    // q prefixes every function's qualified name, e.g. "Name.fit".
    const std::string q = cls.name;
    std::vector<rt::Param> init_params = {rt::arg("self")};
    init_params.insert(init_params.end(), cls.params.begin(), cls.params.end());

    rt::Members members;
    // _parameter_constraints is set only when the class supplies constraints.
    if (cls.constraints) members.emplace_back("_parameter_constraints", cls.constraints);
    members.emplace_back("__init__",
                         rt::function(m, q + ".__init__", std::move(init_params), store_params));
    for (const Method& method : cls.methods)
        members.emplace_back(method.name,
                             rt::function(m, q + "." + method.name, method.params, method.impl));

    std::vector<rt::Param> fit_params = {rt::arg("self"), rt::arg("X"), rt::arg("y"),
                                         rt::opt("sample_weight", py::none())};
    // **fit_params is accepted only when the class asks for it.
    if (cls.fit_params) fit_params.push_back(rt::varkw("fit_params"));
    py::object fit = rt::function(m, q + ".fit", std::move(fit_params), cls.fit);
    // The decorator wraps the fully built fit before it becomes a member.
    if (cls.fit_decorator) fit = cls.fit_decorator(fit);
    members.emplace_back("fit", fit);
    members.emplace_back(
        "predict", rt::function(m, q + ".predict", {rt::arg("self"), rt::arg("X")}, cls.predict));
    // The mixin is compared by name; only ClassifierMixin classes get classes_.
    if (std::strcmp(cls.mixin, "ClassifierMixin") == 0)
        members.emplace_back(
            "classes_", rt::builtin("property")(
                            rt::function(m, q + ".classes_", {rt::arg("self")}, inner_classes)));

    // Bases are listed mixin first, so the mixin comes before BaseEstimator in the method
    // resolution order.
    return rt::make_class(m, cls.name,
                          py::make_tuple(m.attr(cls.mixin), m.attr("UnwrapMetaEstimatorMixin"),
                                         m.attr("BaseEstimator")),
                          std::move(members));
}

// str() comes first, so a non-string mode is lowered through its string form.
std::string lower_mode(py::handle mode) { return py::str(py::str(mode).attr("lower")()); }

std::string check_mode(py::handle mode, std::initializer_list<const char*> allowed) {
    std::string lowered = lower_mode(mode);
    std::string names;
    for (const char* name : allowed) {
        if (lowered == name) return lowered;
        // The loop ends only without a match, so the message lists every allowed name;
        // {"none","balanced"} gives "{'none','balanced'}".
        names += (names.empty() ? "'" : ",'") + std::string(name) + "'";
    }
    rt::raise(PyExc_ValueError, "sample_weight_mode must be one of {" + names + "}");
}

std::array<py::object, 2> check_fit_data(rt::Args& a, bool regressor) {
    py::object check = a.global("check_X_y");
    // Regressors accept 2-D y and force it numeric; classifiers accept only single-output y. Both
    // return (X, y).
    return rt::unpack<2>(
        regressor ? check(a[1], a[2], py::arg("multi_output") = true, py::arg("y_numeric") = true)
                  : check(a[1], a[2], py::arg("multi_output") = false));
}

void record_n_features(py::handle self, py::handle X) {
    self.attr("n_features_in_") = X.attr("shape")[py::int_(1)];
}

void record_n_outputs(py::handle self, py::handle y) {
    // A 1-D y counts as one output; otherwise the second dimension gives the count.
    if (rt::is_eq(y.attr("ndim"), py::int_(1)))
        self.attr("n_outputs_") = py::int_(1);
    else
        self.attr("n_outputs_") = y.attr("shape")[py::int_(1)];
}

void store_augmented(py::handle self, py::handle X_aug, py::handle y_aug) {
    // The augmented data is kept only when the store_augmented parameter is truthy.
    if (!rt::truth(self.attr("store_augmented"))) return;
    self.attr("augmented_X_") = X_aug;
    self.attr("augmented_y_") = y_aug;
}

namespace {

py::object call_fit(py::handle est, py::handle X, py::handle y, py::handle sw,
                    py::handle fit_params) {
    py::dict kwargs;
    // sample_weight is passed only when given. fit_params are merged afterwards, so a
    // sample_weight key there overrides it.
    if (!sw.is_none()) kwargs["sample_weight"] = sw;
    if (!fit_params.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(fit_params))
            kwargs[item.first] = item.second;
    return est.attr("fit")(X, y, **kwargs);
}

}  // namespace

void fit_with_retry(rt::Args& a, py::handle est, py::handle X, py::handle y, py::handle sw,
                    py::handle fit_params) {
    try {
        call_fit(est, X, y, sw, fit_params);
    } catch (py::error_already_set& e) {
        // Only TypeError triggers the retry. The warning fires only when some weight differs from
        // 1, since all ones matches unweighted fitting; [1, 1, 2] warns.
        if (!e.matches(PyExc_TypeError)) throw;
        rt::Handling handling(e);
        if (!sw.is_none()) {
            py::object np = a.global("np");
            if (!rt::truth(np.attr("all")(rt::compare(np.attr("asarray")(sw), py::int_(1), Py_EQ))))
                rt::warn(PyExc_UserWarning,
                         rt::str(est.attr("__class__").attr("__name__")) +
                             ".fit raised TypeError when given sample_weight; the inner estimator "
                             "was fitted without sample weights.");
        }
        // The retry drops sample_weight but keeps fit_params; a second error propagates.
        call_fit(est, X, y, py::none(), fit_params);
    }
}

py::object fit_clone(rt::Args& a, py::handle self, py::handle X, py::handle y, py::handle sw,
                     py::handle fit_params) {
    // Only a clone is fitted, so the estimator parameter stays unfitted, and estimator_ is set
    // only after fit succeeds.
    py::object est = a.global("clone")(self.attr("estimator"));
    fit_with_retry(a, est, X, y, sw, fit_params);
    self.attr("estimator_") = est;
    return rt::borrow(self);
}

py::object predict_checked(rt::Args& a, py::handle self, py::handle X,
                           FeatureCountMessage message) {
    a.global("check_is_fitted")(self);
    py::object Xv = a.global("check_array")(X);
    py::object n_features = Xv.attr("shape")[py::int_(1)];
    py::object expected = self.attr("n_features_in_");
    // A count mismatch raises ValueError. ClassExpecting names the class; the other message does
    // not.
    if (rt::is_ne(n_features, expected)) {
        // The message's parts are formatted in the order they appear.
        const std::string given = rt::str(n_features);
        if (message == FeatureCountMessage::ClassExpecting) {
            const std::string name = rt::str(self.attr("__class__").attr("__name__"));
            const std::string wanted = rt::str(expected);
            rt::raise(PyExc_ValueError, "X has " + given + " features, but " + name +
                                            " is expecting " + wanted + " features as input.");
        }
        const std::string wanted = rt::str(expected);
        rt::raise(PyExc_ValueError, "X has " + given +
                                        " features, but this estimator was fitted with " + wanted +
                                        " features");
    }
    // The inner estimator predicts on the validated Xv, not on the raw X.
    return self.attr("estimator_").attr("predict")(Xv);
}

// predict_checked's default message is used here.
py::object predict_fitted_with(rt::Args& a) { return predict_checked(a, a[0], a[1]); }

}  // namespace dorv::augmentation
