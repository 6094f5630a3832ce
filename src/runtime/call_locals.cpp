/*
 * Adds one traceback entry for a failed C++ body. The entry uses an empty code object named after
 * the function, and a frame holding the function's globals and kept locals. If any step of
 * building it fails, the original error is restored unchanged.
 */
#include "runtime/call_locals.hpp"

#include <frameobject.h>

namespace rt {

void CallLocals::add_entry(py::error_already_set& e) {
    PyObject* file = PyDict_GetItemString(globals_.ptr(), "__file__");
    const char* filename = file && PyUnicode_Check(file) ? PyUnicode_AsUTF8(file) : nullptr;
    PyCodeObject* code = filename ? PyCode_NewEmpty(filename, name_, 1) : nullptr;
    PyFrameObject* frame =
        code ? PyFrame_New(PyThreadState_Get(), code, globals_.ptr(), locals_.ptr()) : nullptr;
    Py_XDECREF(code);
    if (!frame) PyErr_Clear();
    PyErr_Restore(e.type().inc_ref().ptr(), e.value().inc_ref().ptr(), e.trace().inc_ref().ptr());
    if (frame) {
        PyTraceBack_Here(frame);  // on failure the error set chains the original
        Py_DECREF(frame);
    }
}

}  // namespace rt
