// Arithmetic on one double (One) or on two SSE2 lanes (Pair) with the very
// same IEEE operations, so that a loop body written once over `auto` lanes
// runs two at a time and finishes with one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define DORV_PAIR_LANES 1
#endif

namespace dorv::kernels::lanes {

struct One {
    double v;
    using Mask = bool;
    static One load(const double* p) { return {*p}; }
    static One splat(double x) { return {x}; }
    void store(double* p) const { *p = v; }
};
inline One operator+(One a, One b) { return {a.v + b.v}; }
inline One operator-(One a, One b) { return {a.v - b.v}; }
inline One operator*(One a, One b) { return {a.v * b.v}; }
inline One operator/(One a, One b) { return {a.v / b.v}; }
inline One sqrt(One a) { return {std::sqrt(a.v)}; }
// np.maximum(a, b): a when a >= b or a is NaN.
inline One maximum(One a, One b) { return {a.v >= b.v || a.v != a.v ? a.v : b.v}; }
// Neither zero nor of a magnitude in [low, high] (NaN included).
inline bool outside(One x, double low, double high) {
    const double m = std::fabs(x.v);
    return !(m == 0.0 || (m >= low && m <= high));
}
inline bool negative(One x) { return x.v < 0.0; }
inline bool any(bool m) { return m; }

#if DORV_PAIR_LANES
struct PairMask {
    __m128d m;
};
inline PairMask operator|(PairMask a, PairMask b) { return {_mm_or_pd(a.m, b.m)}; }
inline bool any(PairMask m) { return _mm_movemask_pd(m.m) != 0; }

struct Pair {
    __m128d v;
    using Mask = PairMask;
    static Pair load(const double* p) { return {_mm_loadu_pd(p)}; }
    static Pair splat(double x) { return {_mm_set1_pd(x)}; }
    void store(double* p) const { _mm_storeu_pd(p, v); }
};
inline Pair operator+(Pair a, Pair b) { return {_mm_add_pd(a.v, b.v)}; }
inline Pair operator-(Pair a, Pair b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Pair operator*(Pair a, Pair b) { return {_mm_mul_pd(a.v, b.v)}; }
inline Pair operator/(Pair a, Pair b) { return {_mm_div_pd(a.v, b.v)}; }
inline Pair sqrt(Pair a) { return {_mm_sqrt_pd(a.v)}; }
inline Pair maximum(Pair a, Pair b) {
    const __m128d keep = _mm_or_pd(_mm_cmpge_pd(a.v, b.v), _mm_cmpunord_pd(a.v, a.v));
    return {_mm_or_pd(_mm_and_pd(keep, a.v), _mm_andnot_pd(keep, b.v))};
}
inline PairMask outside(Pair x, double low, double high) {
    const __m128d m = _mm_andnot_pd(_mm_set1_pd(-0.0), x.v);
    const __m128d inside =
        _mm_and_pd(_mm_cmpge_pd(m, _mm_set1_pd(low)), _mm_cmple_pd(m, _mm_set1_pd(high)));
    const __m128d calm = _mm_or_pd(_mm_cmpeq_pd(m, _mm_setzero_pd()), inside);
    return {_mm_andnot_pd(calm, _mm_castsi128_pd(_mm_set1_epi32(-1)))};
}
inline PairMask negative(Pair x) { return {_mm_cmplt_pd(x.v, _mm_setzero_pd())}; }
#endif

// Runs `body(lanes, t)` for t in [0, n), two lanes at a time where it can;
// returns whether any lane's mask was set.
template <class Body>
bool any_of(std::size_t n, Body&& body) {
    std::size_t t = 0;
    bool hit = false;
#if DORV_PAIR_LANES
    PairMask pairs{_mm_setzero_pd()};
    for (; t + 2 <= n; t += 2) pairs = pairs | body(Pair{}, t);
    hit = any(pairs);
#endif
    for (; t < n; ++t) hit |= body(One{}, t);
    return hit;
}

// The same for bodies that report nothing.
template <class Body>
void each(std::size_t n, Body&& body) {
    std::size_t t = 0;
#if DORV_PAIR_LANES
    for (; t + 2 <= n; t += 2) body(Pair{}, t);
#endif
    for (; t < n; ++t) body(One{}, t);
}

}  // namespace dorv::kernels::lanes
