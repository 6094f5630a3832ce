#include "kernels/expert_aggregation.hpp"

#include "kernels/double_lanes.hpp"
#include "kernels/pairwise_lanes.hpp"
#include "kernels/pairwise_sum.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dorv::kernels {

namespace {

using lanes::any_of;
using lanes::each;

// Inputs that are zero or of a magnitude in [kLow, kHigh] keep every step of
// these aggregations clear of IEEE conditions for any K below 2^100: their
// products and quotients stay far inside the normal range, and sums and
// differences of them are exact zeros or at least the smallest ulp among
// their operands, itself normal. Other inputs go to NumPy.
constexpr double kLow = 0x1p-150, kHigh = 0x1p150;

template <class V>
auto wild(V x) {
    return outside(x, kLow, kHigh);
}
bool wild(double x) { return lanes::outside(lanes::One{x}, kLow, kHigh); }

// Whether NumPy sums the stack's experts pairwise: when each stack that it
// reduces has a single position.
bool pairwise(const Stack& in) { return (in.rows_apart ? in.q : in.n * in.q) == 1; }

// Sums over K experts of terms given one expert at a time, for up to
// `width` positions, in NumPy's order: in expert order, or pairwise over
// the experts when every position is a stack of its own (`each_pairwise`).
class ExpertSum {
public:
    ExpertSum(std::size_t K, std::size_t width, bool each_pairwise)
        : pairwise_(each_pairwise && K >= 8),
          K_(K),
          width_(width),
          terms_(pairwise_ ? K * width : 0),
          out_(width) {}

    void start(std::size_t b) {
        if (!pairwise_) std::fill_n(out_.data(), b, 0.0);
    }
    template <class V>
    void add(std::size_t k, std::size_t t, V term) {
        if (pairwise_)
            term.store(terms_.data() + k * width_ + t);
        else
            (V::load(out_.data() + t) + term).store(out_.data() + t);
    }
    // The sums of positions [0, b).
    const double* finish(std::size_t b) {
        if (pairwise_)
            each(b, [&](auto v, std::size_t t) {
                using V = decltype(v);
                (V::splat(0.0) + pairwise_lanes<V>(terms_.data() + t, K_, width_))
                    .store(out_.data() + t);
            });
        return out_.data();
    }

private:
    bool pairwise_;
    std::size_t K_, width_;
    std::vector<double> terms_, out_;
};

// Positions per block: a block's terms stay in the first-level cache, and a
// block's buffers (K per position) never outgrow a stack of P positions.
std::size_t block_width(std::size_t K, std::size_t P) {
    return std::min(P, std::max<std::size_t>(8, 4096 / std::max<std::size_t>(K, 1)));
}

// Runs `block(p, b)` over blocks of positions [p, p + b) of rows [begin, end);
// false as soon as a block finds inputs that it leaves to NumPy.
template <class Block>
bool by_blocks(const Stack& in, std::size_t width, std::size_t begin, std::size_t end,
               Block&& block) {
    const std::size_t last = end * in.q;
    for (std::size_t p = begin * in.q; p < last; p += width)
        if (!block(p, std::min(width, last - p))) return false;
    return true;
}

// The mixture of positions [p, p + b) whose (tame) expert weights are
// `weight(lanes, k, t)`; false when the means or stds are not tame.
template <class Weight>
bool mixture_block(const Stack& in, std::size_t p, std::size_t b, double eps, Weight&& weight,
                   ExpertSum& mean, ExpertSum& var, Moments out) {
    const std::size_t P = in.n * in.q;
    mean.start(b);
    for (std::size_t k = 0; k < in.K; ++k) {
        const double *m = in.means + k * P + p, *s = in.stds + k * P + p;
        bool wild_inputs = any_of(b, [&](auto v, std::size_t t) {
            using V = decltype(v);
            const V mk = V::load(m + t);
            mean.add(k, t, weight(v, k, t) * mk);
            return wild(mk) | wild(V::load(s + t));
        });
        if (wild_inputs) return false;
    }
    const double* mu = mean.finish(b);
    var.start(b);
    for (std::size_t k = 0; k < in.K; ++k) {
        const double *m = in.means + k * P + p, *s = in.stds + k * P + p;
        each(b, [&](auto v, std::size_t t) {
            using V = decltype(v);
            const V sk = V::load(s + t), d = V::load(m + t) - V::load(mu + t);
            var.add(k, t, weight(v, k, t) * (sk * sk + d * d));
        });
    }
    const double* sigma2 = var.finish(b);
    // Negative weights can make the variance negative, and a negative eps leave it so.
    return !any_of(b, [&](auto v, std::size_t t) {
        using V = decltype(v);
        const V floored = maximum(V::load(sigma2 + t), V::splat(eps));
        V::load(mu + t).store(out.mean + p + t);
        sqrt(floored).store(out.std + p + t);
        return negative(floored);
    });
}

}  // namespace

bool take_experts(const double* src, std::size_t E, std::size_t n, std::size_t q,
                  const std::ptrdiff_t* idx, std::size_t k, double* out, std::size_t begin,
                  std::size_t end) {
    for (std::size_t j = 0; j < k; ++j)
        for (std::size_t i = begin; i < end; ++i) {
            const std::ptrdiff_t e = idx[j * n + i];
            if (e < 0 || static_cast<std::size_t>(e) >= E) return false;
            const double* from = src + (static_cast<std::size_t>(e) * n + i) * q;
            double* to = out + (j * n + i) * q;
            for (std::size_t c = 0; c < q; ++c) to[c] = from[c];
        }
    return true;
}

bool simple_aggregation(Stack in, Moments out, std::size_t begin, std::size_t end) {
    const std::size_t P = in.n * in.q, K = in.K;
    const double count = static_cast<double>(K);
    const std::size_t width = block_width(K, P);
    ExpertSum sum(K, width, pairwise(in)), squares(K, width, pairwise(in));
    return by_blocks(in, width, begin, end, [&](std::size_t p, std::size_t b) {
        sum.start(b);
        squares.start(b);
        for (std::size_t k = 0; k < K; ++k) {
            const double *m = in.means + k * P + p, *s = in.stds + k * P + p;
            bool wild_inputs = any_of(b, [&](auto v, std::size_t t) {
                using V = decltype(v);
                const V mk = V::load(m + t), sk = V::load(s + t);
                sum.add(k, t, mk);
                squares.add(k, t, sk * sk);
                return wild(mk) | wild(sk);
            });
            if (wild_inputs) return false;
        }
        const double *total = sum.finish(b), *total_sq = squares.finish(b);
        each(b, [&](auto v, std::size_t t) {
            using V = decltype(v);
            const V c = V::splat(count);
            (V::load(total + t) / c).store(out.mean + p + t);
            sqrt(V::load(total_sq + t) / c).store(out.std + p + t);
        });
        return true;
    });
}

bool inverse_variance_aggregation(Stack in, double eps, Moments out, std::size_t begin,
                                  std::size_t end) {
    if (!(eps > 0.0) || wild(eps)) return false;
    const std::size_t P = in.n * in.q, K = in.K;
    const std::size_t width = block_width(K, P);
    ExpertSum total(K, width, pairwise(in)), mean(K, width, pairwise(in));
    std::vector<double> inv(K * width);  // 1 / (s ** 2 + eps) of expert k at k * width + t
    return by_blocks(in, width, begin, end, [&](std::size_t p, std::size_t b) {
        total.start(b);
        for (std::size_t k = 0; k < K; ++k) {
            const double *m = in.means + k * P + p, *s = in.stds + k * P + p;
            double* iv = inv.data() + k * width;
            bool wild_inputs = any_of(b, [&](auto v, std::size_t t) {
                using V = decltype(v);
                const V sk = V::load(s + t), x = V::splat(1.0) / (sk * sk + V::splat(eps));
                x.store(iv + t);
                total.add(k, t, x);
                return wild(sk) | wild(V::load(m + t));
            });
            if (wild_inputs) return false;
        }
        const double* sum = total.finish(b);
        mean.start(b);
        for (std::size_t k = 0; k < K; ++k) {
            const double* m = in.means + k * P + p;
            const double* iv = inv.data() + k * width;
            each(b, [&](auto v, std::size_t t) {
                using V = decltype(v);
                mean.add(k, t, (V::load(iv + t) / V::load(sum + t)) * V::load(m + t));
            });
        }
        const double* mu = mean.finish(b);
        each(b, [&](auto v, std::size_t t) {
            using V = decltype(v);
            V::load(mu + t).store(out.mean + p + t);
            sqrt(V::splat(1.0) / V::load(sum + t)).store(out.std + p + t);
        });
        return true;
    });
}

bool mixture_aggregation(Stack in, const double* w, double eps, Moments out, std::size_t begin,
                         std::size_t end) {
    for (std::size_t k = 0; k < in.K; ++k)
        if (wild(w[k])) return false;
    const std::size_t P = in.n * in.q, width = block_width(in.K, P);
    ExpertSum mean(in.K, width, pairwise(in)), var(in.K, width, pairwise(in));
    auto weight = [w](auto v, std::size_t k, std::size_t) { return decltype(v)::splat(w[k]); };
    return by_blocks(in, width, begin, end, [&](std::size_t p, std::size_t b) {
        return mixture_block(in, p, b, eps, weight, mean, var, out);
    });
}

bool distance_mixture(Stack in, const double* dist, std::size_t E, const std::ptrdiff_t* active,
                      double eps, Moments out, std::size_t begin, std::size_t end) {
    const std::size_t K = in.K, q = in.q;
    const std::size_t rows =
        std::max<std::size_t>(1, block_width(K, in.n * q) / std::max<std::size_t>(q, 1));
    const std::size_t width = rows * q;
    ExpertSum mean(K, width, q == 1), var(K, width, q == 1);
    std::vector<double> w(K * width);  // expert k's weight at the block's position t
    std::vector<double> row(K);
    auto weight = [&](auto v, std::size_t k, std::size_t t) {
        return decltype(v)::load(w.data() + k * width + t);
    };
    for (std::size_t i0 = begin; i0 < end; i0 += rows) {
        const std::size_t nr = std::min(rows, end - i0);
        for (std::size_t r = 0; r < nr; ++r) {
            const std::size_t i = i0 + r;
            // 1 / (d + eps), over its sum, over its sum: tame shifted distances
            // keep these steps normal, and tame weights the mixture.
            for (std::size_t k = 0; k < K; ++k) {
                const std::ptrdiff_t e = active[i * K + k];
                if (e < 0 || static_cast<std::size_t>(e) >= E) return false;
                const double shifted = dist[i * E + static_cast<std::size_t>(e)] + eps;
                if (!(shifted > 0.0) || wild(shifted)) return false;
                row[k] = 1.0 / shifted;
            }
            for (int pass = 0; pass < 2; ++pass) {
                const double total = 0.0 + pairwise_sum(row.data(), K, 1);
                for (std::size_t k = 0; k < K; ++k) row[k] = row[k] / total;
            }
            for (std::size_t k = 0; k < K; ++k) {
                if (wild(row[k])) return false;
                std::fill_n(w.data() + k * width + r * q, q, row[k]);
            }
        }
        if (!mixture_block(in, i0 * q, nr * q, eps, weight, mean, var, out)) return false;
    }
    return true;
}

}  // namespace dorv::kernels
