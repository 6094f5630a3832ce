#include "kernels/member_statistics.hpp"

#include "kernels/quiet.hpp"

#include <cfloat>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorv::kernels {

namespace {

inline bool finite(double x) { return std::fabs(x) <= DBL_MAX; }

// Sets the flag `bad` when `condition` holds, as a select the compiler can
// carry out on vectors of doubles.
inline void flag(double& bad, bool condition) { bad = condition ? 1.0 : bad; }

// Whether the product r = a * b of finite factors underflowed.
inline bool underflows(double r, double a, double b) {
    return std::fabs(r) < DBL_MIN && a != 0.0 && b != 0.0;
}

// v[i] = sqrt(v[i]), two lanes at a time where the processor has them.
inline void roots(double* v, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(v + i, _mm_sqrt_pd(_mm_loadu_pd(v + i)));
#endif
    for (; i < n; ++i) v[i] = std::sqrt(v[i]);
}

// Values (samples x outputs) per block of the one-after-another order.
constexpr std::size_t kBlockValues = 512;

// Calls f(q, x) for the values x of member k over `samples` samples from i0,
// q = (i - i0) * outputs + j. Flat: the values lie at one stride.
template <bool Flat, class F>
inline void member_values(const MemberStack& s, std::size_t i0, std::size_t samples, std::size_t k,
                          F&& f) {
    const double* base = s.data + i0 * s.sample + k * s.member;
    if constexpr (Flat) {
        const std::ptrdiff_t step = s.outputs == 1 ? s.sample : s.output;
        const std::size_t count = samples * s.outputs;
        for (std::size_t q = 0; q < count; ++q) f(q, base[q * step]);
    } else {
        for (std::size_t i = 0; i < samples; ++i)
            for (std::size_t j = 0; j < s.outputs; ++j)
                f(i * s.outputs + j, base[i * s.sample + j * s.output]);
    }
}

// A block of samples with the members summed one after another, from the
// identity 0.0 as NumPy's reduction starts: member by member over the whole
// block, so that the values advance side by side. Returns the first sample
// of the block with a value that is not quiet, or the end of the block.
//
// A term that overflows or is invalid (or a non-finite value) makes its sum
// non-finite, and a difference of finite values is exact when tiny: the terms
// themselves are only tested for underflow, the sums for being finite.
template <bool Flat, bool Weighted>
std::size_t sequential_block(const MemberStack& s, const double* w, double divisor, double* mean,
                             double* stdev, std::size_t i0, std::size_t samples, double* bad) {
    const std::size_t m = s.outputs, count = samples * m;
    double* mu = mean + i0 * m;
    for (std::size_t q = 0; q < count; ++q) {
        mu[q] = 0.0;
        bad[q] = 0.0;
    }
    for (std::size_t k = 0; k < s.members; ++k)
        member_values<Flat>(s, i0, samples, k, [&](std::size_t q, double x) {
            if constexpr (Weighted) {
                const double r = x * w[k];
                flag(bad[q], underflows(r, x, w[k]));
                x = r;
            }
            mu[q] += x;
        });
    for (std::size_t q = 0; q < count; ++q) {
        const double sum = mu[q], r = sum / divisor;
        flag(bad[q], !(finite(sum) && quiet(r, sum == 0.0)));
        mu[q] = r;
    }
    if (stdev) {
        double* sd = stdev + i0 * m;
        for (std::size_t q = 0; q < count; ++q) sd[q] = 0.0;
        for (std::size_t k = 0; k < s.members; ++k)
            member_values<Flat>(s, i0, samples, k, [&](std::size_t q, double x) {
                const double d = x - mu[q];
                double sq = d * d;
                flag(bad[q], underflows(sq, d, d));
                if constexpr (Weighted) {
                    const double r = sq * w[k];
                    flag(bad[q], underflows(r, sq, w[k]));
                    sq = r;
                }
                sd[q] += sq;
            });
        for (std::size_t q = 0; q < count; ++q) {
            const double ss = sd[q], var = ss / divisor;
            flag(bad[q], !(finite(ss) && quiet(var, ss == 0.0) && var >= 0.0));
            sd[q] = var;
        }
        roots(sd, count);
    }
    for (std::size_t q = 0; q < count; ++q)
        if (bad[q] != 0.0) return i0 + q / m;
    return i0 + samples;
}

// One sample at a time with the members gathered and summed pairwise.
std::size_t pairwise_samples(const MemberStack& s, const double* w, double divisor, double* mean,
                             double* stdev, std::size_t begin, std::size_t end) {
    const std::size_t K = s.members, m = s.outputs;
    std::vector<double> terms(K);
    double* t = terms.data();
    for (std::size_t i = begin; i < end; ++i) {
        bool ok = true;
        for (std::size_t j = 0; j < m; ++j) {
            const double* p = s.data + i * s.sample + j * s.output;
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
            double sum = 0.0;
            sum += pairwise_sum(t, K, 1);
            const double mu = sum / divisor;
            ok &= finite(sum) && quiet(mu, sum == 0.0);
            mean[i * m + j] = mu;
            if (!stdev) continue;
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
            double ss = 0.0;
            ss += pairwise_sum(t, K, 1);
            const double var = ss / divisor;
            ok &= finite(ss) && quiet(var, ss == 0.0) && var >= 0.0;
            stdev[i * m + j] = std::sqrt(var);
        }
        if (!ok) return i;
    }
    return end;
}

template <bool Flat, bool Weighted>
std::size_t sequential_samples(const MemberStack& s, const double* w, double divisor, double* mean,
                               double* stdev, std::size_t begin, std::size_t end) {
    const std::size_t per_block = s.outputs < kBlockValues ? kBlockValues / s.outputs : 1;
    std::vector<double> bad(per_block * s.outputs);
    for (std::size_t i0 = begin; i0 < end; i0 += per_block) {
        const std::size_t samples = end - i0 < per_block ? end - i0 : per_block;
        const std::size_t stop =
            sequential_block<Flat, Weighted>(s, w, divisor, mean, stdev, i0, samples, bad.data());
        if (stop < i0 + samples) return stop;
    }
    return end;
}

}  // namespace

std::size_t member_statistics(const MemberStack& s, const double* w, double w_sum, double* mean,
                              double* stdev, std::size_t begin, std::size_t end) {
    const double divisor = w ? w_sum : static_cast<double>(s.members);
    // Below eight terms NumPy's pairwise sum adds them one after another.
    if (s.pairwise && s.members >= 8)
        return pairwise_samples(s, w, divisor, mean, stdev, begin, end);
    const bool flat =
        s.outputs == 1 || s.sample == static_cast<std::ptrdiff_t>(s.outputs) * s.output;
    if (flat)
        return w ? sequential_samples<true, true>(s, w, divisor, mean, stdev, begin, end)
                 : sequential_samples<true, false>(s, w, divisor, mean, stdev, begin, end);
    return w ? sequential_samples<false, true>(s, w, divisor, mean, stdev, begin, end)
             : sequential_samples<false, false>(s, w, divisor, mean, stdev, begin, end);
}

}  // namespace dorv::kernels
