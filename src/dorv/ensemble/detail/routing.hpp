// The experts that serve each row: selected from stacked predictions, or
// grouped so that every expert predicts its rows at once.
#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>
#include <vector>

namespace dorv::ensemble {

// np.take_along_axis(src, active[:, :, None] if three_d else active, axis=0):
// the values of the experts that active (k, n) selects for every row.
py::object take_experts(py::handle np, py::handle src, py::handle active, bool three_d);

// The rows that each expert serves, `active` (n, k) numbering every row's
// experts in [0, E): grouped by the kernels, or by NumPy's steps for an array
// that they do not take.
class ExpertGroups {
public:
    ExpertGroups(py::handle np, py::handle active, std::size_t E);

    // Entries of expert e, and its rows in increasing order (a new intp array).
    Py_ssize_t size(std::size_t e) const { return offsets_[e + 1] - offsets_[e]; }
    py::object rows(std::size_t e) const;

    // dst (k, n[, q]) at [slot, row] for each of expert e's entries = values,
    // expert e's results for rows(e).
    void scatter(py::handle np, std::size_t e, py::handle values, py::handle dst) const;

private:
    // The groups by the kernels; false, with nothing grouped, when they do not take `a`.
    bool group_kernel(py::handle np, py::handle a, std::size_t E);
    void group_numpy(py::handle np, py::handle a, std::size_t E);
    py::slice span(std::size_t e) const;

    py::object rows_, slots_;
    std::vector<Py_ssize_t> offsets_;
    std::size_t n_ = 0, k_ = 0;
};

}  // namespace dorv::ensemble
