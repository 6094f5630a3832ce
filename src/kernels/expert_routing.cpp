#include "kernels/expert_routing.hpp"

namespace dorv::kernels {

bool count_expert_rows(const std::ptrdiff_t* active, std::size_t k, std::size_t E,
                       std::ptrdiff_t* counts, std::size_t begin, std::size_t end) {
    for (std::size_t t = begin * k; t < end * k; ++t) {
        const std::ptrdiff_t e = active[t];
        if (e < 0 || static_cast<std::size_t>(e) >= E) return false;
        ++counts[e];
    }
    return true;
}

void group_expert_rows(const std::ptrdiff_t* active, std::size_t k, std::ptrdiff_t* next,
                       std::ptrdiff_t* rows, std::ptrdiff_t* slots, std::size_t begin,
                       std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            const std::ptrdiff_t at = next[active[i * k + j]]++;
            rows[at] = static_cast<std::ptrdiff_t>(i);
            slots[at] = static_cast<std::ptrdiff_t>(j);
        }
}

void scatter_expert_rows(const double* src, std::size_t first, std::size_t q,
                         const std::ptrdiff_t* rows, const std::ptrdiff_t* slots, std::size_t n,
                         double* dst, std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
        const double* from = src + (t - first) * q;
        double* to =
            dst + (static_cast<std::size_t>(slots[t]) * n + static_cast<std::size_t>(rows[t])) * q;
        for (std::size_t c = 0; c < q; ++c) to[c] = from[c];
    }
}

}  // namespace dorv::kernels
