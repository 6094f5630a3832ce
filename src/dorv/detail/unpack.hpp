// `a, b, ... = value` with Python's unpacking errors.
#pragma once

#include "runtime/runtime.hpp"

#include <array>
#include <cstddef>

namespace dorv {

// Fills out[0..n) from the items of `value`.
void unpack_into(py::handle value, py::object* out, std::size_t n);

template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::array<py::object, N> out;
    unpack_into(value, out.data(), N);
    return out;
}

}  // namespace dorv
