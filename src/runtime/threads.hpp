// Serving the interpreter from long loops.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace py = pybind11;

namespace rt {

// For loops that hold the GIL: every `every` ticks, calls a Python no-op so
// that signal handlers, pending calls, GIL requests of other threads and
// asynchronous exceptions are served; their exceptions propagate.
class Ticker {
public:
    explicit Ticker(unsigned every = 256);
    void tick() {
        if (++count_ == every_) {
            count_ = 0;
            serve();
        }
    }
    void serve();

private:
    py::object noop_;
    unsigned every_;
    unsigned count_ = 0;
};

// Runs `body(begin, end)` over [0, n) in chunks with the GIL released,
// checking for signals between chunks.
template <class Body>
void run_chunked(std::size_t n, std::size_t chunk, Body&& body) {
    for (std::size_t begin = 0; begin < n; begin += chunk) {
        std::size_t end = begin + chunk < n ? begin + chunk : n;
        {
            py::gil_scoped_release release;
            body(begin, end);
        }
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
    }
}

}  // namespace rt
