// Which random generators the fast paths may trust.
#pragma once

#include "dorv/detail/numpy_types.hpp"
#include "runtime/runtime.hpp"

namespace dorv {

// Whether `rng` is NumPy's own RandomState, not a subclass: its methods cannot
// be replaced on an instance, and each draw is a fresh array of the documented
// dtype and shape, which nothing else holds. Every other generator gets the
// steps as written, each draw and each input read where those steps read it.
// The type compared with is the one held when NumPy was first imported.
inline bool numpy_generator(py::handle rng) {
    PyTypeObject* type = numpy_types().random_state;
    return type && Py_TYPE(rng.ptr()) == type;
}

}  // namespace dorv
