// How synthetic rows are shared out over classes in proportion to their sizes.
#pragma once

#include "runtime/runtime.hpp"

#include <vector>

namespace dorv::augmentation {

// Rows for each class as Python ints, given the classes' row counts (in label
// order), their total as a float and the rows to share out (a Python int).
// Each exact share target * (count / n_rows) is rounded half to even (never
// below zero); when the rounded shares fall short of the target, the classes
// with the largest remainders get one row more each (ties in label order),
// cycling through the classes while rows are left. When they overshoot, the
// shares are the floors of the exact shares instead, and the rows left go one
// each to the largest fractional parts (ties in label order). The shares are
// Python ints: a huge target makes shares that only NumPy's size checks reject.
std::vector<py::object> class_shares(const std::vector<Py_ssize_t>& counts, double n_rows,
                                     py::handle target);

}  // namespace dorv::augmentation
