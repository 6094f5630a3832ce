// Views of NumPy buffers for the kernels, and how kernels chunk their work.
#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>

namespace dorv {

// Elements per GIL-free chunk of a kernel.
inline constexpr std::size_t kChunk = std::size_t{1} << 16;

// Rows of `width` elements per chunk: about kChunk elements, at least one row.
inline constexpr std::size_t rows_per_chunk(std::size_t width) {
    return width > 1 ? (kChunk / width > 0 ? kChunk / width : 1) : kChunk;
}

// The buffer of an exact ndarray of native float64 with the requested
// contiguity (PyBUF_ANY_CONTIGUOUS or PyBUF_C_CONTIGUOUS, optionally
// PyBUF_WRITABLE; PyBUF_STRIDES for any layout); ok() is false for anything
// else, with no error set.
class Float64Buffer {
public:
    Float64Buffer(py::handle np, py::handle x, int flags);
    ~Float64Buffer();
    Float64Buffer(const Float64Buffer&) = delete;
    Float64Buffer& operator=(const Float64Buffer&) = delete;

    bool ok() const { return ok_; }
    double* data() const { return static_cast<double*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len / 8); }
    int ndim() const { return view_.ndim; }
    std::size_t dim(int i) const { return static_cast<std::size_t>(view_.shape[i]); }
    // Stride of axis i, in bytes.
    std::ptrdiff_t stride(int i) const { return view_.strides[i]; }

private:
    Py_buffer view_{};
    bool held_ = false;
    bool ok_ = false;
};

// The same for an exact ndarray of native intp (np.intp, as argsort returns).
class IntpBuffer {
public:
    IntpBuffer(py::handle np, py::handle x, int flags);
    ~IntpBuffer();
    IntpBuffer(const IntpBuffer&) = delete;
    IntpBuffer& operator=(const IntpBuffer&) = delete;

    bool ok() const { return ok_; }
    Py_ssize_t* data() const { return static_cast<Py_ssize_t*>(view_.buf); }
    int ndim() const { return view_.ndim; }
    std::size_t dim(int i) const { return static_cast<std::size_t>(view_.shape[i]); }

private:
    Py_buffer view_{};
    bool held_ = false;
    bool ok_ = false;
};

}  // namespace dorv

namespace dorv {

// The buffer of an exact ndarray of any element type in native byte order,
// with its shape and strides (bytes); ok() is false for anything else, with no
// error set. format() is the element's struct character ('d', 'f', 'l', 'B', ...).
class StridedBuffer {
public:
    StridedBuffer(py::handle np, py::handle x);
    ~StridedBuffer();
    StridedBuffer(const StridedBuffer&) = delete;
    StridedBuffer& operator=(const StridedBuffer&) = delete;

    bool ok() const { return ok_; }
    char format() const { return view_.format[0]; }
    std::size_t itemsize() const { return static_cast<std::size_t>(view_.itemsize); }
    const char* data() const { return static_cast<const char*>(view_.buf); }
    int ndim() const { return view_.ndim; }
    std::ptrdiff_t dim(int i) const { return view_.shape[i]; }
    std::ptrdiff_t stride(int i) const { return view_.strides[i]; }
    // The data as n contiguous intp positions, or null.
    const std::ptrdiff_t* positions(std::ptrdiff_t n) const;

private:
    Py_buffer view_{};
    bool held_ = false;
    bool ok_ = false;
};

}  // namespace dorv
