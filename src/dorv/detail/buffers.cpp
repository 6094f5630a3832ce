#include "dorv/detail/buffers.hpp"

#include <cstring>

namespace dorv {

namespace {

// The buffer of an exact ndarray; false, with no error set, for anything else.
bool acquire(py::handle np, py::handle x, int flags, Py_buffer& view) {
    if (Py_TYPE(x.ptr()) != reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr())) return false;
    if (PyObject_GetBuffer(x.ptr(), &view, flags | PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool format_is(const Py_buffer& view, std::size_t itemsize, const char* formats) {
    return static_cast<std::size_t>(view.itemsize) == itemsize && view.format && view.format[0] &&
           !view.format[1] && std::strchr(formats, view.format[0]);
}

}  // namespace

Float64Buffer::Float64Buffer(py::handle np, py::handle x, int flags) {
    held_ = acquire(np, x, flags, view_);
    ok_ = held_ && format_is(view_, sizeof(double), "d");
}

Float64Buffer::~Float64Buffer() {
    if (held_) PyBuffer_Release(&view_);
}

IntpBuffer::IntpBuffer(py::handle np, py::handle x, int flags) {
    held_ = acquire(np, x, flags, view_);
    ok_ = held_ && format_is(view_, sizeof(Py_ssize_t), sizeof(Py_ssize_t) == sizeof(long) ? "lq" : "q");
}

IntpBuffer::~IntpBuffer() {
    if (held_) PyBuffer_Release(&view_);
}

}  // namespace dorv
