#include "dorv/detail/buffers.hpp"

#include <cstdint>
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

namespace dorv {

StridedBuffer::StridedBuffer(py::handle np, py::handle x) {
    if (Py_TYPE(x.ptr()) != reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr())) return;
    if (PyObject_GetBuffer(x.ptr(), &view_, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return;
    }
    held_ = true;
    ok_ = view_.format && view_.format[0] != '\0' && view_.format[1] == '\0';
}

StridedBuffer::~StridedBuffer() {
    if (held_) PyBuffer_Release(&view_);
}

const std::ptrdiff_t* StridedBuffer::positions(std::ptrdiff_t n) const {
    if (!ok_ || ndim() != 1 || dim(0) != n || itemsize() != sizeof(std::ptrdiff_t)) return nullptr;
    if (format() != 'l' && format() != 'q') return nullptr;
    if (n > 1 && stride(0) != static_cast<std::ptrdiff_t>(sizeof(std::ptrdiff_t))) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(view_.buf) % alignof(std::ptrdiff_t) != 0) return nullptr;
    return static_cast<const std::ptrdiff_t*>(view_.buf);
}

}  // namespace dorv
