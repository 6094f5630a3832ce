// How synthetic rows are shared out over classes in proportion to their sizes.
#pragma once

#include <vector>

namespace dorv::augmentation {

// Rows for each class, given the classes' row counts (in label order), their
// total as a float and the rows to share out. Each exact share
// target * (count / n_rows) is rounded half to even (never below zero); when
// the rounded shares fall short of the target, the classes with the largest
// remainders get one row more each (ties in label order). When they overshoot,
// the shares are the floors of the exact shares instead, and the rows left go
// one each to the largest fractional parts (ties in label order).
std::vector<long long> class_shares(const std::vector<long long>& counts, double n_rows,
                                    long long target);

}  // namespace dorv::augmentation
