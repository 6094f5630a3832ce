/*
 * Runs the per-group loops of category_balance_augment over a snapshot that groups_of takes once:
 * the group row lists, their sizes and n_max. set_group_weights writes each smaller group's factor
 * straight into w's float64 buffer when the group is a list of exact in-range ints, and otherwise
 * assigns w[idxs] through NumPy. balanced_rows appends each group's rows and draws to a RowList,
 * which keeps positions as C++ integers until an item that is not an exact int moves them to a
 * Python list, then builds one int array. Both take the Groups made by groups_of.
 */
#include "dorv/augmentation/detail/group_balance.hpp"

#include "dorv/detail/buffers.hpp"

#include <algorithm>
#include <optional>

namespace dorv::augmentation {

namespace {

// The position an exact int holds when it lies in [0, n), else -1.
Py_ssize_t position(PyObject* item, Py_ssize_t n) {
    // Only exact ints count, so bool, NumPy integers and negatives give -1 and send the group to
    // NumPy's assignment. Example: with n 5, 4 gives 4, while 5 and -1 give -1.
    if (!PyLong_CheckExact(item)) return -1;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    return overflow == 0 && v >= 0 && v < n ? static_cast<Py_ssize_t>(v) : -1;
}

// The positions of aug_indices, kept as C++ integers while every one is an
// exact int; from the first that is not, the Python list the steps build.
class RowList {
public:
    explicit RowList(py::handle np) : np_(np) {}

    // aug_indices.extend(idxs)
    void extend(py::handle idxs, rt::Ticker& ticker) {
        // Copies leading exact ints; at the first other item or overflow, the rows so far are
        // spilled and the rest of the list is appended to the Python list, keeping order. Example:
        // [0, 1, np.int64(2)] spills after 1 and extends with [np.int64(2)].
        if (!spilled_ && PyList_CheckExact(idxs.ptr())) {
            Py_ssize_t i = 0;
            for (; i < PyList_GET_SIZE(idxs.ptr()); ++i) {
                PyObject* item = PyList_GET_ITEM(idxs.ptr(), i);
                int overflow = 0;
                long long v =
                    PyLong_CheckExact(item) ? PyLong_AsLongLongAndOverflow(item, &overflow) : 0;
                if (!PyLong_CheckExact(item) || overflow) break;
                rows_.push_back(static_cast<std::ptrdiff_t>(v));
                ticker.tick();
            }
            if (i == PyList_GET_SIZE(idxs.ptr())) return;
            spill();
            list_.attr("extend")(
                py::reinterpret_borrow<py::list>(idxs)[py::slice(i, PY_SSIZE_T_MAX, 1)]);
            return;
        }
        // A tuple, an array or any other iterable, and every call after a spill, go through
        // list.extend.
        spill();
        list_.attr("extend")(idxs);
    }

    // aug_indices.extend(dup.tolist()) for the n rows drawn (nullopt: more than an index holds)
    void extend_drawn(py::handle dup, std::optional<Py_ssize_t> n) {
        // Reads the draws as n index-sized integers; when n is unknown or the buffer does not fit,
        // falls back to dup.tolist().
        if (!spilled_ && n) {
            Block<std::ptrdiff_t> drawn(np_, dup, {*n});
            if (drawn.ok()) {
                rows_.insert(rows_.end(), drawn.data(), drawn.data() + *n);
                return;
            }
        }
        spill();
        list_.attr("extend")(dup.attr("tolist")());
    }

    // Without a spill, the positions are copied into a fresh int array; if its buffer is not
    // writable as index-sized integers, the array is built from a list instead.
    py::object array() {
        py::object int_t = rt::builtin("int");
        if (spilled_) return np_.attr("asarray")(list_, py::arg("dtype") = int_t);
        const auto n = static_cast<Py_ssize_t>(rows_.size());
        py::object out = np_.attr("empty")(n, py::arg("dtype") = int_t);
        Block<std::ptrdiff_t> dst(np_, out, {n}, PyBUF_WRITABLE);
        if (!dst.ok()) return np_.attr("asarray")(to_list(), py::arg("dtype") = int_t);
        std::copy(rows_.begin(), rows_.end(), dst.data());
        return out;
    }

private:
    py::list to_list() const {
        py::list l(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i)
            PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i),
                            rt::steal(PyLong_FromSsize_t(rows_[i])).release().ptr());
        return l;
    }
    // Runs at most once; later positions always append to list_, after the converted earlier ones.
    void spill() {
        if (spilled_) return;
        list_ = to_list();
        rows_.clear();
        spilled_ = true;
    }

    py::handle np_;
    std::vector<std::ptrdiff_t> rows_;
    py::list list_;
    bool spilled_ = false;
};

}  // namespace

// list(values()) fixes the group order. Exact lists are measured without a call, others with
// len(), whose failure raises. With no groups, n_max stays 0.
Groups groups_of(py::handle group_to_indices) {
    Groups g;
    g.rows = py::list(group_to_indices.attr("values")());
    const Py_ssize_t n = PyList_GET_SIZE(g.rows.ptr());
    g.sizes.reserve(static_cast<std::size_t>(n));
    rt::Ticker ticker;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(g.rows.ptr()); ++i) {
        PyObject* idxs = PyList_GET_ITEM(g.rows.ptr(), i);
        Py_ssize_t n_g = PyList_CheckExact(idxs) ? PyList_GET_SIZE(idxs) : PyObject_Length(idxs);
        if (n_g < 0) throw py::error_already_set();
        g.sizes.push_back(n_g);
        if (n_g > g.n_max) g.n_max = n_g;
        ticker.tick();
    }
    return g;
}

// The buffer path needs w to be 1-D, C-contiguous float64, and positions are checked against its
// length. The largest groups are skipped, and a factor not above 1.0 leaves the weights as they
// are. Example: n_g 3 with target 6 gives 2.0; n_g 8 with target 5 gives 1.0 and is skipped.
void set_group_weights(py::handle np, py::handle w, const Groups& groups, double target) {
    Float64Buffer buf(np, w, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    double* data = buf.ok() && buf.ndim() == 1 ? buf.data() : nullptr;
    const Py_ssize_t n = data ? static_cast<Py_ssize_t>(buf.dim(0)) : 0;
    rt::Ticker ticker;
    for (std::size_t k = 0; k < groups.sizes.size(); ++k) {
        const Py_ssize_t n_g = groups.sizes[k];
        ticker.tick();
        if (n_g >= groups.n_max) continue;
        // An empty group below n_max fails as Python's float division would.
        if (n_g == 0) rt::raise(PyExc_ZeroDivisionError, "float division by zero");
        const double t = static_cast<double>(n_g) >= target ? static_cast<double>(n_g) : target;
        const double factor = t / static_cast<double>(n_g);
        if (!(factor > 1.0)) continue;
        // The group's list as it is now (a Python step may have run meanwhile).
        py::object idxs = groups.rows[static_cast<Py_ssize_t>(k)];
        bool written = data && PyList_CheckExact(idxs.ptr());
        for (Py_ssize_t i = 0; written && i < PyList_GET_SIZE(idxs.ptr()); ++i) {
            Py_ssize_t r = position(PyList_GET_ITEM(idxs.ptr(), i), n);
            if (r < 0)
                written = false;
            else
                data[r] = factor;
            ticker.tick();
        }
        // Anything else as NumPy assigns it (a failure discards w with the call).
        if (!written && PyObject_SetItem(w.ptr(), idxs.ptr(), py::float_(factor).ptr()) < 0)
            throw py::error_already_set();
    }
}

// Draws only for groups below both n_max and target; comparing against the double target agrees
// with the int target_base because target is integral. rt::size_of gives nullopt when add does not
// fit an index, which keeps those draws in Python form.
py::object balanced_rows(py::handle np, py::handle rng, const Groups& groups,
                         py::handle target_base, double target) {
    RowList rows(np);
    rt::Ticker ticker;
    for (std::size_t k = 0; k < groups.sizes.size(); ++k) {
        py::object idxs = groups.rows[static_cast<Py_ssize_t>(k)];
        const Py_ssize_t n_g = groups.sizes[k];
        rows.extend(idxs, ticker);
        ticker.tick();
        if (n_g >= groups.n_max || static_cast<double>(n_g) >= target) continue;
        py::object add = target_base - py::int_(n_g);
        py::object dup = rng.attr("choice")(idxs, py::arg("size") = add, py::arg("replace") = true);
        rows.extend_drawn(dup, rt::size_of(add));
    }
    return rows.array();
}

}  // namespace dorv::augmentation
