/*
 * Fills a fixed number of objects from a value as Python's `a, b = value` does, with Python's
 * unpacking errors.
 */
#include "dorv/detail/unpack.hpp"

#include <string>

namespace dorv {

void unpack_into(py::handle value, py::object* out, std::size_t n) {
    const auto count = static_cast<Py_ssize_t>(n);
    // Exact tuples of the right length are read directly; a tuple of another length is iterated so
    // that its error matches Python's.
    if (PyTuple_CheckExact(value.ptr()) && PyTuple_GET_SIZE(value.ptr()) == count) {
        for (Py_ssize_t i = 0; i < count; ++i)
            out[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(value.ptr(), i));
        return;
    }
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        // Only a TypeError becomes Python's unpacking message; other errors pass through
        // unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            rt::raise(PyExc_TypeError, "cannot unpack non-iterable " +
                                           std::string(Py_TYPE(value.ptr())->tp_name) + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            rt::raise(PyExc_ValueError, "not enough values to unpack (expected " +
                                            std::to_string(n) + ", got " + std::to_string(i) + ")");
        }
        out[i] = py::reinterpret_steal<py::object>(item);
    }
    // One more item is asked for to detect a surplus: n=2 over [1, 2, 3] gets 3 here and raises.
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        rt::raise(PyExc_ValueError,
                  "too many values to unpack (expected " + std::to_string(n) + ")");
    }
    // A failing iterator raises here.
    if (PyErr_Occurred()) throw py::error_already_set();
}

}  // namespace dorv
