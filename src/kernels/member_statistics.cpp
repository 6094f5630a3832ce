#include "kernels/member_statistics.hpp"

#include "kernels/quiet.hpp"

#include <cfloat>
#include <cmath>
#include <vector>

namespace dorv::kernels {

double pairwise_sum(const double* x, std::size_t n, std::ptrdiff_t stride) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += x[i * stride];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = x[j * stride];
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += x[(i + j) * stride];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += x[i * stride];
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(x, n2, stride) + pairwise_sum(x + n2 * stride, n - n2, stride);
}

namespace {

// The sum of t[0..n) as the reduction makes it: from the identity 0.0.
inline double reduce(const double* t, std::size_t n, bool pairwise) {
    double s = 0.0;
    if (pairwise) {
        s += pairwise_sum(t, n, 1);
    } else {
        for (std::size_t k = 0; k < n; ++k) s += t[k];
    }
    return s;
}

inline bool finite(double x) { return std::fabs(x) <= DBL_MAX; }

}  // namespace

std::size_t member_statistics(const MemberStack& s, const double* w, double w_sum, double* mean,
                              double* stdev, std::size_t begin, std::size_t end) {
    const std::size_t K = s.members, m = s.outputs;
    const double divisor = w ? w_sum : static_cast<double>(K);
    std::vector<double> terms(K);
    double* t = terms.data();
    for (std::size_t i = begin; i < end; ++i) {
        bool ok = true;
        for (std::size_t j = 0; j < m; ++j) {
            const double* p = s.data + i * s.sample + j * s.output;
            // A finite sum has finite terms: nothing overflowed or was invalid.
            for (std::size_t k = 0; k < K; ++k) {
                const double x = p[k * s.member];
                if (w) {
                    const double r = x * w[k];
                    ok &= quiet(r, x == 0.0 || w[k] == 0.0);
                    t[k] = r;
                } else {
                    t[k] = x;
                }
            }
            const double sum = reduce(t, K, s.pairwise);
            const double mu = sum / divisor;
            ok &= finite(sum) && quiet(mu, sum == 0.0);
            mean[i * m + j] = mu;
            if (!stdev) continue;
            // Differences of finite values are exact when tiny.
            for (std::size_t k = 0; k < K; ++k) {
                const double d = p[k * s.member] - mu;
                double sq = d * d;
                ok &= finite(d) && quiet(sq, d == 0.0);
                if (w) {
                    const double r = sq * w[k];
                    ok &= quiet(r, sq == 0.0 || w[k] == 0.0);
                    sq = r;
                }
                t[k] = sq;
            }
            const double ss = reduce(t, K, s.pairwise);
            const double var = ss / divisor;
            ok &= finite(ss) && quiet(var, ss == 0.0) && var >= 0.0;
            stdev[i * m + j] = std::sqrt(var);
        }
        if (!ok) return i;
    }
    return end;
}

}  // namespace dorv::kernels
