#include "dorv/metrics/elementwise.hpp"

#include "dorv/metrics/buffers.hpp"
#include "kernels/elementwise.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <optional>

namespace dorv::metrics {

namespace {

using py::arg;

py::object obj(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

// The IEEE flags a kernel raised, read the way NumPy reads them after a
// ufunc loop: true when NumPy would have stayed silent (no overflow, division
// by zero or invalid operation, and underflow only while it is ignored).
class SilentFlags {
public:
    SilentFlags() { std::feclearexcept(FE_ALL_EXCEPT); }
    bool silent(py::handle np) const {
        int raised = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID | FE_UNDERFLOW);
        if (raised & (FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID)) return false;
        if (raised & FE_UNDERFLOW)
            return rt::str(np.attr("geterr")()[py::str("under")]) == "ignore";
        return true;
    }
};

// A C-ordered float64 array of the given shape, and its data: `reuse` (an
// array this code made and no longer needs) or a fresh one.
struct Output {
    py::object array;
    double* data;
    Output(py::handle np, py::handle shape, py::handle reuse) {
        array = reuse ? obj(reuse) : py::object(np.attr("empty")(shape, arg("dtype") = rt::builtin("float")));
        Float64Buffer buf(np, array, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        data = buf.data();  // the array keeps the memory alive
    }
};

// Two C-contiguous float64 matrices of one shape.
struct Pair {
    Float64Buffer a, b;
    Pair(py::handle np, py::handle x, py::handle y)
        : a(np, x, PyBUF_C_CONTIGUOUS), b(np, y, PyBUF_C_CONTIGUOUS) {}
    bool ok() const {
        return a.ok() && b.ok() && a.ndim() == 2 && b.ndim() == 2 && a.dim(0) == b.dim(0) &&
               a.dim(1) == b.dim(1);
    }
    std::size_t rows() const { return a.dim(0); }
    std::size_t cols() const { return a.dim(1); }
};

// Runs `kernel(begin, end)` over element or row ranges without the GIL; the
// result array, or a null object when NumPy would have reported something.
template <class Kernel>
py::object run(py::handle np, py::handle shape, std::size_t n, std::size_t per_item, Kernel&& kernel,
               py::handle reuse = {}) {
    Output out(np, shape, reuse);
    SilentFlags flags;
    std::size_t step = std::max<std::size_t>(1, kChunk / std::max<std::size_t>(1, per_item));
    rt::run_chunked(n, step, [&](std::size_t begin, std::size_t end) { kernel(out.data, begin, end); });
    if (!flags.silent(np)) return py::object();
    return out.array;
}

// An intermediate array that only its caller's one reference reaches and
// that owns its data (as a fresh result of a ufunc does) may hold the next
// step's values, in the way NumPy elides temporaries: nothing else can see it.
py::handle reusable(py::handle np, py::handle x) {
    if (Py_REFCNT(x.ptr()) != 1) return {};
    if (!x.attr("base").is_none()) return {};
    Float64Buffer buf(np, x, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    return buf.ok() ? x : py::handle();
}

// Element-wise kernel over two equal matrices; null when not applicable.
template <class Kernel>
py::object pairwise(py::handle np, py::handle a, py::handle b, Kernel&& kernel) {
    Pair pair(np, a, b);
    if (!pair.ok()) return py::object();
    const double *da = pair.a.data(), *db = pair.b.data();
    return run(np, a.attr("shape"), pair.a.size(), 1, [&](double* out, std::size_t begin, std::size_t end) {
        kernel(da + begin, db + begin, out + begin, end - begin);
    }, reusable(np, b));
}

py::object numpy_squared(py::handle np, py::handle a, py::handle b) {
    py::object diff = obj(a) - obj(b);
    PyObject* r = PyNumber_Power(diff.ptr(), py::int_(2).ptr(), Py_None);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// A float64 vector of `len` contiguous entries, as a buffer.
bool vector_of(const Float64Buffer& b, std::size_t len) {
    return b.ok() && b.size() == len && (b.ndim() == 1 || (b.ndim() == 2 && b.dim(1) == 1));
}

}  // namespace

py::object absolute_error(py::handle np, py::handle log_true, py::handle log_pred) {
    py::object r = pairwise(np, log_true, log_pred, kernels::absolute_difference);
    return r ? r : np.attr("abs")(obj(log_true) - obj(log_pred));
}

py::object squared_error(py::handle np, py::handle log_true, py::handle log_pred) {
    py::object r = pairwise(np, log_true, log_pred, kernels::squared_difference);
    return r ? r : numpy_squared(np, log_true, log_pred);
}

py::object absolute_percentage_error(py::handle np, py::handle log_true, py::handle log_pred,
                                     py::handle eps) {
    Pair pair(np, log_true, log_pred);
    if (pair.ok()) {
        // Converting eps ahead of np.abs is unobservable: a plain array's abs cannot fail.
        py::object e = rt::builtin("float")(eps);
        double ev = PyFloat_AsDouble(e.ptr());
        if (ev > 0) {  // no division by zero, NaN excluded
            const double *da = pair.a.data(), *db = pair.b.data();
            py::object r = run(np, log_true.attr("shape"), pair.a.size(), 1,
                               [&](double* out, std::size_t begin, std::size_t end) {
                                   kernels::absolute_relative_difference(da + begin, db + begin, ev,
                                                                         out + begin, end - begin);
                               },
                               reusable(np, log_pred));
            if (r) return r;
        }
    }
    py::object denom = np.attr("abs")(log_true);
    denom = np.attr("maximum")(denom, rt::builtin("float")(eps));
    return np.attr("abs")((obj(log_true) - obj(log_pred)) / denom);
}

bool sums_of_squares(py::handle np, py::handle t, py::handle p, py::handle w,
                     bool stop_if_weightless, py::object& ss_res, py::object& ss_tot) {
    py::object sum = np.attr("sum");
    bool weighted = !w.is_none();
    py::object w_sum;
    if (weighted) {
        w_sum = sum(w, arg("axis") = 0);
        if (stop_if_weightless && rt::truth(np.attr("all")(rt::compare(w_sum, py::int_(0), Py_EQ))))
            return false;
    }

    Pair pair(np, t, p);
    std::size_t n = pair.ok() ? pair.rows() : 0, k = pair.ok() ? pair.cols() : 0;
    bool fast = pair.ok();
    const double* dw = nullptr;
    std::optional<Float64Buffer> wbuf;
    if (fast && weighted) {
        wbuf.emplace(np, w, PyBUF_C_CONTIGUOUS);
        fast = vector_of(*wbuf, n) && wbuf->ndim() == 2;
        dw = fast ? wbuf->data() : nullptr;
    }
    const double *dt = fast ? pair.a.data() : nullptr, *dp = fast ? pair.b.data() : nullptr;

    // ss_res; the kernel's array is then reused for ss_tot
    py::object res, scratch;
    if (fast)
        res = run(np, t.attr("shape"), n, k, [&](double* out, std::size_t b, std::size_t e) {
            if (dw)
                kernels::weighted_squared_difference(dt + b * k, dp + b * k, dw + b, out + b * k, e - b, k);
            else
                kernels::squared_difference(dt + b * k, dp + b * k, out + b * k, (e - b) * k);
        }, reusable(np, p));
    if (res)
        scratch = res;
    else
        res = weighted ? obj(w) * numpy_squared(np, t, p) : numpy_squared(np, t, p);
    ss_res = sum(res, arg("axis") = 0);
    res = py::object();

    // mean_true, then ss_tot
    py::object mean_true;
    if (weighted) {
        py::object wt = scratch ? py::object(np.attr("multiply")(w, t, arg("out") = scratch))
                                : obj(w) * obj(t);
        mean_true = sum(wt, arg("axis") = 0) / w_sum;
    } else {
        mean_true = np.attr("mean")(t, arg("axis") = 0);
    }
    py::object tot;
    if (fast) {
        Float64Buffer mbuf(np, mean_true, PyBUF_C_CONTIGUOUS);
        if (vector_of(mbuf, k)) {
            const double* dm = mbuf.data();
            tot = run(np, t.attr("shape"), n, k, [&](double* out, std::size_t b, std::size_t e) {
                kernels::squared_deviation(dt + b * k, dm, dw ? dw + b : nullptr, out + b * k, e - b, k);
            }, scratch);
        }
    }
    if (!tot) {
        py::object dev = numpy_squared(np, t, mean_true);
        tot = weighted ? obj(w) * dev : dev;
    }
    ss_tot = sum(tot, arg("axis") = 0);
    return true;
}

}  // namespace dorv::metrics
