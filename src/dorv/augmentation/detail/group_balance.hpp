// The per-group loops of category_balance_augment. The row positions are
// Python ints, so the loops hold the GIL and serve the interpreter through
// rt::Ticker; plain lists of ints are read in place, anything else takes the
// Python statements.
#pragma once

#include "runtime/runtime.hpp"

#include <vector>

namespace dorv::augmentation {

// group_to_indices.values(), in order, with the len() of each and the largest
// of them (0 without groups).
struct Groups {
    py::list rows;
    std::vector<Py_ssize_t> sizes;
    Py_ssize_t n_max = 0;
};
Groups groups_of(py::handle group_to_indices);

// w[idxs] = float(max(n_g, target)) / float(n_g) for every group with
// n_g < n_max whose factor exceeds 1.0; `w` is a fresh float64 vector.
void set_group_weights(py::handle np, py::handle w, const Groups& groups, double target);

// aug_indices of mode "passthrough" as np.asarray(aug_indices, dtype=int):
// group by group, its rows, then, for a group smaller than n_max and than
// `target` (target_base), the rows rng.choice(idxs, size=target_base - n_g,
// replace=True) draws from it.
py::object balanced_rows(py::handle np, py::handle rng, const Groups& groups,
                         py::handle target_base, double target);

}  // namespace dorv::augmentation
