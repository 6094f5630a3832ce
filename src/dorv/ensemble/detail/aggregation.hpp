// The aggregations of stacked expert predictions, the first axis being the
// experts. Plain float64 stacks go through the kernels; anything else, and
// any stack on which NumPy would report a floating-point condition, through
// the NumPy expressions themselves. Each returns (final_mean, final_std).
#pragma once

#include "runtime/runtime.hpp"

namespace dorv::ensemble {

// What the aggregations reduce: the stacks (K, n[, q]) as one stack, or each
// row's (K, 1[, q]) as a stack of its own, as the distance routing's rows
// are. NumPy sums the experts in another order for each: pairwise for a
// stack of one position, else one expert after another.
enum class Stacks { whole, rows_apart };

// np.mean(means, axis=0), np.sqrt(np.mean(stds ** 2, axis=0))
py::tuple simple_aggregation(py::handle np, py::handle means, py::handle stds,
                             Stacks stacks = Stacks::whole);

// Weights 1 / (stds ** 2 + eps), normalised over the experts; std sqrt(1 / their sum).
py::tuple inverse_variance_aggregation(py::handle np, py::handle means, py::handle stds,
                                       py::handle eps, Stacks stacks = Stacks::whole);

// One weight per expert (equal when `weights` is None, else `weights` over
// their sum); variance sum w (s^2 + (m - mean)^2), floored at eps.
py::tuple mixture_aggregation(py::handle np, py::handle means, py::handle stds, py::handle weights,
                              py::handle eps, Stacks stacks = Stacks::whole);

// The mixture of every row's own experts weighed by inverse distance:
// means and stds (k, n[, q]) hold row i's experts active[i] (n, k) in order,
// distances (n, E) every row's distance to every expert; writes the rows'
// results into final_preds and final_stds ((n,) or (n, q)). For a scalar eps.
void distance_mixture(py::handle np, py::handle means, py::handle stds, py::handle distances,
                      py::handle active, py::handle eps, py::handle final_preds,
                      py::handle final_stds);

// Whether eps is an exact Python float or int or one of NumPy's own scalars,
// which combine with all rows' stacks as with one row's. Any other (a
// subclass with arithmetic of its own, an array) gets the rows one at a time.
bool scalar_eps(py::handle eps);

}  // namespace dorv::ensemble
