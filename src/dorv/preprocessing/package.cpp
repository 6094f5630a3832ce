// dorv.preprocessing: gathers the public names of the preprocessing modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv::preprocessing {

void package_body(py::module_ m) {
    rt::gather_package(m, {{"_logarithm_scaler", {"LogarithmScaler"}}}, {"LogarithmScaler"});
}

}  // namespace dorv::preprocessing
