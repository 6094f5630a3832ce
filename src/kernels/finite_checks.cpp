#include "kernels/finite_checks.hpp"

#include <cstring>
#include <limits>

// Wider vector units where the processor has them (chosen once, at load time).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define DORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DORV_VECTOR_CLONES
#endif

namespace dorv::kernels {

namespace {

constexpr std::uint64_t kExponent = 0x7ff0000000000000ULL;
constexpr std::uint64_t kExponentOne = std::uint64_t{1} << 52;
constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffULL;  // +inf and -inf: kExponent

// Bit 63 of the result is set when the exponent field is all ones (NaN or
// infinity): adding one exponent unit then carries into the sign bit.
inline std::uint64_t nonfinite_bit(const double* p) {
    std::uint64_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return (bits & kExponent) + kExponentOne;
}

// Bit 63 of the result is set when the magnitude is exactly that of
// infinity: only then does subtracting one wrap around.
inline std::uint64_t infinite_bit(std::uint64_t bits) {
    return ((bits & kMagnitude) ^ kExponent) - 1;
}

}  // namespace

DORV_VECTOR_CLONES Extent extent(const double* x, std::size_t n) {
    double low = std::numeric_limits<double>::infinity();
    std::uint64_t bad = 0;
    std::size_t i = 0;
#if defined(__GNUC__)
    // Four independent four-lane accumulators: no serial dependency, and the
    // compiler emits packed compares on every x86-64 or AArch64 target.
    typedef double f64x4 __attribute__((vector_size(32)));
    typedef std::uint64_t u64x4 __attribute__((vector_size(32)));
    constexpr int kAcc = 4, kLanes = 4;
    f64x4 lows[kAcc];
    u64x4 bads[kAcc];
    for (int j = 0; j < kAcc; ++j) {
        lows[j] = f64x4{low, low, low, low};
        bads[j] = u64x4{0, 0, 0, 0};
    }
    const u64x4 exponent{kExponent, kExponent, kExponent, kExponent},
        one{kExponentOne, kExponentOne, kExponentOne, kExponentOne};
    for (; i + kLanes * kAcc <= n; i += kLanes * kAcc)
        for (int j = 0; j < kAcc; ++j) {
            f64x4 v;
            u64x4 bits;
            std::memcpy(&v, x + i + kLanes * j, sizeof v);
            std::memcpy(&bits, x + i + kLanes * j, sizeof bits);
            lows[j] = v < lows[j] ? v : lows[j];
            bads[j] |= (bits & exponent) + one;
        }
    for (int j = 0; j < kAcc; ++j)
        for (int l = 0; l < kLanes; ++l) {
            low = lows[j][l] < low ? lows[j][l] : low;
            bad |= bads[j][l];
        }
#endif
    for (; i < n; ++i) {
        low = x[i] < low ? x[i] : low;
        bad |= nonfinite_bit(x + i);
    }
    return {low, (bad >> 63) != 0};
}

bool any_infinite(const double* x, std::size_t n) {
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        acc |= infinite_bit(bits);
    }
    return (acc >> 63) != 0;
}

bool any_nonfinite(const double* x, std::size_t n) {
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= nonfinite_bit(x + i);
    return (acc >> 63) != 0;
}

std::size_t finite_rows(const double* a, const double* b, std::size_t n, std::size_t k,
                        std::uint8_t* keep) {
    std::size_t kept = 0;
    if (k == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t ok = static_cast<std::uint8_t>(
                ((nonfinite_bit(a + i) | nonfinite_bit(b + i)) >> 63) ^ 1);
            keep[i] = ok;
            kept += ok;
        }
        return kept;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bad = 0;
        for (std::size_t j = 0; j < k; ++j)
            bad |= nonfinite_bit(a + i * k + j) | nonfinite_bit(b + i * k + j);
        std::uint8_t ok = static_cast<std::uint8_t>((bad >> 63) ^ 1);
        keep[i] = ok;
        kept += ok;
    }
    return kept;
}

}  // namespace dorv::kernels
