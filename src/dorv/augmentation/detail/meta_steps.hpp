// The steps every augmented meta-estimator shares. Module globals (np,
// clone, check_is_fitted, check_array) are looked up through the calling
// method's module.
#pragma once

#include "dorv/detail/constraints.hpp"
#include "dorv/detail/params.hpp"
#include "runtime/runtime.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace dorv::augmentation {

// --- building a meta-estimator class --------------------------------------------

// A method of the class body besides __init__, fit and predict.
struct Method {
    const char* name;
    std::vector<rt::Param> params;  // `self` first
    rt::Impl impl;
};

// What distinguishes one meta-estimator class; make_meta_estimator adds the rest.
struct MetaEstimatorClass {
    const char* name;
    const char* mixin;              // "RegressorMixin" or "ClassifierMixin", a module global
    std::vector<rt::Param> params;  // constructor parameters after `self`
    rt::Impl fit;
    rt::Impl predict;
    py::object constraints{};       // _parameter_constraints; none when null
    bool fit_params = false;        // fit takes **fit_params after sample_weight
    std::vector<Method> methods{};  // placed between __init__ and fit
    py::object fit_decorator{};     // applied to fit when set (e.g. a validate_params)
};

// class <name>(<mixin>, UnwrapMetaEstimatorMixin, BaseEstimator) with, in this
// order, _parameter_constraints, __init__ (storing its arguments), the extra
// methods, fit(self, X, y, sample_weight=None[, **fit_params]), predict(self, X)
// and, for a classifier, the read-only property classes_ (estimator_.classes_).
py::object make_meta_estimator(py::module_ m, const MetaEstimatorClass& cls);

// --- the mode -------------------------------------------------------------------

// str(mode).lower()
std::string lower_mode(py::handle mode);
// lower_mode(mode), which must be one of `allowed`; otherwise ValueError
// "sample_weight_mode must be one of {'a','b'}" naming them in that order.
std::string check_mode(py::handle mode, std::initializer_list<const char*> allowed);

// --- the steps of fit and predict -----------------------------------------------

// X, y = check_X_y(X, y, multi_output=True, y_numeric=True) for a regressor,
// check_X_y(X, y, multi_output=False) for a classifier: fit's arguments 1 and 2.
std::array<py::object, 2> check_fit_data(rt::Args& a, bool regressor);

// self.n_features_in_ = X.shape[1]
void record_n_features(py::handle self, py::handle X);
// self.n_outputs_ = 1 for a 1-D y, else y.shape[1]
void record_n_outputs(py::handle self, py::handle y);
// augmented_X_ / augmented_y_ when self.store_augmented is truthy.
void store_augmented(py::handle self, py::handle X_aug, py::handle y_aug);

// est.fit(X, y[, sample_weight=sw], **fit_params); on TypeError once more
// without weights, warning when weights that matter are dropped.
void fit_with_retry(rt::Args& a, py::handle est, py::handle X, py::handle y, py::handle sw,
                    py::handle fit_params);

// clone(self.estimator), fit_with_retry, self.estimator_ = the clone; returns self.
py::object fit_clone(rt::Args& a, py::handle self, py::handle X, py::handle y, py::handle sw,
                     py::handle fit_params = py::none());

// How predict words a feature count that differs from n_features_in_.
enum class FeatureCountMessage {
    FittedWith,      // "X has 4 features, but this estimator was fitted with 3 features"
    ClassExpecting,  // "X has 4 features, but Cls is expecting 3 features as input."
};

// check_is_fitted, check_array, the feature-count check, estimator_.predict.
py::object predict_checked(rt::Args& a, py::handle self, py::handle X,
                           FeatureCountMessage message = FeatureCountMessage::FittedWith);
// predict(self, X) as predict_checked with the "fitted with" message.
py::object predict_fitted_with(rt::Args& a);

}  // namespace dorv::augmentation
