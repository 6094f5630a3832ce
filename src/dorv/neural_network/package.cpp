// dorv.neural_network: gathers the public names of the neural network modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv::neural_network {

void package_body(py::module_ m) {
    rt::gather_package(
        m, {{"_linear_scaling_mlp", {"LinearScalingMLPClassifier", "LinearScalingMLPRegressor"}}},
        {"LinearScalingMLPRegressor", "LinearScalingMLPClassifier"});
}

}  // namespace dorv::neural_network
