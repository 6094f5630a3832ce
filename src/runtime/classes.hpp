// Classes built the way a `class` statement builds them.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace py = pybind11;

namespace rt {

using Members = std::vector<std::pair<const char*, py::object>>;

// Derives the metaclass from `bases`, fills the namespace with __module__,
// __qualname__ and `members` in order (no __doc__), creates the class and
// records it as the owner of its methods (for super()). Binds nothing.
py::object make_class(py::handle module, const char* qualname, py::tuple bases, Members members);

}  // namespace rt
