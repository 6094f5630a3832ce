// Per-row values looked up from a per-group table (no Python).
#pragma once

#include <cstddef>

namespace dorv::kernels {

// out[i] = table[index[i]] for i in [begin, end); every index must be valid.
void take(const double* table, const std::ptrdiff_t* index, double* out, std::size_t begin,
          std::size_t end);

}  // namespace dorv::kernels
