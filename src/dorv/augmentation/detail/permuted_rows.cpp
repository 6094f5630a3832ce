/*
 * Reorders X, y and, when not None, w by one shared permutation draw, so their rows stay aligned.
 */
#include "dorv/augmentation/detail/permuted_rows.hpp"

namespace dorv::augmentation {

void permute_rows(py::handle rng, py::handle n_rows, py::object& X, py::object& y, py::object& w) {
    py::object order = rng.attr("permutation")(n_rows);
    X = X[order];
    y = y[order];
    if (!w.is_none()) w = w[order];
}

}  // namespace dorv::augmentation
