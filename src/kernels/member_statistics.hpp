// Statistics over the members of a stack of predictions (no Python): the
// values np.average, np.var and np.sqrt give along the member axis, one IEEE
// operation at a time and in NumPy's order of summation.
#pragma once

#include "kernels/pairwise_sum.hpp"

#include <cstddef>

namespace dorv::kernels {

// Element (i, k, j) -- sample i, member k, output j -- of a float64 stack
// lies at data[i * sample + k * member + j * output] (strides in elements).
struct MemberStack {
    const double* data;
    std::size_t samples, members, outputs;
    std::ptrdiff_t sample, member, output;
    // The members are summed pairwise, as NumPy sums along the innermost loop
    // of a reduction; otherwise one after another.
    bool pairwise;
};

// For samples [begin, end), row-major (samples, outputs):
//   mean[i, j]  = sum_k w[k] p[i, k, j] / w_sum
//   stdev[i, j] = sqrt(sum_k w[k] (p[i, k, j] - mean[i, j])^2 / w_sum)   (when stdev is not null)
// With w null every weight is one and the divisor is the member count. The
// weights are finite, w_sum is their sum, finite and non-zero.
// Returns end, or a sample at or before the first at which some step could
// make NumPy report a floating-point condition (the test is conservative):
// the samples before it are done, the rest is left to NumPy.
std::size_t member_statistics(const MemberStack& s, const double* w, double w_sum, double* mean,
                              double* stdev, std::size_t begin, std::size_t end);

}  // namespace dorv::kernels
