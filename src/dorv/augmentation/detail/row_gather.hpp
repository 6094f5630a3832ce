// Rows of an array taken by position, as A[rows] gives them.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::augmentation {

// A[rows] for an intp vector `rows`: copied in C++ (GIL released, signals
// checked) when A is an exact one- or two-dimensional ndarray of plain items,
// else np.take(A, rows, axis=0) for an ndarray and A's own indexing for
// anything else (A[rows, :] when `row_slice`).
py::object take_rows(py::handle np, py::handle A, py::handle rows, bool row_slice = false);

}  // namespace dorv::augmentation
