// The synthesised __code__ of a function.
#pragma once

#include "runtime/function_object.hpp"

namespace rt {

// A new code object with the function's parameters, name, qualified name and
// its module's file. The function never runs it; a Python function rebuilt
// from it (as cloudpickle does when it copies a function by value) calls the
// implementation that the module and qualified name lead to.
PyObject* build_code(FunctionObject* f);

}  // namespace rt
