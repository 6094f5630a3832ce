#include "dorv/augmentation/detail/row_gather.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/gathered_rows.hpp"

namespace dorv::augmentation {

namespace {

using py::arg;

// A[rows] as a new C-ordered array of A's dtype, or null when the layout or
// a position is not what the kernel takes.
py::object gathered(py::handle np, py::handle A, py::handle rows) {
    ItemRowsView src(np, A);
    if (!src.ok()) return {};
    const Py_ssize_t n = PyObject_Length(rows.ptr());
    if (n < 0) {
        PyErr_Clear();
        return {};
    }
    Block<std::ptrdiff_t> index(np, rows, {n});
    if (!index.ok()) return {};
    py::tuple shape =
        src.ndim() == 2 ? py::tuple(py::make_tuple(n, src.dim(1))) : py::tuple(py::make_tuple(n));
    py::object out = np.attr("empty")(shape, arg("dtype") = A.attr("dtype"));
    ArrayView dst(np, out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    if (!dst.ok()) return {};
    const kernels::ItemRows from = src.rows();
    const std::ptrdiff_t* at = index.data();
    char* to = static_cast<char*>(dst.buf());
    bool ok = true;
    rt::run_chunked(static_cast<std::size_t>(n), rows_per_chunk(from.n_cols),
                    [&](std::size_t begin, std::size_t end) {
                        if (ok) ok = kernels::gather_rows(from, at, to, begin, end);
                    });
    if (!ok) return {};  // NumPy's indexing reports the position
    return out;
}

}  // namespace

py::object take_rows(py::handle np, py::handle A, py::handle rows, bool row_slice) {
    if (py::object out = gathered(np, A, rows)) return out;
    if (is_exact_ndarray(np, A)) return np.attr("take")(A, rows, arg("axis") = 0);
    if (row_slice) return A[py::make_tuple(rows, rt::full_slice())];
    return A[rows];
}

}  // namespace dorv::augmentation
