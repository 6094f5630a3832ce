// dorv: the root package.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv {

void root_body(py::module_ m) { rt::import_from(m, "_version", {"__version__"}, 1); }

}  // namespace dorv
