// Views of NumPy buffers for the kernels, and how kernels chunk their work.
#pragma once

#include "dorv/detail/numpy_types.hpp"
#include "kernels/gathered_rows.hpp"
#include "kernels/row_access.hpp"
#include "runtime/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dorv {

// Elements per GIL-free chunk of a kernel.
inline constexpr std::size_t kChunk = std::size_t{1} << 16;

// Rows of `width` elements per chunk: about kChunk elements, at least one row.
inline constexpr std::size_t rows_per_chunk(std::size_t width) {
    return width > 1 ? (kChunk / width > 0 ? kChunk / width : 1) : kChunk;
}

// Whether `x` is an ndarray itself, not a subclass (nor whatever
// numpy.ndarray has been rebound to since NumPy was first imported).
inline bool is_exact_ndarray(py::handle x) {
    PyTypeObject* type = numpy_types().ndarray;
    return type && Py_TYPE(x.ptr()) == type;
}

// The buffer of an exact ndarray (not a subclass), held while the view lives.
// `flags` asks for a contiguity and writability (PyBUF_*); strides and the
// format are always asked for. ok() is false, with no error set, when `x` is
// not an exact ndarray or cannot give its buffer so; the views below narrow
// it further. While ok(), the view is a record of held memory: once Python
// code has run (a signal handler, say), the runtime stops the call if the
// array, or an array whose memory it views, no longer has the data, shape and
// strides it had.
class ArrayView : public rt::HeldMemory {
public:
    ArrayView(py::handle np, py::handle x, int flags);
    ~ArrayView() override;
    ArrayView(const ArrayView&) = delete;
    ArrayView& operator=(const ArrayView&) = delete;

    bool ok() const { return ok_; }
    void* buf() const { return view_.buf; }
    const char* format() const { return view_.format; }
    std::size_t itemsize() const { return static_cast<std::size_t>(view_.itemsize); }
    int ndim() const { return view_.ndim; }
    std::size_t dim(int i) const { return static_cast<std::size_t>(view_.shape[i]); }
    std::ptrdiff_t stride(int i) const { return view_.strides[i]; }
    // Whether the data address and the stride of every dimension longer than
    // one are multiples of `alignment`.
    bool aligned(std::size_t alignment) const;
    bool still_held() const override;

protected:
    // Whether the format is one character of `codes`.
    bool format_in(const char* codes) const;
    // Whether the shape is `shape` and the items lie in C order without gaps
    // (the stride of a dimension of length one aside).
    bool c_block(std::initializer_list<Py_ssize_t> shape) const;

    Py_buffer view_{};
    bool ok_ = false;

private:
    bool held_ = false;
    // When the buffer was taken: the data address, dimension count,
    // dimensions and strides of the array and of each array whose memory
    // it views (a handler may resize any of them).
    std::vector<std::intptr_t> layout_;
};

// Native float64 items.
class Float64Buffer : public ArrayView {
public:
    Float64Buffer(py::handle np, py::handle x, int flags);
    double* data() const { return static_cast<double*>(buf()); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len) / sizeof(double); }
};

// Native intp items (np.intp, as argsort returns).
class IntpBuffer : public ArrayView {
public:
    IntpBuffer(py::handle np, py::handle x, int flags);
    Py_ssize_t* data() const { return static_cast<Py_ssize_t*>(buf()); }
};

// Items of any one-character format in native byte order, in any strides.
class StridedBuffer : public ArrayView {
public:
    StridedBuffer(py::handle np, py::handle x);
    // The element's struct character ('d', 'f', 'l', 'B', ...).
    char code() const { return view_.format[0]; }
    const char* data() const { return static_cast<const char*>(buf()); }
    // The data as n contiguous aligned intp positions, or null.
    const std::ptrdiff_t* positions(std::ptrdiff_t n) const;
};

// An aligned block of T (double or std::ptrdiff_t, NumPy's intp) of exactly
// this shape in C order; PyBUF_WRITABLE in `flags` asks for a writable one.
template <class T>
class Block : public ArrayView {
public:
    Block(py::handle np, py::handle x, std::initializer_list<Py_ssize_t> shape, int flags = 0);
    T* data() const { return static_cast<T*>(buf()); }
};

extern template class Block<double>;
extern template class Block<std::ptrdiff_t>;

// The slots of a writable one-dimensional C-contiguous object array.
class ObjectSlots : public ArrayView {
public:
    ObjectSlots(py::handle np, py::handle x);
    PyObject** data() const { return static_cast<PyObject**>(buf()); }
    Py_ssize_t size() const { return ok_ ? view_.shape[0] : 0; }
};

// The rows of a one- or two-dimensional array of plain fixed-size items
// (booleans, numbers, byte and unicode strings, in either byte order; nothing
// that holds Python objects), in whatever strides it has.
class ItemRowsView : public ArrayView {
public:
    ItemRowsView(py::handle np, py::handle x);
    kernels::ItemRows rows() const;
};

// The memory order of a new result.
enum class Order { C, F };

// The shape and strides of a two-dimensional block (the strides are only
// compared with each other, so any one unit does).
struct Layout {
    Py_ssize_t rows, cols;
    Py_ssize_t row_stride, col_stride;
};

// A 2-D array's own; anything else counts as one column.
Layout layout_of(py::handle a);

// What A[positions] gives for `rows` positions into a block `cols` wide: C order.
inline Layout gathered_layout(Py_ssize_t rows, Py_ssize_t cols) { return {rows, cols, cols, 1}; }

// The order np.concatenate gives blocks joined along the first axis, as NumPy
// orders the axes of several operands: only blocks of more than one row and
// column have a say; Fortran when one has its column stride the larger (in
// magnitude) and none has it the smaller or equal, else C.
Order concatenated_order(std::initializer_list<Layout> blocks);

// The order of np.vstack([A, A[drawn]]) for `n_drawn` drawn rows, reordered
// by a permutation when `reordered` (which, a gather, gives C order).
Order stacked_order(py::handle A, Py_ssize_t n_drawn, bool reordered);

// np.empty(shape, dtype=dtype, order="C" or "F").
py::object empty_array(py::handle np, py::handle shape, py::handle dtype, Order order);

// A new array (as np.empty makes it) written by a kernel: its one or two
// dimensions as rows of items, in whatever order it has. ok() holds when it
// has the shape and item size asked for.
class OutputView : public ArrayView {
public:
    OutputView(py::handle np, py::handle x, std::initializer_list<Py_ssize_t> shape,
               std::size_t itemsize);
    kernels::OutRows rows() const;
};

}  // namespace dorv
