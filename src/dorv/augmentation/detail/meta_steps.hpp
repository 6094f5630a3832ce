// The steps every augmented meta-estimator shares. Module globals (np,
// clone, check_is_fitted, check_array) are looked up through the calling
// method's module.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::augmentation {

// __init__: stores each argument under its parameter's name, in order.
py::object store_params(rt::Args& a);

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

}  // namespace dorv::augmentation
