// Binding the arguments of a call to a function's parameters.
#pragma once

#include "runtime/function_object.hpp"

namespace rt {

// Fills `slots` (one owned reference per parameter) from a vectorcall, with
// CPython's own TypeError texts; false with the error set on failure.
bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t n, PyObject* kwnames,
          PyObject** slots);

}  // namespace rt
