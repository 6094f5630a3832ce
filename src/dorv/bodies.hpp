// Module bodies of the package, one per module of the table.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace dorv {

void root_body(py::module_ m);
void version_body(py::module_ m);
void runtime_body(py::module_ m);

namespace augmentation {
void package_body(py::module_ m);
void gaussian_augmentation_body(py::module_ m);
void meta_estimator_mixins_body(py::module_ m);
void category_balance_augmentation_body(py::module_ m);
void resample_augmentation_body(py::module_ m);
void histogram_augmentation_body(py::module_ m);
void smote_augmentation_body(py::module_ m);
}  // namespace augmentation

namespace ensemble {
void package_body(py::module_ m);
void mixture_of_experts_body(py::module_ m);
void voting_body(py::module_ m);
}  // namespace ensemble

namespace metrics {
void package_body(py::module_ m);
void balanced_scorer_body(py::module_ m);
void fvu_body(py::module_ m);
void log_metrics_body(py::module_ m);
}  // namespace metrics

namespace neural_network {
void package_body(py::module_ m);
void linear_scaling_mlp_body(py::module_ m);
}  // namespace neural_network

namespace preprocessing {
void package_body(py::module_ m);
void logarithm_scaler_body(py::module_ m);
}  // namespace preprocessing

}  // namespace dorv
