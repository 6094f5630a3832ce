// Which random generators the fast paths may trust.
#pragma once

#include "runtime/runtime.hpp"

namespace dorv {

// Whether `rng` is NumPy's own RandomState, not a subclass: its methods cannot
// be replaced on an instance, and each draw is a fresh array of the documented
// dtype and shape, which nothing else holds. Every other generator gets the
// steps as written, each draw and each input read where those steps read it.
inline bool numpy_generator(py::handle np, py::handle rng) {
    py::object type = np.attr("random").attr("RandomState");
    return Py_TYPE(rng.ptr()) == reinterpret_cast<PyTypeObject*>(type.ptr());
}

}  // namespace dorv
