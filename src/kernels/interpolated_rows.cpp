/*
 * Builds output rows that are either converted copies of a block's rows or blends b + alpha * (p -
 * b) of two of them, for any listed element type, and blends per-row float64 weights the same way.
 * resolve_rows first maps each requested position to a base row, a partner (-1 when none) and an
 * alpha, checking every index. interpolate_rows and interpolate_weights then consume those
 * RowSources. magnitudes scans values and alphas, merge joins scans of separate ranges, and the
 * two quiet tests use the result to tell whether blending can raise no floating-point condition.
 */
#include "kernels/interpolated_rows.hpp"

#include "kernels/row_access.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace dorv::kernels {

namespace {

// Prefetch step in bytes: one prefetch for each 64-byte span of a row.
constexpr std::ptrdiff_t kLine = 64;

// p - b in T (wrapping for integers), as a double.
template <class T>
inline double difference(T p, T b) {
    // Floats subtract in T itself, so a float32 difference rounds to float32 before it is widened.
    if constexpr (std::is_floating_point_v<T>) {
        const T d = p - b;
        return static_cast<double>(d);
    } else {
        using U = std::make_unsigned_t<T>;
        // Integers subtract modulo 2^bits in the unsigned type and then read back as T, so for
        // int8, p = -128 and b = 1 give 127, not -129, and no signed overflow occurs.
        const U d = static_cast<U>(static_cast<U>(p) - static_cast<U>(b));
        return static_cast<double>(static_cast<T>(d));
    }
}

inline void note(Magnitudes& m, double x) {
    // A NaN or infinite value only clears finite; it never enters max_abs or min_nonzero.
    if (!std::isfinite(x)) {
        m.finite = false;
        return;
    }
    const double a = std::fabs(x);
    if (a > m.max_abs) m.max_abs = a;
    // Zeros are skipped, so min_nonzero keeps its start value when every value is zero.
    if (a != 0.0 && a < m.min_nonzero) m.min_nonzero = a;
}

template <class T>
Magnitudes scan(const ElementRows& a, std::size_t begin, std::size_t end) {
    Magnitudes m;
    for (std::size_t i = begin; i < end; ++i) {
        const char* row = a.data + static_cast<std::ptrdiff_t>(i) * a.row_stride;
        for (std::ptrdiff_t c = 0; c < a.cols; ++c)
            note(m, static_cast<double>(load<T>(row + c * a.col_stride)));
    }
    return m;
}

// Calls f.template operator()<T>() with T the block's element type.
template <class F>
auto dispatch(Element e, F&& f) {
    switch (e) {
        case Element::Float64:
            return f.template operator()<double>();
        case Element::Float32:
            return f.template operator()<float>();
        case Element::Int8:
            return f.template operator()<std::int8_t>();
        case Element::Int16:
            return f.template operator()<std::int16_t>();
        case Element::Int32:
            return f.template operator()<std::int32_t>();
        case Element::Int64:
            return f.template operator()<std::int64_t>();
        case Element::UInt8:
            return f.template operator()<std::uint8_t>();
        case Element::UInt16:
            return f.template operator()<std::uint16_t>();
        case Element::UInt32:
            return f.template operator()<std::uint32_t>();
        // UInt64 leaves the switch for the final call, which also serves any value not listed.
        case Element::UInt64:
            break;
    }
    return f.template operator()<std::uint64_t>();
}

inline void prefetch_row(const char* row, std::ptrdiff_t bytes) {
    // Covers bytes in kLine steps, so a row is prefetched span by span.
    for (std::ptrdiff_t off = 0; off < bytes; off += kLine) __builtin_prefetch(row + off);
}

// Row by row, into an output whose rows are packed.
template <class T, bool Contiguous>
void interpolate(const ElementRows& a, const RowSources& src, std::size_t count,
                 const OutRows& out) {
    constexpr std::ptrdiff_t kSize = static_cast<std::ptrdiff_t>(sizeof(T));
    // On the contiguous path the column stride is the constant sizeof(T), so the inner loops index
    // like a plain array.
    const std::ptrdiff_t cs = Contiguous ? kSize : a.col_stride;
    const std::ptrdiff_t cols = a.cols, row_bytes = cols * cs;
    auto row = [&](std::ptrdiff_t r) { return a.data + r * a.row_stride; };
    for (std::size_t k = 0; k < count; ++k) {
        // Prefetching runs only on the contiguous path, where a row's bytes form one span of
        // row_bytes.
        if (Contiguous && k + kAhead < count) {
            prefetch_row(row(src.base[k + kAhead]), row_bytes);
            if (src.partner[k + kAhead] >= 0) prefetch_row(row(src.partner[k + kAhead]), row_bytes);
        }
        // dst is indexed by c, which needs the output row packed as doubles; interpolate_rows
        // sends other multi-column outputs to interpolate_columns.
        double* __restrict dst = reinterpret_cast<double*>(out.row(static_cast<std::ptrdiff_t>(k)));
        const char* from = row(src.base[k]);
        // A negative partner marks a copied row: its values are converted, not blended.
        if (src.partner[k] < 0) {
            for (std::ptrdiff_t c = 0; c < cols; ++c)
                dst[c] = static_cast<double>(load<T>(from + c * cs));
            continue;
        }
        const char* to = row(src.partner[k]);
        const double f = src.alpha[k];
        for (std::ptrdiff_t c = 0; c < cols; ++c) {
            const T b = load<T>(from + c * cs);
            // The product is taken in double. For b = 10, p = 14 and f = 0.25 the result is 10 +
            // 0.25 * 4 = 11.
            const double product = f * difference<T>(load<T>(to + c * cs), b);
            dst[c] = static_cast<double>(b) + product;
        }
    }
}

// Column by column, into an output in Fortran order (contiguous columns).
template <class T>
void interpolate_columns(const ElementRows& a, const RowSources& src, std::size_t count,
                         const OutRows& out) {
    for (std::ptrdiff_t c = 0; c < a.cols; ++c) {
        const char* col = a.data + c * a.col_stride;
        char* dst = out.data + c * out.col_stride;
        // Each column is walked over all count rows before the next one, matching an output whose
        // columns are contiguous.
        for (std::size_t k = 0; k < count; ++k) {
            const T b = load<T>(col + src.base[k] * a.row_stride);
            double v = static_cast<double>(b);
            if (src.partner[k] >= 0) {
                const double product =
                    src.alpha[k] * difference<T>(load<T>(col + src.partner[k] * a.row_stride), b);
                v = static_cast<double>(b) + product;
            }
            store(dst + static_cast<std::ptrdiff_t>(k) * out.row_stride, v);
        }
    }
}

}  // namespace

void Magnitudes::merge(const Magnitudes& other) {
    // Keeps the larger max_abs and the smaller min_nonzero, so merged range scans equal one scan
    // over their union.
    finite = finite && other.finite;
    if (other.max_abs > max_abs) max_abs = other.max_abs;
    if (other.min_nonzero < min_nonzero) min_nonzero = other.min_nonzero;
}

Magnitudes magnitudes(const ElementRows& a, std::size_t begin, std::size_t end) {
    // The template lambda is instantiated for every element type; dispatch calls the one matching
    // a.element.
    return dispatch(a.element, [&]<class T>() { return scan<T>(a, begin, end); });
}

Magnitudes magnitudes(const double* v, std::ptrdiff_t stride, std::size_t begin, std::size_t end) {
    Magnitudes m;
    for (std::size_t i = begin; i < end; ++i) note(m, v[static_cast<std::ptrdiff_t>(i) * stride]);
    return m;
}

bool interpolation_is_quiet(Element element, const Magnitudes& values, const Magnitudes& alpha) {
    // Any NaN or infinity among values or alphas rules out a quiet blend at once.
    if (!values.finite || !alpha.finite) return false;
    // Bounds on a difference and on its smallest non-zero magnitude: every
    // value at least m in magnitude is a multiple of m's last significand bit.
    double diff_max, diff_min;
    switch (element) {
        case Element::Float64:
            if (!(values.max_abs <= DBL_MAX / 8)) return false;
            diff_max = 2.0 * values.max_abs;
            // A float64 difference is at most 2 * max_abs, and when non-zero at least min_nonzero
            // * 2^-53; min_nonzero 3.0 gives 3 * 2^-53.
            diff_min = values.min_nonzero * 0x1p-53;
            break;
        case Element::Float32:
            if (!(values.max_abs <= FLT_MAX / 8)) return false;
            diff_max = 2.0 * values.max_abs;
            diff_min = values.min_nonzero * 0x1p-24;
            break;
        default:  // integers wrap around
            // Wrapped integer differences stay below 2^64 in magnitude and, when non-zero, are at
            // least 1.
            diff_max = 0x1p64;
            diff_min = 1.0;
            break;
    }
    // The product and the sum stay finite, with room for rounding.
    if (!(alpha.max_abs * diff_max <= DBL_MAX / 8) || !(values.max_abs <= DBL_MAX / 8))
        return false;
    // A non-zero product stays normal.
    const bool zero_products =
        values.min_nonzero == __builtin_huge_val() || alpha.min_nonzero == __builtin_huge_val();
    // When values or alphas are all zero, min_nonzero is still +inf and every product is zero.
    // Otherwise, alpha min 0.5 with float64 values min 1.0 gives 0.5 * 2^-53, about 5.6e-17, far
    // above 4 * DBL_MIN.
    return zero_products || alpha.min_nonzero * diff_min >= 4 * DBL_MIN;
}

bool weight_interpolation_is_quiet(const Magnitudes& weights, const Magnitudes& alpha) {
    if (!weights.finite || !alpha.finite || !(weights.max_abs <= DBL_MAX / 8)) return false;
    // All weights zero makes every term zero, whatever the alphas hold.
    if (weights.min_nonzero == __builtin_huge_val()) return true;
    // A non-zero 1 - c is at least 2**-53; a non-zero c at least alpha's smallest
    // magnitude.
    const double factor_min = alpha.min_nonzero < 0x1p-53 ? alpha.min_nonzero : 0x1p-53;
    // Each of the two products keep * w and c * w must stay normal; for weights min 1.0 and alpha
    // min 0.1 the bound is 2^-53.
    return weights.min_nonzero * factor_min >= 4 * DBL_MIN;
}

bool positions_in_range(const std::ptrdiff_t* positions, std::ptrdiff_t n, std::size_t begin,
                        std::size_t end) {
    bool ok = true;
    // &= instead of an early return: every position is checked, and the loop has no exit branch.
    for (std::size_t i = begin; i < end; ++i) ok &= in_range(positions[i], n);
    return ok;
}

bool resolve_rows(std::ptrdiff_t n_base, const std::ptrdiff_t* base, const std::ptrdiff_t* partner,
                  const double* alpha, std::ptrdiff_t n_new, const std::ptrdiff_t* order,
                  std::size_t begin, std::size_t end, const RowSources& out) {
    // Positions below n_base name block rows directly; positions from n_base to n_rows - 1 name
    // new rows, whose base, partner and alpha sit at index j - n_base.
    const std::ptrdiff_t n_rows = n_base + n_new;
    for (std::size_t i = begin; i < end; ++i) {
        // Prefetches twice as far ahead as the other loops, since the new-row entries are reached
        // through order.
        if (order && i + 2 * kAhead < end) {
            const std::ptrdiff_t s = order[i + 2 * kAhead] - n_base;
            if (s >= 0 && s < n_new) {
                __builtin_prefetch(base + s);
                __builtin_prefetch(partner + s);
                __builtin_prefetch(alpha + s);
            }
        }
        // out is filled from index 0 for each range, so its arrays need end - begin entries.
        const std::size_t k = i - begin;
        // A null order requests positions begin to end - 1 in sequence.
        const std::ptrdiff_t j = order ? order[i] : static_cast<std::ptrdiff_t>(i);
        if (!in_range(j, n_rows)) return false;
        if (j < n_base) {
            out.base[k] = j;
            out.partner[k] = -1;
            out.alpha[k] = 0.0;
            continue;
        }
        const std::ptrdiff_t s = j - n_base;
        // A new row's base and partner must both be block rows, not other new rows.
        if (!in_range(base[s], n_base) || !in_range(partner[s], n_base)) return false;
        out.base[k] = base[s];
        out.partner[k] = partner[s];
        out.alpha[k] = alpha[s];
    }
    return true;
}

void interpolate_rows(const ElementRows& a, const RowSources& sources, std::size_t count,
                      const OutRows& out) {
    dispatch(a.element, [&]<class T>() {
        // Multi-column outputs that are not packed as doubles take the column loop; otherwise rows
        // are written whole, on the constant-stride path when the source columns are adjacent.
        if (a.cols > 1 && !out.packed(sizeof(double)))
            interpolate_columns<T>(a, sources, count, out);
        else if (a.col_stride == static_cast<std::ptrdiff_t>(sizeof(T)))
            interpolate<T, true>(a, sources, count, out);
        else
            interpolate<T, false>(a, sources, count, out);
        // Returns a value only so that dispatch has a return type to deduce.
        return 0;
    });
}

void interpolate_weights(const double* w, std::ptrdiff_t stride, const RowSources& sources,
                         std::size_t count, double* out) {
    for (std::size_t k = 0; k < count; ++k) {
        if (k + kAhead < count) {
            __builtin_prefetch(w + sources.base[k + kAhead] * stride);
            if (sources.partner[k + kAhead] >= 0)
                __builtin_prefetch(w + sources.partner[k + kAhead] * stride);
        }
        const double from_w = w[sources.base[k] * stride];
        // A copied row takes its weight unchanged, with no clamping.
        if (sources.partner[k] < 0) {
            out[k] = from_w;
            continue;
        }
        // np.clip: maximum, then minimum, as NumPy orders the comparisons.
        double c = sources.alpha[k] > 0.0 ? sources.alpha[k] : 0.0;
        // A NaN alpha fails the test above and becomes 0, so the base weight is kept alone.
        c = c < 1.0 ? c : 1.0;
        const double keep = 1.0 - c;
        const double from = keep * from_w;
        const double to = c * w[sources.partner[k] * stride];
        // For c = 0.25 and weights 4 and 8, the result is 0.75 * 4 + 0.25 * 8 = 5.
        out[k] = from + to;
    }
}

}  // namespace dorv::kernels
