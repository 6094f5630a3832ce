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

// One row more for each of the first `rows` classes of `order`, cycling: every
// class gets rows // n_classes, the first rows % n_classes one more.
void hand_out(std::vector<py::object>& shares, const std::vector<std::size_t>& order,
              const py::object& rows) {
    if (order.empty() || !rt::is_gt(rows, py::int_(0))) return;
    auto [each, rest] = rt::unpack<2>(rt::builtin("divmod")(rows, py::int_(order.size())));
    const auto first = static_cast<std::size_t>(rt::dimension(rest));
    for (std::size_t j = 0; j < order.size(); ++j) {
        py::object add = j < first ? py::object(each + py::int_(1)) : each;
        shares[order[j]] = shares[order[j]] + add;
    }
}

py::object sum(const std::vector<py::object>& values) {
    py::object total = py::int_(0);
    for (const py::object& v : values) total = total + v;
    return total;
}

}  // namespace

std::vector<py::object> class_shares(const std::vector<Py_ssize_t>& counts, double n_rows,
                                     py::handle target) {
    const std::size_t n_classes = counts.size();
    // target * fraction converts the int as float(target) does.
    const double t = rt::to_double(target);
    std::vector<double> exact(n_classes), rounded(n_classes);
    std::vector<py::object> shares(n_classes);
    for (std::size_t c = 0; c < n_classes; ++c) {
        exact[c] = t * (static_cast<double>(counts[c]) / n_rows);
        rounded[c] = std::max(0.0, std::nearbyint(exact[c]));
        shares[c] = rt::steal(PyLong_FromDouble(rounded[c]));
    }
    std::vector<double> remainders(n_classes);
    if (rt::is_gt(sum(shares), target)) {
        for (std::size_t c = 0; c < n_classes; ++c) {
            rounded[c] = std::floor(exact[c]);
            shares[c] = rt::steal(PyLong_FromDouble(rounded[c]));
        }
    }
    for (std::size_t c = 0; c < n_classes; ++c) remainders[c] = exact[c] - rounded[c];
    hand_out(shares, largest_first(remainders), target - sum(shares));
    return shares;
}

}  // namespace dorv::augmentation
