// Python objects of a C++ body that live on with the traceback of its error.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace py = pybind11;

namespace rt {

// The locals of a call that holds a Python object per row (keys, row lists):
// when a Python error leaves run(), a traceback entry for the call is added
// whose frame holds them, so that they live as long as the traceback, as a
// Python frame's locals do. Otherwise unwinding releases them before the
// caller sees the error: a million keys take a few hundred milliseconds, all
// spent between a Ctrl-C and its KeyboardInterrupt.
class CallLocals {
public:
    // `globals`: the function's module namespace (its __file__ names the
    // entry's file); `name`: the function's name.
    CallLocals(py::dict globals, const char* name) : globals_(std::move(globals)), name_(name) {}

    // locals[name] = value: kept by the entry if the call fails.
    void keep(const char* name, py::handle value) { locals_[name] = value; }

    template <class Body>
    auto run(Body&& body) -> decltype(body()) {
        try {
            return body();
        } catch (py::error_already_set& e) {
            add_entry(e);
            throw py::error_already_set();
        }
    }

private:
    // Restores e with the entry added to its traceback (e alone when the entry
    // cannot be made).
    void add_entry(py::error_already_set& e);

    py::dict globals_;
    const char* name_;
    py::dict locals_;
};

}  // namespace rt
