#include "dorv/augmentation/detail/group_balance.hpp"

#include "dorv/detail/buffers.hpp"

namespace dorv::augmentation {

namespace {

// The position an exact int holds when it lies in [0, n), else -1.
Py_ssize_t position(PyObject* item, Py_ssize_t n) {
    if (!PyLong_CheckExact(item)) return -1;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    return overflow == 0 && v >= 0 && v < n ? static_cast<Py_ssize_t>(v) : -1;
}

}  // namespace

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

void set_group_weights(py::handle np, py::handle w, const Groups& groups, double target) {
    Float64Buffer buf(np, w, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    double* data = buf.ok() && buf.ndim() == 1 ? buf.data() : nullptr;
    const Py_ssize_t n = data ? static_cast<Py_ssize_t>(buf.dim(0)) : 0;
    rt::Ticker ticker;
    for (std::size_t k = 0; k < groups.sizes.size(); ++k) {
        const Py_ssize_t n_g = groups.sizes[k];
        ticker.tick();
        if (n_g >= groups.n_max) continue;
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

}  // namespace dorv::augmentation
