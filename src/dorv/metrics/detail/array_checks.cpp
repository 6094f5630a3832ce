/*
 * Answers whole-array domain and finiteness questions about NumPy inputs. Plain float64 buffers
 * are scanned in chunks with the kernels, and whenever a suitable buffer cannot be had, the
 * equivalent NumPy call answers instead. extent_of gathers the minimum and the non-finite flags,
 * which Extent::test turns into the below/inside pair that any_below returns. any_nonfinite and
 * finite_rows use the same buffer-or-NumPy split. finite_rows writes straight into a new NumPy
 * bool array and reports how many rows it kept, or -1 on the NumPy path.
 */
#include "dorv/metrics/detail/array_checks.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/finite_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace dorv::metrics {

bool extent_of(py::handle np, py::handle x, Extent& out) {
    Float64Buffer buf(np, x, PyBUF_ANY_CONTIGUOUS);
    if (!buf.ok()) return false;
    const double* d = buf.data();
    // low starts at +infinity so that the first chunk's smallest value replaces it; both flags
    // start false and are only ever raised.
    out = {std::numeric_limits<double>::infinity(), false, false};
    bool nan_or_inf = false;
    rt::run_chunked(buf.size(), kChunk, [&](std::size_t begin, std::size_t end) {
        kernels::Extent e = kernels::extent(d + begin, end - begin);
        // The overall minimum is the minimum of the per-chunk minima; a NaN element is already
        // left out of each chunk's smallest value.
        out.low = e.smallest < out.low ? e.smallest : out.low;
        nan_or_inf |= e.nonfinite;
    });
    out.nonfinite = nan_or_inf;
    // Telling infinities from NaN takes a second pass, only when either is there.
    if (nan_or_inf)
        rt::run_chunked(buf.size(), kChunk, [&](std::size_t begin, std::size_t end) {
            // Once one chunk has found an infinity, the remaining chunks skip their scan.
            if (!out.infinite) out.infinite = kernels::any_infinite(d + begin, end - begin);
        });
    return true;
}

BoundTest Extent::test(int bound, bool inclusive) const {
    const double b = static_cast<double>(bound);
    // With bound 0 and low 0.0, inclusive gives below true and exclusive gives false. inside needs
    // every element finite and low strictly above the bound, so any NaN or infinity makes it
    // false.
    return {inclusive ? low <= b : low < b, !nonfinite && low > b};
}

BoundTest any_below(py::handle np, py::handle x, int bound, bool inclusive) {
    Extent e;
    // Not a plain float64 array: NumPy's own comparison answers below, and inside is reported
    // false because nothing was learned.
    if (!extent_of(np, x, e))
        return {rt::truth(rt::served(
                    np.attr("any")(rt::compare(x, py::int_(bound), inclusive ? Py_LE : Py_LT)))),
                false};
    return e.test(bound, inclusive);
}

bool any_nonfinite(py::handle np, py::handle x) {
    Float64Buffer buf(np, x, PyBUF_ANY_CONTIGUOUS);
    if (!buf.ok())
        return rt::truth(rt::served(np.attr("any")(~rt::served(np.attr("isfinite")(x)))));
    const double* d = buf.data();
    bool found = false;
    rt::run_chunked(buf.size(), kChunk, [&](std::size_t begin, std::size_t end) {
        // After one chunk finds a non-finite value, later chunks return without scanning.
        if (!found) found = kernels::any_nonfinite(d + begin, end - begin);
    });
    return found;
}

namespace {

// np.all(np.isfinite(a), axis=1) & np.all(np.isfinite(b), axis=1)
py::object numpy_finite_rows(py::handle np, py::handle a, py::handle b) {
    py::object isfinite = np.attr("isfinite"), all = np.attr("all");
    py::object ra = rt::served(all(rt::served(isfinite(a)), py::arg("axis") = 1));
    py::object rb = rt::served(all(rt::served(isfinite(b)), py::arg("axis") = 1));
    return ra & rb;
}

}  // namespace

py::object finite_rows(py::handle np, py::handle a, py::handle b, Py_ssize_t& kept) {
    {
        // Both buffers live only inside this block, so they are released before the NumPy fallback
        // below.
        Float64Buffer ba(np, a, PyBUF_C_CONTIGUOUS), bb(np, b, PyBUF_C_CONTIGUOUS);
        if (ba.ok() && bb.ok() && ba.ndim() == 2 && bb.ndim() == 2 && ba.dim(0) == bb.dim(0) &&
            ba.dim(1) == bb.dim(1)) {
            std::size_t n = ba.dim(0), k = ba.dim(1);
            // np.empty leaves the entries unset; the kernel below is what writes them.
            py::object mask = np.attr("empty")(n, py::arg("dtype") = rt::builtin("bool"));
            Py_buffer out;
            if (PyObject_GetBuffer(mask.ptr(), &out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) < 0)
                throw py::error_already_set();
            // If the bool array does not expose n one-byte items, its view is dropped and NumPy
            // computes the mask, with kept -1 meaning not counted.
            if (out.len != static_cast<Py_ssize_t>(n) || out.itemsize != 1) {
                PyBuffer_Release(&out);
                kept = -1;
                return numpy_finite_rows(np, a, b);
            }
            auto* keep = static_cast<std::uint8_t*>(out.buf);
            const double *da = ba.data(), *db = bb.data();
            std::size_t total = 0;
            std::size_t rows = rows_per_chunk(k);
            try {
                rt::run_chunked(n, rows, [&](std::size_t begin, std::size_t end) {
                    // In C order, row r starts at element r * k: with k = 3, the chunk from row 4
                    // reads da + 12 and db + 12 and writes keep + 4. total adds each chunk's count
                    // of kept rows.
                    total += kernels::finite_rows(da + begin * k, db + begin * k, end - begin, k,
                                                  keep + begin);
                });
            } catch (...) {
                PyBuffer_Release(&out);
                throw;
            }
            PyBuffer_Release(&out);
            kept = static_cast<Py_ssize_t>(total);
            return mask;
        }
    }
    // Reached when either buffer failed or the shapes were not the same two-dimensional (n, k).
    kept = -1;
    return numpy_finite_rows(np, a, b);
}

}  // namespace dorv::metrics
