// dorv._runtime: the runtime's importable helpers (what pickles of functions
// refer to), and a closure for the tests of the closure kind.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv {

namespace {

// scaled(x, *, offset): x * factor + offset, `factor` captured.
py::object scaled(rt::Args& a) {
    py::object product = rt::steal(PyNumber_Multiply(a[0].ptr(), a.captured(0).ptr()));
    return rt::steal(PyNumber_Add(product.ptr(), a[1].ptr()));
}

const rt::ClosureDef kScaled{"dorv._runtime",
                             "_closure_example.<locals>.scaled",
                             {{"x", rt::Kind::PosOrKw}, {"offset", rt::Kind::KwOnly}},
                             scaled};

py::object closure_example(rt::Args& a) { return rt::closure(kScaled, py::make_tuple(a[0])); }

}  // namespace

void runtime_body(py::module_ m) {
    rt::bind_helpers(m);
    m.attr("_closure_example") =
        rt::function(m, "_closure_example", {rt::arg("factor")}, closure_example);
}

}  // namespace dorv
