// Memory that a call reads through pointers taken from Python objects.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rt {

// A record of memory that an object held when a call took a pointer, a
// length or strides from it. The live records of a thread are linked while
// they exist; each point where Python code may run inside a call (serve(),
// the Ticker, run_chunked before its first stretch and after each signal
// check) then calls check_held(), so that a signal handler that resizes or
// reallocates an input stops the call before anything more is read.
class HeldMemory {
public:
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;

    // Whether the object still holds the memory recorded; reads nothing the
    // object may have freed and runs no Python code.
    virtual bool still_held() const = 0;

protected:
    HeldMemory() = default;
    // Unlinks; touches no C API (a forced unwind may pass).
    virtual ~HeldMemory() { unlink(); }
    // Links the record into this thread's list (once).
    void link();

private:
    void unlink() noexcept;

    friend void check_held();
    HeldMemory* prev_ = nullptr;
    HeldMemory* next_ = nullptr;
    bool linked_ = false;
};

// Raises RuntimeError when a live record of this thread no longer holds its
// memory: nothing may be read through it any more.
void check_held();

}  // namespace rt
