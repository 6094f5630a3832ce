/*
 * Synthesises a function's __code__ by compiling Python source. The source is a def with the same
 * parameter list whose body imports the package's helper module and forwards every argument to the
 * implementation found by module and qualified name. The def's code object is then taken from the
 * compiled module and renamed to the function's name and qualified name.
 */
#include "runtime/code_object.hpp"

#include "runtime/importer.hpp"
#include "runtime/pickling.hpp"

#include <string>

namespace rt {

namespace {

// `def _(<parameters>):` and the call that passes each parameter on as the
// def line received it.
std::string def_and_call(FunctionObject* f, std::string& call) {
    // A bare "*" is written only when no *args precedes a keyword-only parameter. For example, (a,
    // *rest, b, **kw) gives "def _(a, *rest, b, **kw):" and the call "a, *rest, b=b, **kw".
    std::string def = "def _(";
    bool star = false;
    for (int i = 0; i < f->nparams; ++i) {
        std::string name = py::str(PyTuple_GET_ITEM(f->names, i));
        if (i) {
            def += ", ";
            call += ", ";
        }
        switch (f->kinds[i]) {
            case Kind::PosOrKw:
                def += name;
                call += name;
                break;
            case Kind::VarPos:
                def += "*" + name;
                call += "*" + name;
                star = true;
                break;
            case Kind::KwOnly:
                if (!star) {
                    def += "*, ";
                    star = true;
                }
                def += name;
                call += name + "=" + name;
                break;
            case Kind::VarKw:
                def += "**" + name;
                call += "**" + name;
                break;
        }
    }
    return def + "):\n";
}

}  // namespace

PyObject* build_code(FunctionObject* f) {
    // The body finds the implementation by name when it runs, as unpickling
    // by reference would: a rebuilt copy never runs as a no-op.
    std::string call;
    std::string src = def_and_call(f, call);
    std::string helpers = package().helpers;
    // Names are inserted through repr so that quotes in them stay valid Python literals.
    src += "    return __import__(" + std::string(py::repr(py::str(helpers))) + ", None, None, ('" +
           kReachFunction + "',))." + kReachFunction + "(" +
           std::string(py::repr(py::handle(f->module))) + ", " +
           std::string(py::repr(py::handle(f->qualname))) + ")(" + call + ")\n";
    py::object filename = py::str("<" + std::string(py::str(py::handle(f->module))) + ">");
    // The module's __file__, when present, replaces the "<module>" filename.
    if (PyObject* file = PyDict_GetItemString(f->globals, "__file__")) filename = py::str(file);
    py::object compile = py::module_::import("builtins").attr("compile");
    py::object module_code = compile(src, filename, "exec");
    py::object code;
    // The compiled source defines only the one function, so its code is the only code constant.
    for (py::handle c : py::tuple(module_code.attr("co_consts")))
        if (PyCode_Check(c.ptr())) code = py::reinterpret_borrow<py::object>(c);
    // The caller receives a new reference.
    return code
        .attr("replace")(py::arg("co_name") = py::handle(f->name),
                         py::arg("co_qualname") = py::handle(f->qualname))
        .release()
        .ptr();
}

}  // namespace rt
