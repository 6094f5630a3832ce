#include "dorv/metrics/detail/error_terms.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/elementwise.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace dorv::metrics {

namespace {

using py::arg;

// A C-ordered float64 array of the given shape (n, k), and its data: `reuse`
// (an array this code made and no longer needs) or a fresh one; data is null
// when the array is not one of n * k doubles.
struct Output {
    py::object array;
    double* data = nullptr;
    Output(py::handle np, py::handle shape, std::size_t n, std::size_t k, py::handle reuse) {
        array = reuse ? rt::borrow(reuse)
                      : py::object(np.attr("empty")(shape, arg("dtype") = rt::builtin("float")));
        Float64Buffer buf(np, array, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        if (buf.ok() && buf.ndim() == 2 && buf.dim(0) == n && buf.dim(1) == k)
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

// Runs `kernel(out, begin, end)` over row ranges of n rows without the GIL;
// the kernel returns the row up to which it wrote. The rows from the first
// one it left onwards are computed by `numpy_rest(slice)` in NumPy, which
// then reports what it reports (all rows when the output is not the array
// asked for).
template <class Kernel, class Rest>
py::object run(py::handle np, py::handle shape, std::size_t n, std::size_t k, Kernel&& kernel,
               Rest&& numpy_rest, py::handle reuse = {}) {
    Output out(np, shape, n, k, reuse);
    if (!out.data) return numpy_rest(py::slice(0, static_cast<Py_ssize_t>(n), 1));
    std::size_t step = rows_per_chunk(k);
    std::size_t stop = n;
    rt::run_chunked(n, step, [&](std::size_t begin, std::size_t end) {
        if (stop < n) return;
        std::size_t done = kernel(out.data, begin, end);
        if (done < end) stop = done;
    });
    if (stop < n) {
        py::slice rest(static_cast<Py_ssize_t>(stop), static_cast<Py_ssize_t>(n), 1);
        out.array[rest] = numpy_rest(rest);
    }
    return out.array;
}

// An intermediate array that only its caller's one reference reaches and
// that owns its data (as a fresh result of a ufunc does) may hold the next
// step's values, in the way NumPy elides temporaries: nothing else can see it.
// Asked before any buffer of x is held (a held buffer is a reference).
py::handle reusable(py::handle np, py::handle x) {
    if (Py_REFCNT(x.ptr()) != 1) return {};
    if (!x.attr("base").is_none()) return {};
    Float64Buffer buf(np, x, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    return buf.ok() ? x : py::handle();
}

// An element-wise kernel over two equal matrices, `expression(a, b)` being
// its NumPy form; null when the arrays are not plain float64 matrices.
template <class Kernel, class Expression>
py::object pairwise(py::handle np, py::handle a, py::handle b, Kernel&& kernel,
                    Expression&& expression) {
    py::handle reuse = reusable(np, b);
    Pair pair(np, a, b);
    if (!pair.ok()) return py::object();
    const double *da = pair.a.data(), *db = pair.b.data();
    const std::size_t k = pair.cols();
    return run(
        np, a.attr("shape"), pair.rows(), k,
        [&](double* out, std::size_t begin, std::size_t end) {
            return begin + kernel(da + begin * k, db + begin * k, out + begin * k, end - begin, k);
        },
        [&](const py::slice& rest) {
            py::object a_rest = rt::borrow(a)[rest], b_rest = rt::borrow(b)[rest];
            return expression(a_rest, b_rest);
        },
        reuse);
}

py::object numpy_squared(py::handle a, py::handle b) {
    py::object diff = rt::borrow(a) - rt::borrow(b);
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
    auto expression = [&](py::handle a, py::handle b) {
        return rt::served(np.attr("abs")(rt::borrow(a) - rt::borrow(b)));
    };
    py::object r = pairwise(np, log_true, log_pred, kernels::absolute_difference, expression);
    return r ? r : expression(log_true, log_pred);
}

py::object squared_error(py::handle np, py::handle log_true, py::handle log_pred) {
    auto kernel = [](const double* a, const double* b, double* out, std::size_t n, std::size_t k) {
        return kernels::squared_difference(a, b, nullptr, out, n, k);
    };
    py::object r = pairwise(np, log_true, log_pred, kernel, numpy_squared);
    return r ? r : numpy_squared(log_true, log_pred);
}

py::object absolute_percentage_error(py::handle np, py::handle log_true, py::handle log_pred,
                                     py::handle eps) {
    // np.abs(log_true) comes first, then float(eps): a plain array's abs cannot
    // fail, so converting eps ahead of it on the kernel path is unobservable.
    auto expression = [&](py::handle a, py::handle b) {
        py::object denom = rt::served(np.attr("abs")(a));
        denom = rt::served(np.attr("maximum")(denom, rt::builtin("float")(eps)));
        return rt::served(np.attr("abs")((rt::borrow(a) - rt::borrow(b)) / denom));
    };
    if (Pair(np, log_true, log_pred).ok()) {  // released before pairwise asks for reuse
        double e = PyFloat_AsDouble(rt::builtin("float")(eps).ptr());
        if (e > 0) {  // no division by zero, NaN excluded
            auto kernel = [e](const double* a, const double* b, double* out, std::size_t n,
                              std::size_t k) {
                return kernels::absolute_relative_difference(a, b, e, out, n, k);
            };
            return pairwise(np, log_true, log_pred, kernel, expression);
        }
    }
    return expression(log_true, log_pred);
}

bool sums_of_squares(py::handle np, py::handle t, py::handle p, py::handle w,
                     bool stop_if_weightless, py::object& ss_res, py::object& ss_tot) {
    py::object sum = np.attr("sum");
    bool weighted = !w.is_none();
    py::object w_sum;
    if (weighted) {
        w_sum = rt::served(sum(w, arg("axis") = 0));
        if (stop_if_weightless && rt::truth(np.attr("all")(rt::compare(w_sum, py::int_(0), Py_EQ))))
            return false;
    }

    py::handle reuse = reusable(np, p);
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
    auto res_numpy = [&](const py::slice& rest) {
        py::object t_rest = rt::borrow(t)[rest], p_rest = rt::borrow(p)[rest];
        py::object sq = numpy_squared(t_rest, p_rest);
        return weighted ? py::object(rt::borrow(w)[rest]) * sq : sq;
    };
    py::object res;
    if (fast)
        res = run(
            np, t.attr("shape"), n, k,
            [&](double* out, std::size_t b, std::size_t e) {
                return b + kernels::squared_difference(dt + b * k, dp + b * k,
                                                       dw ? dw + b : nullptr, out + b * k, e - b,
                                                       k);
            },
            res_numpy, reuse);
    else
        res = weighted ? rt::borrow(w) * numpy_squared(t, p) : numpy_squared(t, p);
    ss_res = rt::served(sum(res, arg("axis") = 0));
    py::object scratch = fast ? res : py::object();
    res = py::object();

    // mean_true, then ss_tot
    py::object mean_true;
    if (weighted) {
        py::object wt = scratch ? rt::served(np.attr("multiply")(w, t, arg("out") = scratch))
                                : rt::borrow(w) * rt::borrow(t);
        mean_true = rt::served(sum(wt, arg("axis") = 0)) / w_sum;
    } else {
        mean_true = rt::served(np.attr("mean")(t, arg("axis") = 0));
    }
    auto tot_of = [&](py::handle tt, py::handle ww) {
        py::object dev = numpy_squared(tt, mean_true);
        return weighted ? rt::borrow(ww) * dev : dev;
    };
    auto tot_numpy = [&](const py::slice& rest) {
        py::object t_rest = rt::borrow(t)[rest];
        return tot_of(t_rest, weighted ? py::object(rt::borrow(w)[rest]) : py::object(py::none()));
    };
    py::object tot;
    if (fast) {
        Float64Buffer mbuf(np, mean_true, PyBUF_C_CONTIGUOUS);
        if (vector_of(mbuf, k)) {
            const double* dm = mbuf.data();
            tot = run(
                np, t.attr("shape"), n, k,
                [&](double* out, std::size_t b, std::size_t e) {
                    return b + kernels::squared_deviation(dt + b * k, dm, dw ? dw + b : nullptr,
                                                          out + b * k, e - b, k);
                },
                tot_numpy, scratch);
        }
    }
    if (!tot) tot = tot_of(t, w);
    ss_tot = rt::served(sum(tot, arg("axis") = 0));
    return true;
}

}  // namespace dorv::metrics
