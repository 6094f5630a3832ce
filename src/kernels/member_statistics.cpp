#include "kernels/member_statistics.hpp"

#include "kernels/quiet.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorv::kernels {

namespace {

// Two doubles on one vector register; each lane is one IEEE operation, as
// the scalar code would do it.
using v2 = double __attribute__((vector_size(16)));
using mask2 = decltype(v2{} < v2{});

// How far ahead of the values it reads a loop asks for memory.
constexpr std::size_t kAhead = 256;

inline v2 load(const double* p) {
    v2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool finite(double x) { return std::fabs(x) <= DBL_MAX; }

// Whether |x| < DBL_MIN (zeros included): a product that is this small
// underflowed unless a factor is zero.
inline mask2 tiny(v2 x) { return (x < DBL_MIN) & (x > -DBL_MIN); }

// The quotient r = sum / divisor of a finite sum raised nothing.
inline bool quiet_quotient(double sum, double r) {
    const double a = std::fabs(r);
    return (finite(sum) & (a >= DBL_MIN) & (a <= DBL_MAX)) | (r == 0.0 && sum == 0.0);
}

// ---------------------------------------------------------------------------
// Members summed pairwise: one value (sample, output) at a time, its members
// adjacent in memory.

// A term of a sum over the members: x, x w, (x - mu)^2 or (x - mu)^2 w,
// lane by lane. `bad` collects products that underflow; an overflowing or
// invalid term makes the sum non-finite, which the caller tests, and a
// difference of finite values is exact when tiny.
template <bool Weighted, bool Squared>
inline v2 term(v2 x, v2 mu, v2 w, mask2& bad) {
    if constexpr (Squared) {
        const v2 d = x - mu;
        x = d * d;
        bad |= tiny(x) & (d != 0.0);
    }
    if constexpr (Weighted) {
        const v2 r = x * w;
        bad |= tiny(r) & (x != 0.0) & (w != 0.0);
        x = r;
    }
    return x;
}

// The terms of one value whose members x[0..K) are adjacent.
template <bool Weighted, bool Squared>
struct Terms {
    const double* x;
    const double* w;
    double mu;

    v2 two(std::size_t k, mask2& bad) const {
        return term<Weighted, Squared>(load(x + k), v2{mu, mu}, Weighted ? load(w + k) : v2{}, bad);
    }
    // Asks for the memory read a little after term k; only a hint, even
    // past the end of the terms.
    void ahead(std::size_t k) const { __builtin_prefetch(x + k + kAhead); }
    // Term k on both lanes.
    double one(std::size_t k, mask2& bad) const {
        const double wk = Weighted ? w[k] : 0.0;
        return term<Weighted, Squared>(v2{x[k], x[k]}, v2{mu, mu}, v2{wk, wk}, bad)[0];
    }
};

// NumPy's pairwise summation of terms [lo, lo + n): below eight terms one
// after another; up to 128 in eight partial sums (lanes 0..7 of r0..r3)
// joined as ((r0 + r1) + (r2 + r3)) + ((r4 + r5) + (r6 + r7)), then the
// rest one after another; above 128 the two halves, split at a multiple of
// eight.
template <class T>
double pairwise(const T& t, std::size_t lo, std::size_t n, mask2& bad) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += t.one(lo + i, bad);
        return res;
    }
    if (n <= 128) {
        mask2 b = {};
        v2 r0 = t.two(lo, b), r1 = t.two(lo + 2, b);
        v2 r2 = t.two(lo + 4, b), r3 = t.two(lo + 6, b);
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8) {
            t.ahead(lo + i);
            r0 += t.two(lo + i, b);
            r1 += t.two(lo + i + 2, b);
            r2 += t.two(lo + i + 4, b);
            r3 += t.two(lo + i + 6, b);
        }
        double res = ((r0[0] + r0[1]) + (r1[0] + r1[1])) + ((r2[0] + r2[1]) + (r3[0] + r3[1]));
        for (; i < n; ++i) res += t.one(lo + i, b);
        bad |= b;
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    const double left = pairwise(t, lo, n2, bad);
    return left + pairwise(t, lo + n2, n - n2, bad);
}

template <bool Weighted>
std::size_t pairwise_samples(const MemberStack& s, const double* w, double divisor, double* mean,
                             double* stdev, std::size_t begin, std::size_t end) {
    const std::size_t K = s.members, m = s.outputs;
    // Members at another stride are gathered first.
    std::vector<double> gathered(s.member == 1 ? 0 : K);
    for (std::size_t i = begin; i < end; ++i) {
        mask2 bad = {};
        bool ok = true;
        for (std::size_t j = 0; j < m; ++j) {
            const double* x = s.data + i * s.sample + j * s.output;
            if (s.member != 1) {
                for (std::size_t k = 0; k < K; ++k) gathered[k] = x[k * s.member];
                x = gathered.data();
            }
            double sum = 0.0;
            sum += pairwise(Terms<Weighted, false>{x, w, 0.0}, 0, K, bad);
            const double mu = sum / divisor;
            ok &= quiet_quotient(sum, mu);
            mean[i * m + j] = mu;
            if (!stdev) continue;
            double ss = 0.0;
            ss += pairwise(Terms<Weighted, true>{x, w, mu}, 0, K, bad);
            const double var = ss / divisor;
            ok &= quiet_quotient(ss, var) & (var >= 0.0);
            stdev[i * m + j] = std::sqrt(var);
        }
        if (!ok || (bad[0] | bad[1]) != 0) return i;
    }
    return end;
}

// ---------------------------------------------------------------------------
// Members summed one after another, from the identity 0.0 as NumPy's
// reduction starts: a block of values advances member by member, so that the
// values of a block are summed side by side, two on a vector.

// How the values of one member lie over a block of samples: unit, all at
// stride one; strided, all at one stride; nested, per sample then output.
enum class Walk { unit, strided, nested };

// Values (samples x outputs) per block: the block's sums stay in the first
// level cache while the members stream past.
constexpr std::size_t kBlockValues = 4096;

using Pair = std::true_type;   // lanes q and q + 1
using Lone = std::false_type;  // lane q alone, on both lanes of the vector

inline v2 get(const double* p, Pair) { return load(p); }
inline v2 get(const double* p, Lone) { return v2{*p, *p}; }
inline void put(double* p, v2 v, Pair) { std::memcpy(p, &v, sizeof v); }
inline void put(double* p, v2 v, Lone) { *p = v[0]; }

// Calls f(q, x, Pair()) for values q, q + 1 and f(q, x, Lone()) for a value
// q alone, over [0, count).
template <class F>
inline void each_value(std::size_t count, F&& f) {
    std::size_t q = 0;
    for (; q + 2 <= count; q += 2) f(q, Pair());
    if (q < count) f(q, Lone());
}

// Members a pass over a block adds at once, each value's sum held on a
// register meanwhile: still one member after another for every value.
constexpr std::size_t kGroup = 4;

// Calls f(q, x, lanes) for values q (and q + 1) of a block of `samples`
// samples from i0, q = (i - i0) * outputs + j, with x[g] the value of member
// k + g, g < G.
template <Walk W, std::size_t G, class F>
inline void group_values(const MemberStack& s, std::size_t i0, std::size_t samples, std::size_t k,
                         F&& f) {
    const double* base[G];
    for (std::size_t g = 0; g < G; ++g) base[g] = s.data + i0 * s.sample + (k + g) * s.member;
    const std::size_t count = samples * s.outputs;
    v2 x[G];
    if constexpr (W == Walk::unit) {
        // The walk asks for the values it reads next: further on in these
        // members, then at the start of the next member or block.
        const double* next = k + G < s.members          ? base[G - 1] + s.member
                             : i0 + samples < s.samples ? s.data + (i0 + samples) * s.sample
                                                        : nullptr;
        std::size_t q = 0;
        for (; q + 8 <= count; q += 8) {
            const std::size_t a = q + kAhead;
            if (a < count)
                for (std::size_t g = 0; g < G; ++g) __builtin_prefetch(base[g] + a);
            else if (next)
                __builtin_prefetch(next + (a - count));
            for (std::size_t r = q; r < q + 8; r += 2) {
                for (std::size_t g = 0; g < G; ++g) x[g] = load(base[g] + r);
                f(r, x, Pair());
            }
        }
        each_value(count - q, [&](std::size_t r, auto lanes) {
            for (std::size_t g = 0; g < G; ++g) x[g] = get(base[g] + q + r, lanes);
            f(q + r, x, lanes);
        });
    } else if constexpr (W == Walk::strided) {
        const std::ptrdiff_t step = s.outputs == 1 ? s.sample : s.output;
        each_value(count, [&](std::size_t q, auto lanes) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(q) * step;
            for (std::size_t g = 0; g < G; ++g) {
                const double* p = base[g] + at;
                x[g] = decltype(lanes)::value ? v2{p[0], p[step]} : v2{p[0], p[0]};
            }
            f(q, x, lanes);
        });
    } else {
        for (std::size_t i = 0; i < samples; ++i)
            for (std::size_t j = 0; j < s.outputs; ++j) {
                for (std::size_t g = 0; g < G; ++g) {
                    const double v = base[g][i * s.sample + j * s.output];
                    x[g] = v2{v, v};
                }
                f(i * s.outputs + j, x, Lone());
            }
    }
}

// The quotients r = sum / divisor raised nothing, the sums being finite.
inline mask2 quiet_quotients(v2 sum, v2 r) {
    const mask2 finite_sum = (sum <= DBL_MAX) & (sum >= -DBL_MAX);
    const mask2 normal = ((r >= DBL_MIN) & (r <= DBL_MAX)) | ((r <= -DBL_MIN) & (r >= -DBL_MAX));
    return (finite_sum & normal) | ((r == 0.0) & (sum == 0.0));
}

inline v2 roots(v2 x) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(x);
#else
    return v2{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// Adds the terms of members [k, k + G) to the sums `acc` of a block: the
// values themselves (weighted), or the squares of their deviations from
// `mu` (weighted).
template <Walk W, bool Weighted, bool Squared, std::size_t G>
void add_group(const MemberStack& s, const double* w, std::size_t i0, std::size_t samples,
               std::size_t k, const double* mu, double* acc, mask2& bad) {
    v2 wk[G];
    for (std::size_t g = 0; g < G; ++g) wk[g] = Weighted ? v2{w[k + g], w[k + g]} : v2{};
    mask2 b = bad;
    group_values<W, G>(s, i0, samples, k, [&](std::size_t q, const v2* x, auto lanes) {
        const v2 centre = Squared ? get(mu + q, lanes) : v2{};
        v2 sum = get(acc + q, lanes);
        for (std::size_t g = 0; g < G; ++g) sum += term<Weighted, Squared>(x[g], centre, wk[g], b);
        put(acc + q, sum, lanes);
    });
    bad = b;
}

template <Walk W, bool Weighted, bool Squared>
void add_members(const MemberStack& s, const double* w, std::size_t i0, std::size_t samples,
                 const double* mu, double* acc, mask2& bad) {
    std::size_t k = 0;
    for (; k + kGroup <= s.members; k += kGroup)
        add_group<W, Weighted, Squared, kGroup>(s, w, i0, samples, k, mu, acc, bad);
    switch (s.members - k) {
        case 3:
            add_group<W, Weighted, Squared, 3>(s, w, i0, samples, k, mu, acc, bad);
            break;
        case 2:
            add_group<W, Weighted, Squared, 2>(s, w, i0, samples, k, mu, acc, bad);
            break;
        case 1:
            add_group<W, Weighted, Squared, 1>(s, w, i0, samples, k, mu, acc, bad);
            break;
        default:
            break;
    }
}

// One block; false when some value of it could make NumPy report a
// condition: the terms are tested for underflow, the sums for being finite.
template <Walk W, bool Weighted>
bool sequential_block(const MemberStack& s, const double* w, double divisor, double* mean,
                      double* stdev, std::size_t i0, std::size_t samples) {
    const std::size_t count = samples * s.outputs;
    double* mu = mean + i0 * s.outputs;
    mask2 bad = {}, quiet = ~mask2{};
    std::fill(mu, mu + count, 0.0);
    add_members<W, Weighted, false>(s, w, i0, samples, nullptr, mu, bad);
    each_value(count, [&](std::size_t q, auto lanes) {
        const v2 sum = get(mu + q, lanes), r = sum / divisor;
        quiet &= quiet_quotients(sum, r);
        put(mu + q, r, lanes);
    });
    if (stdev) {
        double* sd = stdev + i0 * s.outputs;
        std::fill(sd, sd + count, 0.0);
        add_members<W, Weighted, true>(s, w, i0, samples, mu, sd, bad);
        each_value(count, [&](std::size_t q, auto lanes) {
            const v2 ss = get(sd + q, lanes), var = ss / divisor;
            quiet &= quiet_quotients(ss, var) & (var >= 0.0);
            put(sd + q, roots(var), lanes);
        });
    }
    return ((bad[0] | bad[1]) == 0) & ((quiet[0] & quiet[1]) != 0);
}

template <Walk W, bool Weighted>
std::size_t sequential_samples(const MemberStack& s, const double* w, double divisor, double* mean,
                               double* stdev, std::size_t begin, std::size_t end) {
    const std::size_t per_block = s.outputs < kBlockValues ? kBlockValues / s.outputs : 1;
    for (std::size_t i0 = begin; i0 < end; i0 += per_block) {
        const std::size_t samples = end - i0 < per_block ? end - i0 : per_block;
        if (!sequential_block<W, Weighted>(s, w, divisor, mean, stdev, i0, samples)) return i0;
    }
    return end;
}

template <Walk W>
std::size_t sequential_samples(const MemberStack& s, const double* w, double divisor, double* mean,
                               double* stdev, std::size_t begin, std::size_t end) {
    return w ? sequential_samples<W, true>(s, w, divisor, mean, stdev, begin, end)
             : sequential_samples<W, false>(s, w, divisor, mean, stdev, begin, end);
}

}  // namespace

std::size_t member_statistics(const MemberStack& s, const double* w, double w_sum, double* mean,
                              double* stdev, std::size_t begin, std::size_t end) {
    const double divisor = w ? w_sum : static_cast<double>(s.members);
    // Below eight terms NumPy's pairwise sum adds them one after another.
    if (s.pairwise && s.members >= 8)
        return w ? pairwise_samples<true>(s, w, divisor, mean, stdev, begin, end)
                 : pairwise_samples<false>(s, w, divisor, mean, stdev, begin, end);
    const bool flat =
        s.outputs == 1 || s.sample == static_cast<std::ptrdiff_t>(s.outputs) * s.output;
    if (!flat) return sequential_samples<Walk::nested>(s, w, divisor, mean, stdev, begin, end);
    const std::ptrdiff_t step = s.outputs == 1 ? s.sample : s.output;
    if (step == 1) return sequential_samples<Walk::unit>(s, w, divisor, mean, stdev, begin, end);
    return sequential_samples<Walk::strided>(s, w, divisor, mean, stdev, begin, end);
}

}  // namespace dorv::kernels
