/*
 * Gathers an array's rows by position. A chunked C++ copy is tried first, and np.take or the
 * object's own indexing is used when the kernel declines. For an ndarray, the caller's order picks
 * the memory layout of the result.
 */
#include "dorv/augmentation/detail/row_gather.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/gathered_rows.hpp"

namespace dorv::augmentation {

namespace {

using py::arg;

// A[rows] as a new array of A's dtype in `order`, or null when the layout or
// a position is not what the kernel takes.
py::object gathered(py::handle np, py::handle A, py::handle rows, Order order) {
    ItemRowsView src(np, A);
    if (!src.ok()) return {};
    // A negative length means rows has no length; clearing the error lets take_rows fall back
    // instead of raising here.
    const Py_ssize_t n = PyObject_Length(rows.ptr());
    if (n < 0) {
        PyErr_Clear();
        return {};
    }
    // Views rows as n ptrdiff_t positions; a dtype or shape Block cannot view sends the call to
    // the fallback.
    Block<std::ptrdiff_t> index(np, rows, {n});
    if (!index.ok()) return {};
    py::tuple shape =
        src.ndim() == 2 ? py::tuple(py::make_tuple(n, src.dim(1))) : py::tuple(py::make_tuple(n));
    py::object out = empty_array(np, shape, A.attr("dtype"), order);
    OutputView dst(np, out,
                   src.ndim() == 2 ? std::initializer_list<Py_ssize_t>{n, Py_ssize_t(src.dim(1))}
                                   : std::initializer_list<Py_ssize_t>{n},
                   src.itemsize());
    if (!dst.ok()) return {};
    const kernels::ItemRows from = src.rows();
    const std::ptrdiff_t* at = index.data();
    const kernels::OutRows to = dst.rows();
    bool ok = true;
    // After one chunk fails, ok stays false and later chunks skip their copy.
    rt::run_chunked(static_cast<std::size_t>(n), rows_per_chunk(from.n_cols),
                    [&](std::size_t begin, std::size_t end) {
                        if (ok) ok = kernels::gather_rows(from, at, to, begin, end);
                    });
    if (!ok) return {};  // NumPy's indexing reports the position
    return out;
}

}  // namespace

py::object take_rows(py::handle np, py::handle A, py::handle rows, bool row_slice, Order order) {
    // A null result covers both an unsupported layout and an out-of-range position, so the NumPy
    // paths raise the indexing error.
    if (py::object out = gathered(np, A, rows, order)) return out;
    if (is_exact_ndarray(A)) {
        py::object out = np.attr("take")(A, rows, arg("axis") = 0);
        // asfortranarray runs only when Order::F is requested.
        return order == Order::F ? np.attr("asfortranarray")(out) : out;
    }
    // row_slice makes A[rows, :] the fallback for non-ndarray objects.
    if (row_slice) return A[py::make_tuple(rows, rt::full_slice())];
    return A[rows];
}

}  // namespace dorv::augmentation
