/*
 * Looks up NumPy's core types and a few ufuncs once per interpreter and keeps them as a tuple in
 * the interpreter state dict under kKey, so a reload of the package reuses the same objects. Each
 * entry must be a static type or a numpy.ufunc of the expected name; anything else is stored as
 * None, which the accessors turn into null. import_numpy binds numpy as np on the module and fills
 * the tuple, and numpy_types reads it back, building it first if needed.
 */
#include "dorv/detail/numpy_types.hpp"

#include <cstring>

namespace dorv {

namespace {

// Key of the held types in the interpreter's state dict, which outlives a
// reload of the package.
constexpr const char* kKey = "dorv.numpy_types";

PyObject* state_dict() {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!state) rt::raise(PyExc_RuntimeError, "no interpreter state dict");
    return state;
}

// `module.name` if it is the static type named `tp_name`, else None.
py::object static_type(const char* module, const char* name, const char* tp_name) {
    py::object t = py::module_::import(module).attr(name);
    if (!PyType_Check(t.ptr())) return py::none();
    auto* type = reinterpret_cast<PyTypeObject*>(t.ptr());
    // A heap type or another tp_name means the attribute no longer names NumPy's built-in type, so
    // None is kept.
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) || std::strcmp(type->tp_name, tp_name) != 0)
        return py::none();
    return t;
}

// numpy.<name> if it is one of NumPy's ufuncs named so, else None.
py::object own_ufunc(const char* name) {
    py::object f = py::module_::import("numpy").attr(name);
    PyTypeObject* type = Py_TYPE(f.ptr());
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
        std::strcmp(type->tp_name, "numpy.ufunc") != 0 ||
        !rt::is_eq(f.attr("__name__"), py::str(name)))
        return py::none();
    return f;
}

PyObject* held() {
    PyObject* types = PyDict_GetItemString(state_dict(), kKey);
    if (types) return types;
    py::object ndarray = static_type("numpy", "ndarray", "numpy.ndarray");
    py::object generic = static_type("numpy", "generic", "numpy.generic");
    py::object float64 = static_type("numpy", "float64", "numpy.float64");
    py::object random_state =
        static_type("numpy.random.mtrand", "RandomState", "numpy.random.mtrand.RandomState");
    py::object log10 = own_ufunc("log10");
    py::object log1p = own_ufunc("log1p");
    py::object log = own_ufunc("log");
    py::object exp = own_ufunc("exp");
    py::object expm1 = own_ufunc("expm1");
    py::object power = own_ufunc("power");
    // numpy_types reads this tuple by index 0 to 9, so the order here must match.
    py::tuple fresh = py::make_tuple(ndarray, generic, float64, random_state, log10, log1p, log,
                                     exp, expm1, power);
    if (PyDict_SetItemString(state_dict(), kKey, fresh.ptr()) < 0) throw py::error_already_set();
    // Returns the dict's borrowed reference, which stays valid after fresh goes out of scope
    // because the dict holds the tuple.
    return PyDict_GetItemString(state_dict(), kKey);
}

PyObject* item(PyObject* held, Py_ssize_t i) {
    PyObject* o = PyTuple_GET_ITEM(held, i);
    return o == Py_None ? nullptr : o;
}

PyTypeObject* type_at(PyObject* held, Py_ssize_t i) {
    return reinterpret_cast<PyTypeObject*>(item(held, i));
}

}  // namespace

void import_numpy(py::module_ m) {
    rt::import_as(m, "numpy", "np");
    held();
}

NumpyTypes numpy_types() {
    PyObject* types = held();
    return {type_at(types, 0), type_at(types, 1), type_at(types, 2), type_at(types, 3),
            item(types, 4),    item(types, 5),    item(types, 6),    item(types, 7),
            item(types, 8),    item(types, 9)};
}

}  // namespace dorv
