// Whether an IEEE result can have raised a floating-point condition.
#pragma once

#include <cfloat>
#include <cmath>

namespace dorv::kernels {

// A result that no IEEE condition can have produced: a normal number, or an
// exact zero (when `exact_zero` says that the operands made it exactly).
inline bool quiet(double r, bool exact_zero) {
    double m = std::fabs(r);
    return (m >= DBL_MIN && m <= DBL_MAX) || (r == 0.0 && exact_zero);
}

}  // namespace dorv::kernels
