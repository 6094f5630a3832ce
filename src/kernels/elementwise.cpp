#include "kernels/elementwise.hpp"

#include "kernels/quiet.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dorv::kernels {

namespace {

constexpr std::size_t kBlock = 512;  // elements staged at a time

// A square d * d, quiet when it is normal or d is zero.
inline double square_of(double d, bool& q) {
    double s = d * d;
    q = quiet(s, d == 0.0);
    return s;
}

// w * s after a quiet s: quiet when normal, or an exact zero of finite factors.
inline double weighted(const double* w, std::size_t i, double s, bool& q) {
    if (!w) return s;
    double r = w[i] * s;
    q = q && quiet(r, (w[i] == 0.0 || s == 0.0) && std::fabs(w[i]) <= DBL_MAX);
    return r;
}

// Runs `value(i, j, quiet)` over rows [0, n) of k columns, staging groups of
// whole rows; returns the rows written.
template <class Value>
std::size_t rows(double* out, std::size_t n, std::size_t k, Value&& value) {
    if (k == 0) return n;
    const std::size_t group = k < kBlock ? kBlock / k : 1;
    double local[kBlock];
    std::vector<double> wide(k > kBlock ? k : 0);
    double* stage = k > kBlock ? wide.data() : local;
    for (std::size_t begin = 0; begin < n; begin += group) {
        const std::size_t end = n - begin < group ? n : begin + group;
        bool ok = true;
        std::size_t e = 0;
        for (std::size_t i = begin; i < end; ++i)
            for (std::size_t j = 0; j < k; ++j, ++e) {
                bool q;
                stage[e] = value(i, j, q);
                ok &= q;
            }
        if (!ok) return begin;
        std::memcpy(out + begin * k, stage, e * sizeof(double));
    }
    return n;
}

#if defined(__SSE2__)
#define DORV_LANES 1
// Two lanes at a time (SSE2, on every x86-64) for the common layouts: the same
// operations and quietness tests as the scalar forms.
inline __m128d vabs(__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }

// All-ones lanes where r is quiet (see quiet()).
inline __m128d calm(__m128d r, __m128d exact_zero) {
    __m128d m = vabs(r);
    __m128d normal =
        _mm_and_pd(_mm_cmpge_pd(m, _mm_set1_pd(DBL_MIN)), _mm_cmple_pd(m, _mm_set1_pd(DBL_MAX)));
    return _mm_or_pd(normal, _mm_and_pd(_mm_cmpeq_pd(r, _mm_setzero_pd()), exact_zero));
}

enum class Op { Square, WeightedSquare, Absolute, Relative };

// One pair of lanes of `op` at element i of a block (a, b and w point at the
// block's operands); clears the lanes of `good` whose results are not quiet.
template <Op op>
inline __m128d lanes(const double* a, const double* b, const double* w, double c, std::size_t i,
                     __m128d& good) {
    const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(DBL_MAX);
    if constexpr (op == Op::Absolute) {
        __m128d d = vabs(_mm_sub_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
        good = _mm_and_pd(good, _mm_cmple_pd(d, top));
        return d;
    } else if constexpr (op == Op::Relative) {
        __m128d x = _mm_loadu_pd(a + i), ev = _mm_set1_pd(c);
        __m128d m = vabs(x);
        __m128d ge = _mm_cmpge_pd(m, ev);  // np.maximum; a NaN m is caught below
        __m128d denom = _mm_or_pd(_mm_and_pd(ge, m), _mm_andnot_pd(ge, ev));
        __m128d d = _mm_sub_pd(x, _mm_loadu_pd(b + i));
        __m128d r = vabs(_mm_div_pd(d, denom));
        good = _mm_and_pd(
            good, _mm_and_pd(_mm_and_pd(_mm_cmple_pd(vabs(d), top), calm(r, _mm_cmpeq_pd(d, zero))),
                             _mm_cmpord_pd(m, m)));
        return r;
    } else {
        __m128d d = _mm_sub_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i));
        __m128d s = _mm_mul_pd(d, d);
        good = _mm_and_pd(good, calm(s, _mm_cmpeq_pd(d, zero)));
        if constexpr (op == Op::WeightedSquare) {
            __m128d wv = _mm_loadu_pd(w + i);
            __m128d r = _mm_mul_pd(wv, s);
            __m128d exact = _mm_and_pd(_mm_or_pd(_mm_cmpeq_pd(wv, zero), _mm_cmpeq_pd(s, zero)),
                                       _mm_cmple_pd(vabs(wv), top));
            good = _mm_and_pd(good, calm(r, exact));
            return r;
        }
        return s;
    }
}

// Over n rows of k <= kBlock columns stored flat, in blocks of whole rows.
// The second operand is b, or the per-column m tiled over the rows; w holds
// one weight per row (WeightedSquare). `one(e, quiet)` is the scalar form for
// a block's odd last element. Returns the rows written.
template <Op op, class One>
std::size_t flat(const double* a, const double* b, const double* m, const double* w, double c,
                 double* out, std::size_t n, std::size_t k, One&& one) {
    if (k == 0) return n;  // no element
    double stage[kBlock], tiled_m[kBlock], tiled_w[kBlock];
    const std::size_t len = n * k, block = kBlock / k * k;
    if (m)
        for (std::size_t i = 0; i < block; ++i) tiled_m[i] = m[i % k];
    for (std::size_t begin = 0; begin < len; begin += block) {
        const std::size_t count = len - begin < block ? len - begin : block;
        const double* pb = m ? tiled_m : b + begin;
        const double* pw = nullptr;
        if constexpr (op == Op::WeightedSquare) {
            if (k == 1) {
                pw = w + begin;
            } else {
                for (std::size_t r = 0, i = 0; i < count; ++r)
                    for (std::size_t j = 0; j < k; ++j, ++i) tiled_w[i] = w[begin / k + r];
                pw = tiled_w;
            }
        }
        __m128d good = _mm_castsi128_pd(_mm_set1_epi32(-1));
        std::size_t e = 0;
        for (; e + 2 <= count; e += 2)
            _mm_storeu_pd(stage + e, lanes<op>(a + begin, pb, pw, c, e, good));
        bool ok = _mm_movemask_pd(good) == 3;
        for (; e < count; ++e) {
            bool q;
            stage[e] = one(begin + e, q);
            ok &= q;
        }
        if (!ok) return begin / k;
        std::memcpy(out + begin, stage, count * sizeof(double));
    }
    return n;
}
#endif

}  // namespace

std::size_t squared_difference(const double* a, const double* b, const double* w, double* out,
                               std::size_t n, std::size_t k) {
    auto one = [&](std::size_t i, std::size_t j, bool& q) {
        return weighted(w, i, square_of(a[i * k + j] - b[i * k + j], q), q);
    };
#if DORV_LANES
    if (k <= kBlock) {
        auto tail = [&](std::size_t e, bool& q) { return one(e / k, e % k, q); };
        if (w) return flat<Op::WeightedSquare>(a, b, nullptr, w, 0.0, out, n, k, tail);
        return flat<Op::Square>(a, b, nullptr, nullptr, 0.0, out, n, k, tail);
    }
#endif
    return rows(out, n, k, one);
}

std::size_t absolute_difference(const double* a, const double* b, double* out, std::size_t n,
                                std::size_t k) {
    // A tiny difference is exact: a difference never underflows.
    auto one = [&](std::size_t e, bool& q) {
        double d = std::fabs(a[e] - b[e]);
        q = d <= DBL_MAX;
        return d;
    };
#if DORV_LANES
    if (k <= kBlock) return flat<Op::Absolute>(a, b, nullptr, nullptr, 0.0, out, n, k, one);
#endif
    return rows(out, n, k,
                [&](std::size_t i, std::size_t j, bool& q) { return one(i * k + j, q); });
}

std::size_t absolute_relative_difference(const double* a, const double* b, double eps, double* out,
                                         std::size_t n, std::size_t k) {
    auto one = [&](std::size_t e, bool& q) {
        double x = a[e];
        double m = std::fabs(x);
        double denom = m >= eps ? m : eps;  // np.maximum; a NaN m is caught below
        double d = x - b[e];
        double r = std::fabs(d / denom);
        q = std::fabs(d) <= DBL_MAX && quiet(r, d == 0.0) && !std::isnan(m);
        return r;
    };
#if DORV_LANES
    if (k <= kBlock) return flat<Op::Relative>(a, b, nullptr, nullptr, eps, out, n, k, one);
#endif
    return rows(out, n, k,
                [&](std::size_t i, std::size_t j, bool& q) { return one(i * k + j, q); });
}

std::size_t squared_deviation(const double* a, const double* m, const double* w, double* out,
                              std::size_t n, std::size_t k) {
    auto one = [&](std::size_t i, std::size_t j, bool& q) {
        return weighted(w, i, square_of(a[i * k + j] - m[j], q), q);
    };
#if DORV_LANES
    if (k <= kBlock) {
        auto tail = [&](std::size_t e, bool& q) { return one(e / k, e % k, q); };
        if (w) return flat<Op::WeightedSquare>(a, nullptr, m, w, 0.0, out, n, k, tail);
        return flat<Op::Square>(a, nullptr, m, nullptr, 0.0, out, n, k, tail);
    }
#endif
    return rows(out, n, k, one);
}

void negate(const double* x, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = -x[i];
}

namespace {

// NumPy's maximum for float64: a NaN first operand wins, otherwise the larger,
// the second on a tie.
inline double maximum(double v, double bound) { return (v > bound || v != v) ? v : bound; }

}  // namespace

void lower_clip(const double* x, bool negated, double bound, double* out, std::size_t n) {
    if (negated)
        for (std::size_t i = 0; i < n; ++i) out[i] = maximum(-x[i], bound);
    else
        for (std::size_t i = 0; i < n; ++i) out[i] = maximum(x[i], bound);
}

}  // namespace dorv::kernels
