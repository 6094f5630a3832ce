#include "dorv/augmentation/detail/class_shares.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace dorv::augmentation {

namespace {

// Class positions by `key`, largest first, equal keys in label order.
std::vector<std::size_t> largest_first(const std::vector<double>& key) {
    std::vector<std::size_t> order(key.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key[a] > key[b]; });
    return order;
}

// One row more for each of the first `rows` classes of `order`, cycling.
void hand_out(std::vector<long long>& shares, const std::vector<std::size_t>& order,
              long long rows) {
    for (long long i = 0; i < rows; ++i)
        ++shares[order[static_cast<std::size_t>(i) % order.size()]];
}

}  // namespace

std::vector<long long> class_shares(const std::vector<long long>& counts, double n_rows,
                                    long long target) {
    const std::size_t n_classes = counts.size();
    std::vector<double> exact(n_classes);
    std::vector<long long> shares(n_classes);
    long long sum = 0;
    for (std::size_t c = 0; c < n_classes; ++c) {
        exact[c] = static_cast<double>(target) * (static_cast<double>(counts[c]) / n_rows);
        shares[c] = std::max(0LL, static_cast<long long>(std::nearbyint(exact[c])));
        sum += shares[c];
    }
    std::vector<double> remainders(n_classes);
    if (sum > target) {
        long long floors = 0;
        for (std::size_t c = 0; c < n_classes; ++c) {
            shares[c] = static_cast<long long>(std::floor(exact[c]));
            remainders[c] = exact[c] - static_cast<double>(shares[c]);
            floors += shares[c];
        }
        hand_out(shares, largest_first(remainders), target - floors);
    } else if (sum < target) {
        for (std::size_t c = 0; c < n_classes; ++c)
            remainders[c] = exact[c] - static_cast<double>(shares[c]);
        hand_out(shares, largest_first(remainders), target - sum);
    }
    return shares;
}

}  // namespace dorv::augmentation
