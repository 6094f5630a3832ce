/*
 * Unpacks value into exactly n objects. An exact tuple of length n has its items borrowed
 * directly, and anything else is iterated, with Python's TypeError and ValueError messages for a
 * wrong type or count.
 */
#include "runtime/unpack.hpp"

#include "runtime/errors.hpp"

#include <string>

namespace rt {

void unpack_into(py::handle value, py::object* out, std::size_t n) {
    const auto expected = std::to_string(n);
    // Tuple subclasses take the iterator path, so an overriding __iter__ is honoured.
    if (PyTuple_CheckExact(value.ptr()) &&
        static_cast<std::size_t>(PyTuple_GET_SIZE(value.ptr())) == n) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = py::reinterpret_borrow<py::object>(
                PyTuple_GET_ITEM(value.ptr(), static_cast<Py_ssize_t>(i)));
        return;
    }
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise(PyExc_TypeError, "cannot unpack non-iterable " +
                                       std::string(Py_TYPE(value.ptr())->tp_name) + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            // For example, [1] unpacked into 2 raises "not enough values to unpack (expected 2,
            // got 1)", and out keeps the items already filled.
            raise(PyExc_ValueError, "not enough values to unpack (expected " + expected + ", got " +
                                        std::to_string(i) + ")");
        }
        out[i] = py::reinterpret_steal<py::object>(item);
    }
    // Only one item beyond n is pulled to detect extras, so an endless iterator still ends.
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        raise(PyExc_ValueError, "too many values to unpack (expected " + expected + ")");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
}

}  // namespace rt
