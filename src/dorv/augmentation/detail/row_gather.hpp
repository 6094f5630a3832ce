// Rows of an array taken by position, as A[rows] gives them.
#pragma once

#include "dorv/detail/buffers.hpp"
#include "runtime/runtime.hpp"

namespace dorv::augmentation {

// A[rows] for an intp vector `rows`: copied in C++ (GIL released, signals
// checked) when A is an exact one- or two-dimensional ndarray of plain items,
// else np.take(A, rows, axis=0) for an ndarray and A's own indexing for
// anything else (A[rows, :] when `row_slice`). An ndarray's result is in
// `order` (A[rows] itself is in C order; stacking can give Fortran order).
py::object take_rows(py::handle np, py::handle A, py::handle rows, bool row_slice = false,
                     Order order = Order::C);

}  // namespace dorv::augmentation
