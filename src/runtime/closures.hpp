// Nested functions with captured objects.
#pragma once

#include "runtime/function_object.hpp"

namespace rt {

// Rebuilds a pickled closure (the target of its __reduce__).
py::object rebuild_closure(py::handle module_name, py::handle qualname, py::handle captured,
                           py::handle defaults, py::handle kwdefaults);

}  // namespace rt
