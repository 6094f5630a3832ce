// Serving the interpreter from long loops.
#pragma once

#include "runtime/held_memory.hpp"

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>

namespace py = pybind11;

namespace rt {

// Serves the interpreter as the return of a call to Python code does: calls
// the Python no-op, whose eval-breaker check runs pending signal handlers and
// calls, hands the GIL over when asked and raises asynchronous exceptions;
// their exceptions propagate. For bodies that run long NumPy calls back to
// back: after each call on a whole input, where Python would check. Then
// check_held(): a handler may have resized an array whose memory is read.
void serve();

// `result` after serve(): `py::object y = rt::served(np.attr("log1p")(x));`.
// When a handler raises, the result is dropped, as Python drops it.
inline py::object served(py::object result) {
    serve();
    return result;
}

// For loops that hold the GIL: every `every` ticks, calls a Python no-op so
// that signal handlers, pending calls, GIL requests of other threads and
// asynchronous exceptions are served; their exceptions propagate, then
// check_held().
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

// How long a GIL-free kernel works before it takes the GIL back to serve
// signals. Each take can wait a whole switch interval while another thread
// runs Python, so it follows this clock, never the chunk.
inline constexpr std::chrono::milliseconds kServeInterval{20};

// Runs `body(begin, end)` over [0, n) in chunks of `chunk` with the GIL
// released once for the whole stretch; the GIL is taken back to check for
// signals every kServeInterval and at the end. The memory held for it is
// checked before the first stretch (Python code may have run since it was
// taken) and after each check for signals (a handler may resize an input).
template <class Body>
void run_chunked(std::size_t n, std::size_t chunk, Body&& body) {
    if (chunk == 0) chunk = 1;
    check_held();
    std::size_t begin = 0;
    while (begin < n) {
        {
            py::gil_scoped_release release;
            const auto until = std::chrono::steady_clock::now() + kServeInterval;
            do {
                const std::size_t end = chunk < n - begin ? begin + chunk : n;
                body(begin, end);
                begin = end;
            } while (begin < n && std::chrono::steady_clock::now() < until);
        }
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        check_held();
    }
}

}  // namespace rt
