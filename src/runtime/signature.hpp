// The inspect.Signature of a function.
#pragma once

#include "runtime/function_object.hpp"

namespace rt {

// A new inspect.Signature from the parameters, defaults and annotations.
PyObject* build_signature(FunctionObject* f);

}  // namespace rt
