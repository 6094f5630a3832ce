#include "dorv/detail/served_ufunc.hpp"

#include "dorv/detail/buffers.hpp"
#include "dorv/detail/numpy_types.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

namespace dorv {

using py::arg;

namespace {

// The first block of a longer one, timed to size the next ones.
constexpr std::size_t kFirstBlock = std::size_t{1} << 16;
// Blocks start at multiples of this many elements, as the whole array's SIMD steps do, so that
// every element takes the path it takes in one call.
constexpr std::size_t kBlockStep = 64;

// NumPy's own element-wise ufuncs whose blocks give the values of one call.
bool blockable(py::handle ufunc) {
    const NumpyTypes t = numpy_types();
    PyObject* f = ufunc.ptr();
    return f && (f == t.log1p || f == t.log10 || f == t.log || f == t.exp || f == t.expm1 ||
                 f == t.power);
}

// CPU time of this thread: the work of a block, without the wait for the GIL after it.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// NumPy's floating-point conditions gathered over several calls: each runs with NumPy's settings
// (its context variable) at all="call", with a callback that collects the flags NumPy hands it
// (divide by zero 1, overflow 2, underflow 4, invalid value 8; in each, every condition of the
// call). The settings are set and reset through the C API, so no Python code runs (nor a signal
// handler) while they stand.
class Conditions {
public:
    // Null when NumPy keeps its settings otherwise.
    static std::unique_ptr<Conditions> make() {
        PyObject* umath = PyImport_ImportModule("numpy._core.umath");
        if (!umath) {
            PyErr_Clear();
            return nullptr;
        }
        py::object m = rt::steal(umath);
        if (!rt::has_attr(m, "_extobj_contextvar") || !rt::has_attr(m, "_make_extobj"))
            return nullptr;
        py::object var = m.attr("_extobj_contextvar");
        if (!PyContextVar_CheckExact(var.ptr())) return nullptr;
        return std::unique_ptr<Conditions>(new Conditions(var, m.attr("_make_extobj")));
    }
    long flags() const { return *flags_; }

    // `call()` with the conditions collected, not reported.
    template <class Call>
    void collect(Call&& call) {
        py::object token = rt::steal(PyContextVar_Set(var_.ptr(), settings_.ptr()));
        try {
            call();
        } catch (py::error_already_set&) {
            reset(token);
            throw;
        }
        reset(token);
    }

private:
    Conditions(py::object var, py::handle make_settings)
        : var_(std::move(var)), flags_(std::make_shared<long>(0)) {
        std::shared_ptr<long> flags = flags_;
        py::object collector = py::cpp_function([flags](py::handle, long flag) { *flags |= flag; });
        settings_ = make_settings(arg("all") = "call", arg("call") = collector);
    }
    void reset(py::handle token) {
        if (PyContextVar_Reset(var_.ptr(), token.ptr()) < 0) throw py::error_already_set();
    }

    py::object var_, settings_;
    std::shared_ptr<long> flags_;
};

py::object apply(py::handle ufunc, py::handle first, py::handle x, py::handle out) {
    if (first) return out ? ufunc(first, x, arg("out") = out) : ufunc(first, x);
    return out ? ufunc(x, arg("out") = out) : ufunc(x);
}

// Has NumPy report `flags` once, as one call of the ufunc over the whole array reports them under
// the caller's settings: the ufunc on a few values that raise exactly those conditions. False when
// no such values are known (nothing is reported then).
bool report(py::handle np, py::handle ufunc, py::handle first, long flags) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double probes[] = {-1.0,
                             -2.0,
                             0.0,
                             5e-324,
                             1000.0,
                             -1000.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN()};
    constexpr Py_ssize_t count = sizeof(probes) / sizeof(probes[0]);
    py::object values = np.attr("empty")(count, arg("dtype") = rt::builtin("float"));
    {
        Float64Buffer buf(np, values, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        if (!buf.ok() || buf.size() != static_cast<std::size_t>(count)) return false;
        std::memcpy(buf.data(), probes, sizeof(probes));
    }
    py::list chosen;
    long covered = 0;
    for (Py_ssize_t i = 0; i < count && covered != flags; ++i) {
        std::unique_ptr<Conditions> probe = Conditions::make();
        if (!probe) return false;
        py::slice one(i, i + 1, 1);
        probe->collect([&] { apply(ufunc, first, values[one], {}); });
        long f = probe->flags();
        if (f && (f & ~flags) == 0 && (f & ~covered)) {
            chosen.append(i);
            covered |= f;
        }
    }
    if (covered != flags) return false;
    apply(ufunc, first, values[chosen], {});
    return true;
}

}  // namespace

py::object served_ufunc(py::handle np, py::handle ufunc, py::handle x, py::handle first,
                        bool in_place, std::size_t whole_up_to) {
    py::handle out = in_place ? x : py::handle();
    auto whole = [&] { return rt::served(apply(ufunc, first, x, out)); };
    if (!blockable(ufunc) || (first && !PyFloat_CheckExact(first.ptr()))) return whole();
    // Held while the blocks run: a signal handler served between them that resizes or frees the
    // input stops the call (rt::serve checks the views held).
    std::optional<Float64Buffer> held;
    bool c_order = false;
    for (int order : {PyBUF_C_CONTIGUOUS, PyBUF_F_CONTIGUOUS}) {
        held.emplace(np, x, order | (in_place ? PyBUF_WRITABLE : 0));
        c_order = order == PyBUF_C_CONTIGUOUS;
        if (held->ok()) break;
    }
    const std::size_t n = held->ok() ? held->size() : 0;
    std::unique_ptr<Conditions> conditions = n > whole_up_to ? Conditions::make() : nullptr;
    if (!conditions) {
        held.reset();
        return whole();
    }

    py::object result = rt::borrow(out);
    if (!in_place) {
        py::object float_t = rt::builtin("float"), shape = x.attr("shape");
        result = c_order ? np.attr("empty")(shape, arg("dtype") = float_t)
                         : np.attr("empty")(shape, arg("dtype") = float_t, arg("order") = "F");
    }
    // Both in memory order: the whole array's elements in the order one call takes them.
    py::object src = x.attr("ravel")("K"), dst = result.attr("ravel")("K");
    const double interval = std::chrono::duration<double>(rt::kServeInterval).count();
    // CPU time of the blocks so far, and the time their calls took beyond it: chiefly the wait for
    // the GIL on the way back, a switch interval or more each beside a busy thread.
    double spent = 0.0, waited = 0.0;
    std::size_t blocks = 0;
    std::size_t begin = 0, block = kFirstBlock;
    for (;;) {
        const std::size_t end = n - begin <= block ? n : begin + block;
        py::slice part(static_cast<Py_ssize_t>(begin), static_cast<Py_ssize_t>(end), 1);
        const auto wall = std::chrono::steady_clock::now();
        const double start = thread_seconds();
        conditions->collect([&] {
            py::object from = src[part];
            py::object into = dst[part];
            apply(ufunc, first, from, into);
        });
        const double work = thread_seconds() - start;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        spent += work;
        waited += std::max(took - work, 0.0);
        ++blocks;
        begin = end;
        if (begin == n) break;
        rt::serve();
        // A block holds one serve interval of work, or ten of the blocks' mean wait where that is
        // longer (up to four intervals), at the pace of the blocks so far: beside a busy thread the
        // wait for the GIL stays a tenth of the work. It grows at most 64-fold, and takes the rest
        // when that is about as long.
        const double wait = waited / static_cast<double>(blocks);
        const double target = std::clamp(10.0 * wait, interval, 4.0 * interval);
        const double most = 64.0 * static_cast<double>(block);
        const double next =
            spent > 0.0 ? std::min(target * static_cast<double>(begin) / spent, most) : most;
        block = std::max(static_cast<std::size_t>(next), kBlockStep);
        if (n - begin <= block + block / 2) block = n - begin;
        block -= block % kBlockStep;
        if (block == 0) block = kBlockStep;
    }
    // Conditions no known values reproduce (none of NumPy's own ufuncs raises such): one call
    // reports them, where the input is still there.
    held.reset();
    if (conditions->flags() && !report(np, ufunc, first, conditions->flags()) && !in_place)
        return whole();
    return rt::served(result);
}

}  // namespace dorv
