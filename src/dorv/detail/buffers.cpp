#include "dorv/detail/buffers.hpp"

#include <cstring>

namespace dorv {

Float64Buffer::Float64Buffer(py::handle np, py::handle x, int flags) {
    if (Py_TYPE(x.ptr()) != reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr())) return;
    if (PyObject_GetBuffer(x.ptr(), &view_, flags | PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
        PyErr_Clear();
        return;
    }
    held_ = true;
    ok_ = view_.itemsize == 8 && view_.format && std::strcmp(view_.format, "d") == 0;
}

Float64Buffer::~Float64Buffer() {
    if (held_) PyBuffer_Release(&view_);
}

}  // namespace dorv
