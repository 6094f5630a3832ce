/*
 * Gathers doubles from a per-group table through an index, one sub-range per call.
 */
#include "kernels/take.hpp"

namespace dorv::kernels {

void take(const double* table, const std::ptrdiff_t* index, double* __restrict out,
          std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = table[index[i]];
}

}  // namespace dorv::kernels
