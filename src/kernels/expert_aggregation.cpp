#include "kernels/expert_aggregation.hpp"

#include <cfloat>
#include <cmath>
#include <vector>

namespace dorv::kernels {

namespace {

// A value that no IEEE condition produced and that raises none where it
// goes next: zero or a finite normal number.
inline bool calm(double x) {
    double m = std::fabs(x);
    return m == 0.0 || (m >= DBL_MIN && m <= DBL_MAX);
}

// IEEE operations on calm operands; `ok` turns false once a result is not
// calm or could have raised a condition (an underflow to zero, a division by zero).
struct Checked {
    bool ok = true;
    double in(double x) {
        ok = ok && calm(x);
        return x;
    }
    double add(double a, double b) { return in(a + b); }
    double sub(double a, double b) { return in(a - b); }
    double mul(double a, double b) {
        double r = a * b;
        ok = ok && calm(r) && (r != 0.0 || a == 0.0 || b == 0.0);
        return r;
    }
    double div(double a, double b) {
        double r = a / b;
        ok = ok && b != 0.0 && calm(r) && (r != 0.0 || a == 0.0);
        return r;
    }
    double sqrt(double x) {
        ok = ok && x >= 0.0;
        return std::sqrt(x);
    }
};

// NumPy's pairwise summation of a contiguous run (blocks of eight lanes).
double pairwise(const double* a, std::size_t n) {
    if (n < 8) {
        double r = 0.0;
        for (std::size_t i = 0; i < n; ++i) r += a[i];
        return r;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise(a, half) + pairwise(a + half, n - half);
}

// np.add.reduce over the K experts of one position: `lone` when the stack
// has a single position (NumPy then sums pairwise), else in expert order.
template <class Term>
double reduce(std::size_t K, bool lone, std::vector<double>& scratch, Checked& c, Term&& term) {
    double r = 0.0;
    if (lone) {
        scratch.resize(K);
        for (std::size_t k = 0; k < K; ++k) scratch[k] = term(k);
        r = 0.0 + pairwise(scratch.data(), K);
    } else {
        for (std::size_t k = 0; k < K; ++k) r += term(k);
    }
    return c.in(r);
}

inline double floor_at(double v, double eps) { return v >= eps || std::isnan(v) ? v : eps; }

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
    const bool lone = P == 1;
    const double count = static_cast<double>(K);
    std::vector<double> scratch;
    Checked c;
    for (std::size_t p = begin * in.q; p < end * in.q && c.ok; ++p) {
        double sum = reduce(K, lone, scratch, c, [&](std::size_t k) { return c.in(in.means[k * P + p]); });
        double squares = reduce(K, lone, scratch, c, [&](std::size_t k) {
            double s = c.in(in.stds[k * P + p]);
            return c.mul(s, s);
        });
        out.mean[p] = c.div(sum, count);
        out.std[p] = c.sqrt(c.div(squares, count));
    }
    return c.ok;
}

bool inverse_variance_aggregation(Stack in, double eps, Moments out, std::size_t begin,
                                  std::size_t end) {
    const std::size_t P = in.n * in.q, K = in.K;
    const bool lone = P == 1;
    std::vector<double> scratch, inv(K);
    Checked c;
    c.in(eps);
    for (std::size_t p = begin * in.q; p < end * in.q && c.ok; ++p) {
        for (std::size_t k = 0; k < K; ++k) {
            double s = c.in(in.stds[k * P + p]);
            inv[k] = c.div(1.0, c.add(c.mul(s, s), eps));
        }
        double total = reduce(K, lone, scratch, c, [&](std::size_t k) { return inv[k]; });
        out.mean[p] = reduce(K, lone, scratch, c, [&](std::size_t k) {
            return c.mul(c.div(inv[k], total), c.in(in.means[k * P + p]));
        });
        out.std[p] = c.sqrt(c.div(1.0, total));
    }
    return c.ok;
}

bool mixture_aggregation(Stack in, const double* w, double eps, Moments out, std::size_t begin,
                         std::size_t end) {
    const std::size_t P = in.n * in.q, K = in.K;
    const bool lone = P == 1;
    std::vector<double> scratch;
    Checked c;
    c.in(eps);
    for (std::size_t k = 0; k < K; ++k) c.in(w[k]);
    for (std::size_t p = begin * in.q; p < end * in.q && c.ok; ++p) {
        double mean = reduce(K, lone, scratch, c,
                             [&](std::size_t k) { return c.mul(w[k], c.in(in.means[k * P + p])); });
        double var = reduce(K, lone, scratch, c, [&](std::size_t k) {
            double s = c.in(in.stds[k * P + p]);
            double d = c.sub(in.means[k * P + p], mean);
            return c.mul(w[k], c.add(c.mul(s, s), c.mul(d, d)));
        });
        out.mean[p] = mean;
        out.std[p] = c.sqrt(floor_at(var, eps));
    }
    return c.ok;
}

bool distance_mixture(Stack in, const double* dist, std::size_t E, const std::ptrdiff_t* active,
                      double eps, Moments out, std::size_t begin, std::size_t end) {
    const std::size_t K = in.K, n = in.n, q = in.q;
    const bool lone = q == 1;
    std::vector<double> scratch, w(K);
    Checked c;
    c.in(eps);
    for (std::size_t i = begin; i < end && c.ok; ++i) {
        for (std::size_t j = 0; j < K; ++j) {
            const std::ptrdiff_t e = active[i * K + j];
            if (e < 0 || static_cast<std::size_t>(e) >= E) return false;
            w[j] = c.div(1.0, c.add(c.in(dist[i * E + static_cast<std::size_t>(e)]), eps));
        }
        for (int pass = 0; pass < 2; ++pass) {
            double total = c.in(0.0 + pairwise(w.data(), K));
            for (std::size_t j = 0; j < K; ++j) w[j] = c.div(w[j], total);
        }
        for (std::size_t o = 0; o < q; ++o) {
            auto at = [&](const double* a, std::size_t j) { return a[(j * n + i) * q + o]; };
            double mean = reduce(K, lone, scratch, c,
                                 [&](std::size_t j) { return c.mul(w[j], c.in(at(in.means, j))); });
            double var = reduce(K, lone, scratch, c, [&](std::size_t j) {
                double s = c.in(at(in.stds, j));
                double d = c.sub(at(in.means, j), mean);
                return c.mul(w[j], c.add(c.mul(s, s), c.mul(d, d)));
            });
            out.mean[i * q + o] = mean;
            out.std[i * q + o] = c.sqrt(floor_at(var, eps));
        }
    }
    return c.ok;
}

}  // namespace dorv::kernels
