// The scaler's exact element-wise steps (sign flip, lower clip) in one pass
// over contiguous float64 arrays; for anything else the caller takes the
// NumPy expression.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::preprocessing {

// np.clip(-X if negated else X, bound, None) in one pass, as a new array
// that only the caller holds; null (nothing computed) unless X is a
// contiguous float64 array and `bound` a float other than NaN.
py::object signed_clip(py::handle np, py::handle X, bool negated, py::handle bound);

// -X in the same way; null unless X is a contiguous float64 array.
py::object negated(py::handle np, py::handle X);

// -Z; a fresh array that nothing else holds is negated in place.
py::object negate_fresh(py::handle np, py::object Z);

}  // namespace dorv::preprocessing
