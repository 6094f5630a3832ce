/*
 * Implements the fast paths declared in the header. Each one first tries a C-order and then a
 * Fortran-order float64 buffer view of its input. When a view succeeds, it runs a kernel over the
 * data in chunks, writing either into a new array from np.empty_like or, in negate_fresh, in
 * place. signed_clip and negated return null to send the caller to NumPy, whereas negate_fresh
 * falls back to Python's unary minus itself.
 */
#include "dorv/preprocessing/detail/sign_and_clip.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/elementwise.hpp"

#include <cmath>
#include <optional>

namespace dorv::preprocessing {

namespace {

py::object numpy_negative(py::handle x) { return rt::steal(PyNumber_Negative(x.ptr())); }

// A contiguous float64 array and a new array of its shape and memory order,
// which `kernel(src, dst, begin, end)` fills; null when x is not such an array.
template <class Kernel>
py::object map_into_new(py::handle np, py::handle x, Kernel&& kernel) {
    // The Fortran order is tried only when the C-order view fails.
    for (int order : {PyBUF_C_CONTIGUOUS, PyBUF_F_CONTIGUOUS}) {
        Float64Buffer src(np, x, order);
        if (!src.ok()) continue;
        py::object out = np.attr("empty_like")(x);
        Float64Buffer dst(np, out, order | PyBUF_WRITABLE);
        // Giving up here after out was allocated still returns null, so the caller's NumPy
        // fallback runs.
        if (!dst.ok() || dst.size() != src.size()) return {};
        const double* s = src.data();
        double* d = dst.data();
        rt::run_chunked(src.size(), kChunk, [&](std::size_t begin, std::size_t end) {
            kernel(s + begin, d + begin, end - begin);
        });
        return out;
    }
    return {};
}

}  // namespace

py::object signed_clip(py::handle np, py::handle X, bool negated, py::handle bound) {
    if (PyFloat_CheckExact(bound.ptr())) {
        double b = PyFloat_AS_DOUBLE(bound.ptr());
        // A NaN bound is left to NumPy's own clip.
        if (!std::isnan(b))
            if (py::object out =
                    map_into_new(np, X, [&](const double* s, double* d, std::size_t n) {
                        kernels::lower_clip(s, negated, b, d, n);
                    }))
                return out;
    }
    return {};
}

py::object negated(py::handle np, py::handle X) { return map_into_new(np, X, kernels::negate); }

py::object negate_fresh(py::handle np, py::object Z) {
    // Negation happens in place only when Z has a single reference and owns its data, so no view
    // or other holder sees the change.
    if (Py_REFCNT(Z.ptr()) == 1 && rt::get_attr(Z, "base", py::none()).is_none()) {
        std::optional<Float64Buffer> buf;
        for (int order : {PyBUF_C_CONTIGUOUS, PyBUF_F_CONTIGUOUS}) {
            buf.emplace(np, Z, order | PyBUF_WRITABLE);
            if (buf->ok()) break;
        }
        // If neither order gave a writable view, the last failed buffer is dropped and unary minus
        // makes a new array.
        if (buf->ok()) {
            double* d = buf->data();
            rt::run_chunked(buf->size(), kChunk, [&](std::size_t begin, std::size_t end) {
                kernels::negate(d + begin, d + begin, end - begin);
            });
            return Z;
        }
    }
    return numpy_negative(Z);
}

}  // namespace dorv::preprocessing
