/*
 * Builds an inspect.Signature from a FunctionObject by walking its first nparams names and kinds.
 * It attaches positional defaults, keyword-only defaults and annotations, and returns a new
 * reference.
 */
#include "runtime/signature.hpp"

namespace rt {

PyObject* build_signature(FunctionObject* f) {
    py::module_ inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::object empty = Parameter.attr("empty");
    py::dict annotations =
        f->annotations ? py::reinterpret_borrow<py::dict>(f->annotations) : py::dict();
    Py_ssize_t defcount = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    // Positional defaults cover the last parameters before argcount: with argcount 3 and one
    // default, index 2 takes defaults[0] and indices 0 and 1 stay required.
    Py_ssize_t first_default = f->argcount - defcount;
    py::list params;
    for (int i = 0; i < f->nparams; ++i) {
        py::handle name = PyTuple_GET_ITEM(f->names, i);
        const char* kind = "POSITIONAL_OR_KEYWORD";
        py::object def = empty;
        switch (f->kinds[i]) {
            case Kind::PosOrKw:
                if (i >= first_default)
                    def = py::reinterpret_borrow<py::object>(
                        PyTuple_GET_ITEM(f->defaults, i - first_default));
                break;
            case Kind::VarPos:
                kind = "VAR_POSITIONAL";
                break;
            case Kind::KwOnly:
                kind = "KEYWORD_ONLY";
                // A keyword-only parameter with no key in kwdefaults keeps Parameter.empty and so
                // is required.
                if (f->kwdefaults && PyDict_Contains(f->kwdefaults, name.ptr()) == 1)
                    def = py::reinterpret_borrow<py::object>(
                        PyDict_GetItem(f->kwdefaults, name.ptr()));
                break;
            case Kind::VarKw:
                kind = "VAR_KEYWORD";
                break;
        }
        py::object annot = annotations.contains(name) ? py::object(annotations[name]) : empty;
        params.append(Parameter(name, Parameter.attr(kind), py::arg("default") = def,
                                py::arg("annotation") = annot));
    }
    // The return annotation sits under the key "return" in the same dict as the parameter
    // annotations.
    py::object ret = annotations.contains("return") ? py::object(annotations["return"]) : empty;
    return inspect.attr("Signature")(params, py::arg("return_annotation") = ret).release().ptr();
}

}  // namespace rt
