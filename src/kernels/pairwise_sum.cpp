/*
 * NumPy's pairwise sum of one strided sequence, taken as a single lane of pairwise_lanes.
 */
#include "kernels/pairwise_sum.hpp"

#include "kernels/pairwise_lanes.hpp"

namespace dorv::kernels {

double pairwise_sum(const double* x, std::size_t n, std::size_t stride) {
    return pairwise_lanes<lanes::One>(x, n, stride).v;
}

}  // namespace dorv::kernels
