/*
 * Maps C++ exceptions onto Python errors, raises and warns with Python's semantics, and scopes the
 * handled exception.
 */
#include "runtime/errors.hpp"

#include <cxxabi.h>

#include <new>
#include <stdexcept>

namespace rt {

// Rethrows to dispatch on type. Python errors are restored, pybind11 builtin exceptions set their
// own type, bad_alloc becomes MemoryError, length_error becomes ValueError, other std exceptions
// become RuntimeError, and anything else becomes SystemError.
void translate_current_exception() {
    try {
        throw;
    }
#if defined(__GLIBCXX__)
    catch (const abi::__forced_unwind&) {
        throw;  // a thread being ended must unwind on
    }
#endif
    catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Saves the previously handled exception, a new reference, so that the destructor can put it back
// and then release it.
Handling::Handling(const py::error_already_set& caught) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(caught.value().ptr());
}

Handling::~Handling() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

void warn(py::handle category, const std::string& message, int stacklevel) {
    py::module_::import("warnings")
        .attr("warn")(message, category, py::arg("stacklevel") = stacklevel);
}

}  // namespace rt
