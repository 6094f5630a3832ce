/*
 * Thin wrappers over C API calls that turn a null return or error code into py::error_already_set,
 * so callers see Python's own errors. The attribute helpers swallow only AttributeError, and the
 * index helpers map integers onto Py_ssize_t with NumPy's messages or nullopt.
 */
#include "runtime/pyutil.hpp"

#include "runtime/errors.hpp"

namespace rt {

bool has_attr(py::handle o, const char* name) { return has_attr(o, py::str(name)); }

bool has_attr(py::handle o, py::handle name) {
    PyObject* v = PyObject_GetAttr(o.ptr(), name.ptr());
    if (v) {
        Py_DECREF(v);
        return true;
    }
    // Any other exception from the lookup, such as a ValueError raised inside a property,
    // propagates rather than reading as a missing attribute.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

py::object get_attr(py::handle o, const char* name, py::handle default_value) {
    PyObject* v = PyObject_GetAttrString(o.ptr(), name);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // A null default_value gives a null object, which callers test directly instead of comparing
    // with None.
    return py::reinterpret_borrow<py::object>(default_value);
}

bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object steal(PyObject* o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

py::object compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

double to_double(py::handle x) {
    PyObject* f = PyNumber_Float(x.ptr());
    if (!f) throw py::error_already_set();
    double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return v;
}

py::object round_int(py::handle x) {
    py::object round = builtin("round");
    PyObject* r = PyObject_CallOneArg(round.ptr(), x.ptr());
    if (!r) throw py::error_already_set();
    // PyNumber_Long turns whatever round returns into an int; e.g. 2.5 rounds to 2 and the result
    // is an int.
    PyObject* i = PyNumber_Long(r);
    Py_DECREF(r);
    if (!i) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(i);
}

Py_ssize_t dimension(py::handle n) {
    py::object i = steal(PyNumber_Index(n.ptr()));
    int overflow = 0;
    // Outside the long long range this returns -1 with overflow set to +1 or -1 and no error, so
    // only -1 with an error set is a real failure; e.g. 2**70 gives overflow 1.
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The PY_SSIZE_T_MAX test matters only where Py_ssize_t is narrower than long long; a negative
    // value that overflows, such as -2**70, also takes this branch.
    if (overflow != 0 || v > PY_SSIZE_T_MAX)
        raise(PyExc_ValueError, "Maximum allowed dimension exceeded");
    if (v < 0) raise(PyExc_ValueError, "negative dimensions are not allowed");
    return static_cast<Py_ssize_t>(v);
}

std::optional<Py_ssize_t> size_of(py::handle n) {
    py::object i = steal(PyNumber_Index(n.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < 0 || v > PY_SSIZE_T_MAX) return std::nullopt;
    return static_cast<Py_ssize_t>(v);
}

py::object builtin(const char* name) {
    // Looks in the builtins of the running frame, or the interpreter's when none runs. The item is
    // borrowed from the dict, so it is kept as a new reference.
    PyObject* v = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (!v) raise(PyExc_NameError, "name '" + std::string(name) + "' is not defined");
    return py::reinterpret_borrow<py::object>(v);
}

std::string str(py::handle o) { return py::str(o).cast<std::string>(); }
std::string repr(py::handle o) { return py::repr(o).cast<std::string>(); }

}  // namespace rt
