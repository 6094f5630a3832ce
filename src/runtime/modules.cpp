/*
 * Implements import statements for module bodies: import_level resolves a name, possibly relative,
 * against the importing module's globals, and take fetches each name from the result as
 * IMPORT_FROM would. import_from, import_from_as and gather_package chain the two and bind the
 * results on the module, and import errors surface as py::error_already_set.
 */
#include "runtime/modules.hpp"

#include "runtime/pyutil.hpp"

#include <string>

namespace rt {

namespace {

// Passing the module's dict as globals lets a level above 0 resolve against its __package__ or
// __name__. With a non-empty fromlist, the call returns the named module itself rather than its
// top-level package.
py::object import_level(py::module_ m, const char* name, py::handle fromlist, int level) {
    PyObject* globals = PyModule_GetDict(m.ptr());
    py::str pyname(name);
    PyObject* r =
        PyImport_ImportModuleLevelObject(pyname.ptr(), globals, nullptr, fromlist.ptr(), level);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// What the IMPORT_FROM opcode does, with its messages.
py::object take(py::handle from, const char* attr) {
    PyObject* v = PyObject_GetAttrString(from.ptr(), attr);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::object pkgname = py::getattr(from, "__name__", py::none());
    if (py::isinstance<py::str>(pkgname)) {
        py::str full = py::str("{}.{}").format(pkgname, attr);
        // A submodule already in sys.modules but not yet bound on its package, as during a
        // circular import, is found here; null without an error set just means it is absent.
        PyObject* sub = PyImport_GetModule(full.ptr());
        if (sub) return py::reinterpret_steal<py::object>(sub);
        if (PyErr_Occurred()) throw py::error_already_set();
    } else {
        pkgname = py::str("<unknown module name>");
    }
    py::object file = py::getattr(from, "__file__", py::none());
    std::string where = file.is_none() ? "unknown location" : std::string(py::str(file));
    std::string msg = "cannot import name '" + std::string(attr) + "' from '" +
                      std::string(py::str(pkgname)) + "' (" + where + ")";
    py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(
        msg, py::arg("name") = pkgname, py::arg("path") = file);
    PyErr_SetObject(PyExc_ImportError, err.ptr());
    throw py::error_already_set();
}

}  // namespace

void import_as(py::module_ m, const char* name, const char* asname) {
    PyObject* r = PyImport_ImportModule(name);
    if (!r) throw py::error_already_set();
    m.attr(asname) = py::reinterpret_steal<py::object>(r);
}

void import_from(py::module_ m, const char* name, std::initializer_list<const char*> names,
                 int level) {
    py::list fromlist;
    for (const char* n : names) fromlist.append(n);
    // The names go in as fromlist so the import system imports any of them that are submodules of
    // a package before take looks them up.
    py::object from = import_level(m, name, fromlist, level);
    for (const char* n : names) m.attr(n) = take(from, n);
}

void import_from_as(py::module_ m, const char* name, const char* attr, const char* asname,
                    int level) {
    py::list fromlist;
    fromlist.append(attr);
    py::object from = import_level(m, name, fromlist, level);
    m.attr(asname) = take(from, attr);
}

void gather_package(py::module_ m, std::initializer_list<PackageStep> steps,
                    std::initializer_list<const char*> all) {
    // Level 1 makes each step relative to m's package, so a step {"core", {"f"}} acts as `from
    // .core import f`.
    for (const PackageStep& step : steps) import_from(m, step.module, step.names, 1);
    py::list names;
    for (const char* name : all) names.append(name);
    m.attr("__all__") = names;
}

}  // namespace rt
