// Tuple unpacking (`a, b, c = value`) with Python's errors.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>

namespace py = pybind11;

namespace rt {

// Fills out[0..n) with the n items of `value`.
void unpack_into(py::handle value, py::object* out, std::size_t n);

template <std::size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::array<py::object, N> out;
    unpack_into(value, out.data(), N);
    return out;
}

}  // namespace rt
