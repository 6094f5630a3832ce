/*
 * Takes and checks the buffers of exact NumPy arrays for the kernels, and picks the memory order
 * of new results. ArrayView's constructor asks for a strided, formatted buffer. It records the
 * data address, dimensions and strides of the array and of each ndarray down its base chain, and
 * still_held walks the same chain again and compares it field by field. Each derived view runs the
 * base constructor first, then narrows ok_ with item size, format, alignment and shape checks.
 * layout_of, concatenated_order and stacked_order predict np.concatenate's order, and empty_array
 * allocates in it.
 */
#include "dorv/detail/buffers.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dorv {

namespace {

// Format characters a buffer of T may report; only double and std::ptrdiff_t have definitions.
template <class T>
constexpr const char* codes_of();
template <>
constexpr const char* codes_of<double>() {
    return "d";
}
template <>
constexpr const char* codes_of<std::ptrdiff_t>() {
    // 'l' is accepted beside 'q' only when long has ptrdiff_t's width, since it then names an item
    // of the same size.
    return sizeof(std::ptrdiff_t) == sizeof(long) ? "lq" : "q";
}

// A struct-module format of one plain item: an optional byte order, an
// optional count (of string characters), then a number, boolean or string code.
bool plain_item_format(const char* f) {
    if (!f) return false;
    // At most one byte-order prefix is skipped; for "<2s", '<' and "2" are skipped, 's' is found
    // and the string then ends.
    if (*f && std::strchr("@=<>!", *f)) ++f;
    while (*f >= '0' && *f <= '9') ++f;
    const bool complex = *f == 'Z';  // a float code follows
    if (complex) ++f;
    // After 'Z' only a float code may follow, so "Zd" passes and "Zi" fails.
    if (!*f || !std::strchr(complex ? "efdg" : "?bBhHiIlLqQnNefdgsw", *f)) return false;
    // Exactly one code: any trailing character, as in "dd", rejects the format.
    return f[1] == '\0';
}

}  // namespace

ArrayView::ArrayView(py::handle np, py::handle x, int flags) {
    // A non-ndarray or a subclass leaves ok_ and held_ false with no Python error set.
    if (!is_exact_ndarray(x)) return;
    if (PyObject_GetBuffer(x.ptr(), &view_, flags | PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
        PyErr_Clear();  // a dtype without a buffer form, or not of the contiguity asked for
        return;
    }
    // held_ makes the destructor release the buffer once, and only when it was taken.
    held_ = ok_ = true;
    PyTypeObject* ndarray = Py_TYPE(x.ptr());  // NumPy's own ndarray
    // The walk follows base only while it is an ndarray of this exact type, so a bytes base or
    // another exporter ends it.
    for (PyObject* o = x.ptr(); o && PyObject_TypeCheck(o, ndarray);) {
        const auto* a = py::detail::array_proxy(o);
        // Per array: data, nd, nd dimensions, nd strides; a 3x4 view of a 1-D base of 12 records
        // [data, 2, 3, 4, s0, s1, data, 1, 12, s].
        layout_.push_back(reinterpret_cast<std::intptr_t>(a->data));
        layout_.push_back(a->nd);
        layout_.insert(layout_.end(), a->dimensions, a->dimensions + a->nd);
        layout_.insert(layout_.end(), a->strides, a->strides + a->nd);
        o = a->base;
    }
    link();
}

ArrayView::~ArrayView() {
    if (held_) PyBuffer_Release(&view_);
}

bool ArrayView::still_held() const {
    if (!ok_) return true;  // nothing is read through it
    // The buffer holds a reference to the array, and each array to the one
    // whose memory it views: their own fields say where their data lie now.
    PyTypeObject* ndarray = Py_TYPE(view_.obj);  // the viewed array's: NumPy's own ndarray
    std::size_t i = 0;
    const std::size_t size = layout_.size();
    for (PyObject* o = view_.obj; o && PyObject_TypeCheck(o, ndarray);) {
        const auto* a = py::detail::array_proxy(o);
        const auto nd = static_cast<std::size_t>(a->nd);
        // Room for this array's 2 + 2*nd entries is checked before any compare, so a chain now
        // longer than recorded fails without reading past the end.
        if (size - i < 2 + 2 * nd || layout_[i] != reinterpret_cast<std::intptr_t>(a->data) ||
            layout_[i + 1] != a->nd)
            return false;
        i += 2;
        for (std::size_t d = 0; d < nd; ++d)
            if (layout_[i + d] != a->dimensions[d] || layout_[i + nd + d] != a->strides[d])
                return false;
        i += 2 * nd;
        o = a->base;
    }
    // A chain now shorter than recorded leaves entries unread and fails.
    return i == size;
}

bool ArrayView::format_in(const char* codes) const {
    // Only one-character formats match: "d" passes format_in("d"), while "<d" or "dd" does not.
    return view_.format && view_.format[0] != '\0' && view_.format[1] == '\0' &&
           std::strchr(codes, view_.format[0]) != nullptr;
}

bool ArrayView::aligned(std::size_t alignment) const {
    if (reinterpret_cast<std::uintptr_t>(view_.buf) % alignment != 0) return false;
    // A dimension of length 0 or 1 never steps, so its stride need not be a multiple.
    for (int d = 0; d < view_.ndim; ++d)
        if (view_.shape[d] > 1 && view_.strides[d] % static_cast<std::ptrdiff_t>(alignment) != 0)
            return false;
    return true;
}

bool ArrayView::c_block(std::initializer_list<Py_ssize_t> shape) const {
    if (view_.ndim != static_cast<int>(shape.size())) return false;
    Py_ssize_t expected = view_.itemsize;
    // Walks from the last dimension, with expected the stride C order needs: for doubles of shape
    // (3, 4), dimension 1 needs stride 8, then dimension 0 needs 32.
    for (int d = view_.ndim; d-- > 0;) {
        if (view_.shape[d] != shape.begin()[d]) return false;
        if (view_.shape[d] != 1 && view_.strides[d] != expected) return false;
        expected *= view_.shape[d];
    }
    return true;
}

Float64Buffer::Float64Buffer(py::handle np, py::handle x, int flags) : ArrayView(np, x, flags) {
    ok_ = ok_ && itemsize() == sizeof(double) && format_in("d");
}

IntpBuffer::IntpBuffer(py::handle np, py::handle x, int flags) : ArrayView(np, x, flags) {
    ok_ = ok_ && itemsize() == sizeof(Py_ssize_t) && format_in(codes_of<std::ptrdiff_t>());
}

StridedBuffer::StridedBuffer(py::handle np, py::handle x) : ArrayView(np, x, PyBUF_STRIDES) {
    // Any one-character format, which leaves out byte-order prefixes and multi-part formats.
    ok_ = ok_ && view_.format && view_.format[0] != '\0' && view_.format[1] == '\0';
}

const std::ptrdiff_t* StridedBuffer::positions(std::ptrdiff_t n) const {
    if (!ok_ || ndim() != 1 || static_cast<std::ptrdiff_t>(dim(0)) != n ||
        itemsize() != sizeof(std::ptrdiff_t) || !format_in(codes_of<std::ptrdiff_t>()))
        return nullptr;
    // With n of 0 or 1 the stride is never used, so any stride passes.
    if (n > 1 && stride(0) != static_cast<std::ptrdiff_t>(sizeof(std::ptrdiff_t))) return nullptr;
    if (!aligned(alignof(std::ptrdiff_t))) return nullptr;
    return static_cast<const std::ptrdiff_t*>(buf());
}

template <class T>
Block<T>::Block(py::handle np, py::handle x, std::initializer_list<Py_ssize_t> shape, int flags)
    : ArrayView(np, x, flags) {
    ok_ = ok_ && itemsize() == sizeof(T) && format_in(codes_of<T>()) && aligned(alignof(T)) &&
          c_block(shape);
}

// Explicit instantiations matching the extern template declarations in buffers.hpp.
template class Block<double>;
template class Block<std::ptrdiff_t>;

ObjectSlots::ObjectSlots(py::handle np, py::handle x)
    : ArrayView(np, x, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) {
    ok_ = ok_ && ndim() == 1 && itemsize() == sizeof(PyObject*) && format_in("O");
}

ItemRowsView::ItemRowsView(py::handle np, py::handle x) : ArrayView(np, x, PyBUF_STRIDES) {
    // A positive item size keeps out zero-width string dtypes.
    ok_ = ok_ && (ndim() == 1 || ndim() == 2) && itemsize() > 0 && plain_item_format(format());
}

kernels::ItemRows ItemRowsView::rows() const {
    // A 1-D array is taken as rows of one item: the column step is the item size and the width is
    // 1.
    const bool matrix = ndim() == 2;
    return {static_cast<const char*>(buf()),
            static_cast<std::ptrdiff_t>(dim(0)),
            stride(0),
            matrix ? stride(1) : static_cast<std::ptrdiff_t>(itemsize()),
            itemsize(),
            matrix ? dim(1) : 1};
}

Layout layout_of(py::handle a) {
    py::tuple shape(a.attr("shape")), strides(a.attr("strides"));
    if (py::len(shape) != 2) {
        // A 0-d array counts as one row and a 1-D array of n as n rows of one column; those
        // strides are never compared, because such blocks are skipped.
        const Py_ssize_t n = py::len(shape) ? shape[0].cast<Py_ssize_t>() : 1;
        return {n, 1, 1, 1};
    }
    return {shape[0].cast<Py_ssize_t>(), shape[1].cast<Py_ssize_t>(), strides[0].cast<Py_ssize_t>(),
            strides[1].cast<Py_ssize_t>()};
}

Order concatenated_order(std::initializer_list<Layout> blocks) {
    bool fortran = false;
    for (const Layout& b : blocks) {
        // A single row or column is contiguous in either order, so it has no say.
        if (b.rows == 1 || b.cols == 1) continue;
        // A 5x3 C block of doubles, strides (24, 8), returns C here; a Fortran one, strides (8,
        // 40), only votes F.
        if (std::abs(b.col_stride) <= std::abs(b.row_stride)) return Order::C;
        fortran = true;
    }
    return fortran ? Order::F : Order::C;
}

Order stacked_order(py::handle A, Py_ssize_t n_drawn, bool reordered) {
    if (reordered) return Order::C;
    const Layout a = layout_of(A);
    // The gathered block has column stride 1 and row stride cols, so unless it has one row or one
    // column it makes the result C.
    return concatenated_order({a, gathered_layout(n_drawn, a.cols)});
}

py::object empty_array(py::handle np, py::handle shape, py::handle dtype, Order order) {
    return np.attr("empty")(shape, py::arg("dtype") = dtype,
                            py::arg("order") = order == Order::F ? "F" : "C");
}

OutputView::OutputView(py::handle np, py::handle x, std::initializer_list<Py_ssize_t> shape,
                       std::size_t itemsize)
    : ArrayView(np, x, PyBUF_STRIDES | PyBUF_WRITABLE) {
    ok_ = ok_ && (shape.size() == 1 || shape.size() == 2) &&
          ndim() == static_cast<int>(shape.size()) && this->itemsize() == itemsize;
    // Stops at the first dimension whose length differs from the one asked for.
    for (int d = 0; ok_ && d < ndim(); ++d) ok_ = view_.shape[d] == shape.begin()[d];
}

kernels::OutRows OutputView::rows() const {
    // A 1-D result is written as rows of one item, stepping by the item size.
    return {static_cast<char*>(buf()), stride(0),
            ndim() == 2 ? stride(1) : static_cast<std::ptrdiff_t>(itemsize())};
}

}  // namespace dorv
