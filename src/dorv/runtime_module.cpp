// dorv._runtime: importable helpers of the runtime layer (rebuilding pickled closures).
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv {

namespace {

py::object rebuild_closure(rt::Args& a) {
    return rt::rebuild_closure(a[0], a[1], a[2], a[3], a[4]);
}

}  // namespace

void runtime_body(py::module_ m) {
    m.attr("_rebuild_closure") = rt::function(
        m, "_rebuild_closure",
        {rt::arg("module"), rt::arg("qualname"), rt::arg("captured"), rt::arg("defaults"),
         rt::arg("kwdefaults")},
        rebuild_closure);
}

}  // namespace dorv
