// dorv.ensemble: gathers the public names of the ensemble modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv::ensemble {

void package_body(py::module_ m) {
    // Private modules in import order, each name bound as soon as imported.
    rt::gather_package(m,
                       {
                           {"_mixture_of_experts", {"MixtureOfExpertsRegressor"}},
                           {"_voting", {"VotingRegressor"}},
                       },
                       {"VotingRegressor", "MixtureOfExpertsRegressor"});
}

}  // namespace dorv::ensemble
