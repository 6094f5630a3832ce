#include "kernels/histogram_weights.hpp"

#include <algorithm>
#include <cmath>

namespace dorv::kernels {

namespace {

// Rows combined per pass over the sources: their partial results stay in cache.
constexpr std::size_t kBlock = 512;

// The bin of a value in searchable edges. Near-uniform edges (as np.histogram
// makes them) are found by one guess and one check; others by bisection.
class BinSearch {
public:
    BinSearch(const double* edges, std::size_t n_edges)
        : e_(edges), nb_(n_edges - 1), lo_(edges[0]), hi_(edges[n_edges - 1]) {
        const double width = hi_ - lo_;
        scale_ = width > 0 && std::isfinite(width) ? static_cast<double>(nb_) / width : 0.0;
    }

    std::size_t operator()(double v) const {
        if (!(v >= lo_)) return v != v ? nb_ - 1 : 0;  // NaN counts every edge, like +inf
        if (v >= hi_) return nb_ - 1;
        // Now e_[0] <= v < e_[nb_]: exactly one k in [0, nb_) has e_[k] <= v < e_[k + 1].
        const double g = (v - lo_) * scale_;
        const std::size_t k = g < static_cast<double>(nb_) ? static_cast<std::size_t>(g) : nb_ - 1;
        if (v < e_[k]) return bin(std::upper_bound(e_, e_ + k, v));
        if (!(v < e_[k + 1])) return bin(std::upper_bound(e_ + k + 1, e_ + nb_, v));
        return k;
    }

private:
    // The bin below the first edge past v: within [0, nb_) whatever the edges
    // hold now (they were searchable when checked).
    std::size_t bin(const double* past) const {
        const std::size_t b = static_cast<std::size_t>(past - e_) - 1;
        return b < nb_ ? b : nb_ - 1;
    }

    const double* e_;
    std::size_t nb_;
    double lo_, hi_, scale_;
};

// Calls f(i, weight) for each row of [begin, end).
template <class F>
void for_each_weight(const WeightSource& s, std::size_t begin, std::size_t end, F&& f) {
    if (!s.values) {
        const double w = s.table[0];
        for (std::size_t i = begin; i < end; ++i) f(i, w);
    } else if (!s.edges) {
        const double* v = s.values;
        for (std::size_t i = begin; i < end; ++i)
            f(i, v[static_cast<std::ptrdiff_t>(i) * s.stride]);
    } else {
        const BinSearch bin(s.edges, s.n_edges);
        const double* v = s.values;
        const double* table = s.table;
        for (std::size_t i = begin; i < end; ++i)
            f(i, table[bin(v[static_cast<std::ptrdiff_t>(i) * s.stride])]);
    }
}

}  // namespace

bool searchable_edges(const double* edges, std::size_t n_edges) {
    if (n_edges < 2) return false;
    for (std::size_t i = 0; i < n_edges; ++i) {
        if (!std::isfinite(edges[i])) return false;
        if (i > 0 && edges[i] < edges[i - 1]) return false;
    }
    return true;
}

void gather_weights(const WeightSource& source, double* out, std::size_t begin, std::size_t end) {
    for_each_weight(source, begin, end, [out](std::size_t i, double w) { out[i] = w; });
}

void combine_weights(const WeightSource* sources, std::size_t m, Combine how, double* out,
                     std::size_t begin, std::size_t end) {
    const double count = static_cast<double>(m);
    for (std::size_t b = begin; b < end; b += kBlock) {
        const std::size_t e = std::min(end, b + kBlock);
        gather_weights(sources[0], out, b, e);
        for (std::size_t r = 1; r < m; ++r) {
            if (how == Combine::Mean)
                for_each_weight(sources[r], b, e,
                                [out](std::size_t i, double w) { out[i] = out[i] + w; });
            else
                for_each_weight(sources[r], b, e, [out](std::size_t i, double w) {
                    if (w > out[i]) out[i] = w;
                });
        }
        if (how == Combine::Mean)
            for (std::size_t i = b; i < e; ++i) out[i] = out[i] / count;
    }
}

bool plain_weights(const double* w, std::size_t begin, std::size_t end) {
    bool ok = true;
    for (std::size_t i = begin; i < end; ++i) {
        const double x = w[i];
        ok &= !std::signbit(x) && (x == 0.0 || (x >= 1e-290 && (x <= 1e300 || std::isinf(x))));
    }
    return ok;
}

}  // namespace dorv::kernels
