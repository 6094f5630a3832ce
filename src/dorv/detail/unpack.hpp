// `a, b, ... = value` with Python's unpacking errors.
#pragma once

#include "runtime/runtime.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace dorv {

template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::array<py::object, N> out;
    if (PyTuple_CheckExact(value.ptr()) && PyTuple_GET_SIZE(value.ptr()) == N) {
        for (std::size_t i = 0; i < N; ++i)
            out[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(value.ptr(), i));
        return out;
    }
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            rt::raise(PyExc_TypeError, "cannot unpack non-iterable " +
                                           std::string(Py_TYPE(value.ptr())->tp_name) + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            rt::raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(N) +
                                            ", got " + std::to_string(i) + ")");
        }
        out[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        rt::raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(N) + ")");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
}

}  // namespace dorv
