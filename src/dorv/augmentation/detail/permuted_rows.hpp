// Outputs whose rows one draw of the generator reorders together.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::augmentation {

// order = rng.permutation(n_rows); X = X[order]; y = y[order]; and, unless it
// is None, w = w[order]: the draw used as returned, each array indexed by its
// own __getitem__.
void permute_rows(py::handle rng, py::handle n_rows, py::object& X, py::object& y, py::object& w);

}  // namespace dorv::augmentation
