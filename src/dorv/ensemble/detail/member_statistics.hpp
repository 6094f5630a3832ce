// The voting regressor's statistics over the members of a prediction stack.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::ensemble {

// mean = np.average(predictions, axis=1, weights=weights); when return_std is
// true, (mean, np.sqrt(variance)) with the variance over axis 1 (np.var
// without weights, else np.average of the squared deviations from the
// weighted mean). A float64 ndarray stack with weights None, a list, a tuple
// or an ndarray takes one C++ pass that gives NumPy's own values; anything
// else the NumPy steps as written.
py::object member_statistics(py::handle np, py::handle predictions, py::handle weights,
                             py::handle return_std);

}  // namespace dorv::ensemble
