// `except Exception as e: raise Type(f"{prefix}{e}")`: the new exception is
// raised while `e` is being handled, so `e` becomes its context, not its cause.
#pragma once

#include "runtime/runtime.hpp"

#include <string>

namespace dorv::ensemble {

template <class Body>
void reraise_as(PyObject* type, const char* prefix, Body&& body) {
    try {
        body();
    } catch (...) {
        rt::translate_current_exception();
        py::error_already_set e;
        if (!e.matches(PyExc_Exception)) throw e;
        rt::Handling handling(e);
        rt::raise(type, prefix + rt::str(e.value()));
    }
}

}  // namespace dorv::ensemble
