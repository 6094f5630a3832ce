// Pickling functions by reference.
#pragma once

#include "runtime/function_object.hpp"

namespace rt {

// __reduce__: a closure reduces to its rebuilder; any other function to its
// qualified name, or, where the name leads to a wrapper of it, to the
// helpers' `_reach_function` that follows the same path when unpickled.
PyObject* reduce_function(PyObject* self, PyObject*);

// The names the helpers module binds, for the reductions and the code objects.
inline constexpr const char* kRebuildClosure = "_rebuild_closure";
inline constexpr const char* kReachFunction = "_reach_function";

}  // namespace rt
