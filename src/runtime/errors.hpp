// Exceptions and warnings with Python's semantics.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace rt {

// Sets the Python error for the C++ exception being handled (call inside
// `catch (...)`); rethrows the forced unwind that ends a thread.
void translate_current_exception();

// Raises `type(message)`.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// While alive, `caught` is the exception being handled, as inside an
// `except` block: anything raised meanwhile gets it as __context__.
class Handling {
public:
    explicit Handling(const py::error_already_set& caught);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* previous_;
};

// `try: body() except Exception as e: raise type(prefix + str(e))`: the new
// exception is raised while `e` is handled, so `e` is its context (no cause).
// Returns what `body` returns.
template <class Body>
auto reraise_as(PyObject* type, const std::string& prefix, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        translate_current_exception();
        py::error_already_set e;
        if (!e.matches(PyExc_Exception)) throw e;
        Handling handling(e);
        raise(type, prefix + py::str(e.value()).cast<std::string>());
    }
}

// warnings.warn(message, category, stacklevel); stacklevel 1 names the Python caller.
void warn(py::handle category, const std::string& message, int stacklevel = 1);

}  // namespace rt
