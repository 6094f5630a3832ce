// Checks of caller-given sample weights, with the messages all families share.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::augmentation {

// "sample_weight should have shape ({n_samples},), got {sw.shape}"
void check_weight_shape(py::handle sw, py::handle n_samples);
// "sample_weight must be non-negative"
void check_weight_sign(py::handle np, py::handle sw);
// check_weight_sign, then "Sum of sample_weight must be
// positive"; returns float(sw.sum()).
double check_weight_values(py::handle np, py::handle sw);

}  // namespace dorv::augmentation
