#include "dorv/augmentation/detail/meta_steps.hpp"

#include <string>

namespace dorv::augmentation {

py::object store_params(rt::Args& a) {
    py::handle self = a[0];
    for (size_t i = 1; i < a.size(); ++i)
        if (PyObject_SetAttr(self.ptr(), a.name(i).ptr(), a[i].ptr()) < 0)
            throw py::error_already_set();
    return py::none();
}

void record_n_features(py::handle self, py::handle X) {
    self.attr("n_features_in_") = X.attr("shape")[py::int_(1)];
}

void record_n_outputs(py::handle self, py::handle y) {
    if (rt::truth(rt::compare(y.attr("ndim"), py::int_(1), Py_EQ)))
        self.attr("n_outputs_") = py::int_(1);
    else
        self.attr("n_outputs_") = y.attr("shape")[py::int_(1)];
}

void store_augmented(py::handle self, py::handle X_aug, py::handle y_aug) {
    if (!rt::truth(self.attr("store_augmented"))) return;
    self.attr("augmented_X_") = X_aug;
    self.attr("augmented_y_") = y_aug;
}

namespace {

py::object call_fit(py::handle est, py::handle X, py::handle y, py::handle sw,
                    py::handle fit_params) {
    py::dict kwargs;
    if (!sw.is_none()) kwargs["sample_weight"] = sw;
    if (!fit_params.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(fit_params)) kwargs[item.first] = item.second;
    return est.attr("fit")(X, y, **kwargs);
}

}  // namespace

void fit_with_retry(rt::Args& a, py::handle est, py::handle X, py::handle y, py::handle sw,
                    py::handle fit_params) {
    try {
        call_fit(est, X, y, sw, fit_params);
    } catch (py::error_already_set& e) {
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
        call_fit(est, X, y, py::none(), fit_params);
    }
}

py::object fit_clone(rt::Args& a, py::handle self, py::handle X, py::handle y, py::handle sw,
                     py::handle fit_params) {
    py::object est = a.global("clone")(self.attr("estimator"));
    fit_with_retry(a, est, X, y, sw, fit_params);
    self.attr("estimator_") = est;
    return py::reinterpret_borrow<py::object>(self);
}

py::object predict_checked(rt::Args& a, py::handle self, py::handle X,
                           FeatureCountMessage message) {
    a.global("check_is_fitted")(self);
    py::object Xv = a.global("check_array")(X);
    py::object n_features = Xv.attr("shape")[py::int_(1)];
    py::object expected = self.attr("n_features_in_");
    if (rt::truth(rt::ne(n_features, expected))) {
        if (message == FeatureCountMessage::ClassExpecting)
            rt::raise(PyExc_ValueError,
                      "X has " + rt::str(n_features) + " features, but " +
                          rt::str(self.attr("__class__").attr("__name__")) + " is expecting " +
                          rt::str(expected) + " features as input.");
        rt::raise(PyExc_ValueError, "X has " + rt::str(n_features) +
                                        " features, but this estimator was fitted with " +
                                        rt::str(expected) + " features");
    }
    return self.attr("estimator_").attr("predict")(Xv);
}

}  // namespace dorv::augmentation
