// Whole-array tests of the log-space checks: a C++ pass over plain float64
// arrays, the NumPy expression for anything else. Results are those of the
// NumPy expressions named below.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::metrics {

// np.any(x < bound), or np.any(x <= bound) when `inclusive`.
struct BoundTest {
    bool below;
    bool inside;  // every element is known to be finite and above `bound`
};
BoundTest any_below(py::handle np, py::handle x, int bound, bool inclusive);

// The smallest non-NaN element of a plain float64 array, whether some
// element is NaN or infinite and whether some is infinite, in one GIL-free pass.
struct Extent {
    double low;
    bool nonfinite;
    bool infinite;
    // The domain test of any_below, answered from the extent.
    BoundTest test(int bound, bool inclusive) const;
};
// False (and nothing computed) when x is not a plain float64 array.
bool extent_of(py::handle np, py::handle x, Extent& out);

// np.any(~np.isfinite(x))
bool any_nonfinite(py::handle np, py::handle x);

// np.all(np.isfinite(a), axis=1) & np.all(np.isfinite(b), axis=1); `kept`
// receives the number of true entries, or -1 when it was not counted.
py::object finite_rows(py::handle np, py::handle a, py::handle b, Py_ssize_t& kept);

}  // namespace dorv::metrics
