/*
 * Picks, for each row, the values of the experts that an index matrix names, and groups rows by
 * expert so that each expert can predict all of its rows in one call and have its results written
 * back into a (k, n[, q]) stack. Each operation first tries a kernel over C-contiguous float64 or
 * intp buffers, run in chunks of rows. It falls back to the matching NumPy calls when a buffer
 * does not fit or a kernel reports failure. ExpertGroups keeps a compressed layout: offsets_
 * bounds each expert's span in rows_ and slots_, which hold the row and its position in that row's
 * expert list for every entry.
 */
#include "dorv/ensemble/detail/routing.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/expert_aggregation.hpp"
#include "kernels/expert_routing.hpp"

#include <initializer_list>

namespace dorv::ensemble {

namespace {

using py::arg;

// A new float64 array of `shape`.
py::object empty(py::handle np, std::initializer_list<std::size_t> shape) {
    // np.empty takes a tuple of ints, so the initializer list is copied into one.
    py::tuple t(shape.size());
    Py_ssize_t d = 0;
    for (std::size_t n : shape) t[d++] = py::int_(n);
    return np.attr("empty")(t);
}

// src is (E, n[, q]) and active is (k, n); out[j, i] = src[active[j, i], i]. A null object means
// the buffers do not fit, and take_experts then uses NumPy.
py::object take_kernel(py::handle np, py::handle src, py::handle active, bool three_d) {
    Float64Buffer s(np, src, PyBUF_C_CONTIGUOUS);
    IntpBuffer idx(np, active, PyBUF_C_CONTIGUOUS);
    if (!s.ok() || !idx.ok() || s.ndim() != (three_d ? 3 : 2) || idx.ndim() != 2 ||
        idx.dim(1) != s.dim(1))
        return {};
    const std::size_t E = s.dim(0), n = s.dim(1), q = three_d ? s.dim(2) : 1, k = idx.dim(0);
    py::object out = three_d ? empty(np, {k, n, q}) : empty(np, {k, n});
    // With no entries to fill, the empty array is already the full result.
    if (k == 0 || n == 0 || q == 0) return out;
    bool ok = true;
    {
        // The writable buffer is scoped so that it is released before out is returned.
        Float64Buffer o(np, out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        // ok is shared across chunks: once one chunk fails, the rest skip their work and the
        // partly written array is dropped.
        rt::run_chunked(n, rows_per_chunk(k * q), [&](std::size_t begin, std::size_t end) {
            if (ok)
                ok = kernels::take_experts(s.data(), E, n, q, idx.data(), k, o.data(), begin, end);
        });
    }
    return ok ? out : py::object();
}

}  // namespace

// For three_d, active gains a trailing axis so that it broadcasts over q. For example, active (2,
// 5) becomes (2, 5, 1), and with src (E, 5, 3) the result is (2, 5, 3).
py::object take_experts(py::handle np, py::handle src, py::handle active, bool three_d) {
    if (py::object out = take_kernel(np, src, active, three_d)) return out;
    py::object index =
        three_d ? py::object(rt::borrow(
                      active)[py::make_tuple(rt::full_slice(), rt::full_slice(), py::none())])
                : rt::borrow(active);
    return np.attr("take_along_axis")(src, index, arg("axis") = 0);
}

// offsets_[0] stays 0; each later entry is filled as a running total of counts.
ExpertGroups::ExpertGroups(py::handle np, py::handle active, std::size_t E) : offsets_(E + 1, 0) {
    py::object a = np.attr("ascontiguousarray")(active, arg("dtype") = np.attr("intp"));
    py::tuple shape = a.attr("shape");
    if (shape.size() != 2) rt::raise(PyExc_ValueError, "expert numbers must form a matrix");
    n_ = shape[0].cast<std::size_t>();
    k_ = shape[1].cast<std::size_t>();
    // NumPy groups only when the kernel rejects the buffer; a kernel range error raises instead.
    if (!group_kernel(np, a, E)) group_numpy(np, a, E);
}

// Counting sort in two passes. First count each expert's entries, then turn the counts into
// offsets, then place each entry at its expert's next free position. For example, E = 3 and active
// [[0, 2], [2, 0]] give counts [2, 0, 2] and offsets [0, 2, 2, 4].
bool ExpertGroups::group_kernel(py::handle np, py::handle a, std::size_t E) {
    IntpBuffer idx(np, a, PyBUF_C_CONTIGUOUS);
    const std::size_t n = n_, k = k_;
    if (!idx.ok() || idx.ndim() != 2 || idx.dim(0) != n || idx.dim(1) != k) return false;
    py::object rows = np.attr("empty")(n * k, arg("dtype") = np.attr("intp"));
    py::object slots = np.attr("empty")(n * k, arg("dtype") = np.attr("intp"));
    IntpBuffer rb(np, rows, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    IntpBuffer sb(np, slots, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    if (!rb.ok() || !sb.ok() || rb.ndim() != 1 || sb.ndim() != 1 || rb.dim(0) != n * k ||
        sb.dim(0) != n * k)
        return false;
    bool ok = true;
    std::vector<std::ptrdiff_t> counts(E, 0);
    rt::run_chunked(n, rows_per_chunk(k), [&](std::size_t begin, std::size_t end) {
        if (ok) ok = kernels::count_expert_rows(idx.data(), k, E, counts.data(), begin, end);
    });
    for (std::size_t e = 0; ok && e < E; ++e) offsets_[e + 1] = offsets_[e] + counts[e];
    // next starts at each expert's first position in rows and slots.
    std::vector<std::ptrdiff_t> next(offsets_.begin(), offsets_.end() - 1);
    // After a failed count the pass runs over zero rows.
    rt::run_chunked(ok ? n : 0, rows_per_chunk(k), [&](std::size_t begin, std::size_t end) {
        if (ok)
            ok = kernels::group_expert_rows(idx.data(), k, E, next.data(), offsets_.data() + 1,
                                            rb.data(), sb.data(), begin, end);
    });
    // Any kernel failure is reported as a bad expert number, and construction throws.
    if (!ok) rt::raise(PyExc_IndexError, "expert number out of range");
    rows_ = std::move(rows);
    slots_ = std::move(slots);
    return true;
}

// The range check comes first, because bincount rejects negatives and would give more than E
// counts for values of E or above.
void ExpertGroups::group_numpy(py::handle np, py::handle a, std::size_t E) {
    py::object flat = a.attr("reshape")(-1);
    py::int_ n_experts(E);
    py::object outside =
        rt::compare(flat, py::int_(0), Py_LT) | rt::compare(flat, n_experts, Py_GE);
    if (rt::truth(np.attr("any")(outside)))
        rt::raise(PyExc_IndexError, "expert number out of range");
    // A stable sort by expert keeps each expert's entries in row order.
    py::object order = np.attr("argsort")(flat, arg("kind") = "stable");
    py::object intp = np.attr("intp");
    // With k_ == 0 the flat array is empty, and dividing by k would divide by zero.
    if (k_ == 0) {
        rows_ = np.attr("empty")(0, arg("dtype") = intp);
        slots_ = np.attr("empty")(0, arg("dtype") = intp);
    } else {
        py::int_ k(k_);
        // order holds flat positions p = row * k + slot. With k = 2, p = 3 gives row 1, slot 1.
        rows_ = np.attr("floor_divide")(order, k, arg("dtype") = intp);
        slots_ = np.attr("remainder")(order, k, arg("dtype") = intp);
    }
    // Once every value is known to be below E, minlength makes exactly E counts; the break only
    // guards the loop.
    py::object counts = np.attr("bincount")(flat, arg("minlength") = n_experts);
    std::size_t e = 0;
    for (py::handle count : counts) {
        if (e >= E) break;
        offsets_[e + 1] = offsets_[e] + count.cast<Py_ssize_t>();
        ++e;
    }
}

py::slice ExpertGroups::span(std::size_t e) const {
    return py::slice(py::int_(offsets_[e]), py::int_(offsets_[e + 1]), py::none());
}

// A copy: the callers' Python calls never see the positions that scatter reads.
py::object ExpertGroups::rows(std::size_t e) const { return rows_[span(e)].attr("copy")(); }

// The kernel path needs dst (k, n, ...) and values (size(e), ...) with matching trailing axes,
// whose product is q. For example, dst (2, 5, 3) and values (4, 3) give q = 3.
void ExpertGroups::scatter(py::handle np, std::size_t e, py::handle values, py::handle dst) const {
    py::object v = np.attr("asarray")(values);
    {
        Float64Buffer src(np, v, PyBUF_C_CONTIGUOUS);
        Float64Buffer out(np, dst, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        IntpBuffer rb(np, rows_, PyBUF_C_CONTIGUOUS), sb(np, slots_, PyBUF_C_CONTIGUOUS);
        bool fits = src.ok() && out.ok() && rb.ok() && sb.ok() && out.ndim() >= 2 &&
                    out.dim(0) == k_ && out.dim(1) == n_ && src.ndim() == out.ndim() - 1 &&
                    src.dim(0) == static_cast<std::size_t>(size(e));
        std::size_t q = 1;
        for (int d = 2; fits && d < out.ndim(); ++d) {
            fits = src.dim(d - 1) == out.dim(d);
            q *= out.dim(d);
        }
        if (fits) {
            const std::size_t first = static_cast<std::size_t>(offsets_[e]);
            const std::size_t last = static_cast<std::size_t>(offsets_[e + 1]);
            // With a zero-sized trailing axis there is nothing to write.
            if (q == 0) return;
            bool ok = true;
            rt::run_chunked(
                last - first, rows_per_chunk(q), [&](std::size_t begin, std::size_t end) {
                    if (ok)
                        ok = kernels::scatter_expert_rows(src.data(), first, q, rb.data(),
                                                          sb.data(), k_, n_, out.data(),
                                                          first + begin, first + end);
                });
            if (ok) return;
        }
    }
    // NumPy pairs each slot with its row, writing expert e's results in entry order. This also
    // runs after a kernel failure.
    dst[py::make_tuple(slots_[span(e)], rows_[span(e)])] = v;
}

}  // namespace dorv::ensemble
