/*
 * Builds output rows [begin, end) of a block stacked as the n_base base rows followed by n_drawn
 * synthetic rows, where synthetic row k is base row drawn[k] plus noise row k (n_cols doubles),
 * optionally reordered by order. stack_noisy_rows picks a row-by-row or column-by-column walk from
 * the two layouts. stacked_positions maps each output row to its base row, and finite_noisy_rows
 * finds the first synthetic row with a non-finite sum. Each row index is range-tested before it is
 * used.
 */
#include "kernels/stacked_rows.hpp"

#include "kernels/row_access.hpp"

#include <cfloat>
#include <cmath>

namespace dorv::kernels {

namespace {

// When Contiguous, items lie sizeof(double) bytes apart and the row is indexed as a double array;
// otherwise the item at byte offset c * col_stride is loaded whatever its alignment.
template <bool Contiguous>
inline double at(const char* row, std::ptrdiff_t c, std::ptrdiff_t col_stride) {
    if constexpr (Contiguous) return reinterpret_cast<const double*>(row)[c];
    return load<double>(row + c * col_stride);
}

// Row by row, into an output whose rows are packed.
template <bool Contiguous>
bool stack(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
           std::ptrdiff_t n_drawn, const double* noise, const std::ptrdiff_t* order,
           std::ptrdiff_t n_cols, const OutRows& out, std::size_t begin, std::size_t end) {
    const std::ptrdiff_t n_rows = n_base + n_drawn;
    for (std::size_t i = begin; i < end; ++i) {
        // The row kAhead positions on has not been validated yet, so its index is range-tested
        // before it forms an address or reads drawn.
        if (order && i + kAhead < end) {
            const std::ptrdiff_t ahead = order[i + kAhead];
            if (ahead >= n_base && ahead < n_rows) {
                __builtin_prefetch(noise + (ahead - n_base) * n_cols);
                const std::ptrdiff_t r = drawn[ahead - n_base];
                if (in_range(r, n_base)) __builtin_prefetch(base.data + r * base.row_stride);
            } else if (in_range(ahead, n_base)) {
                __builtin_prefetch(base.data + ahead * base.row_stride);
            }
        }
        const std::ptrdiff_t j = order ? order[i] : static_cast<std::ptrdiff_t>(i);
        // Rows begin to i - 1 are already written when false is returned here.
        if (!in_range(j, n_rows)) return false;
        // Storing through a double array needs packed output rows, which stack_noisy_rows ensures
        // whenever n_cols > 1.
        double* __restrict dst = reinterpret_cast<double*>(out.row(static_cast<std::ptrdiff_t>(i)));
        if (j < n_base) {
            const char* src = base.data + j * base.row_stride;
            for (std::ptrdiff_t c = 0; c < n_cols; ++c)
                dst[c] = at<Contiguous>(src, c, base.col_stride);
        } else {
            // k indexes both drawn and noise; e.g. with n_base = 3 and drawn = {2, 0}, stacked row
            // 4 gives k = 1, so the output is base row 0 plus noise row 1.
            const std::ptrdiff_t k = j - n_base;
            const std::ptrdiff_t r = drawn[k];
            if (!in_range(r, n_base)) return false;
            const char* src = base.data + r * base.row_stride;
            const double* __restrict nz = noise + k * n_cols;
            for (std::ptrdiff_t c = 0; c < n_cols; ++c)
                dst[c] = at<Contiguous>(src, c, base.col_stride) + nz[c];
        }
    }
    return true;
}

// Column by column, into an output in Fortran order (contiguous columns).
bool stack_columns(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
                   std::ptrdiff_t n_drawn, const double* noise, const std::ptrdiff_t* order,
                   std::ptrdiff_t n_cols, const OutRows& out, std::size_t begin, std::size_t end) {
    const std::ptrdiff_t n_rows = n_base + n_drawn;
    auto stacked_row = [&](std::size_t i) {
        return order ? order[i] : static_cast<std::ptrdiff_t>(i);
    };
    // Every index is checked before anything is stored, so false leaves the block untouched and
    // the column loop needs no tests; the || reads drawn only for synthetic rows.
    for (std::size_t i = begin; i < end; ++i) {
        const std::ptrdiff_t j = stacked_row(i);
        if (!in_range(j, n_rows) || (j >= n_base && !in_range(drawn[j - n_base], n_base)))
            return false;
    }
    for (std::ptrdiff_t c = 0; c < n_cols; ++c) {
        const char* col = base.data + c * base.col_stride;
        char* dst = out.data + c * out.col_stride;
        for (std::size_t i = begin; i < end; ++i) {
            const std::ptrdiff_t j = stacked_row(i);
            double v;
            if (j < n_base) {
                v = load<double>(col + j * base.row_stride);
            } else {
                const std::ptrdiff_t k = j - n_base;
                v = load<double>(col + drawn[k] * base.row_stride) + noise[k * n_cols + c];
            }
            store(dst + static_cast<std::ptrdiff_t>(i) * out.row_stride, v);
        }
    }
    return true;
}

template <bool Contiguous>
std::size_t finite_sums(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
                        const double* noise, std::ptrdiff_t n_cols, std::size_t begin,
                        std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
        if (k + kAhead < end) {
            const std::ptrdiff_t ahead = drawn[k + kAhead];
            if (in_range(ahead, n_base)) __builtin_prefetch(base.data + ahead * base.row_stride);
        }
        const std::ptrdiff_t r = drawn[k];
        // Stops at the first k that is out of range or has a non-finite sum, so rows before it are
        // known good; end means all are.
        if (!in_range(r, n_base)) return k;
        const char* src = base.data + r * base.row_stride;
        const double* nz = noise + static_cast<std::ptrdiff_t>(k) * n_cols;
        // An infinite or NaN sum fails fabs(x) <= DBL_MAX; the flag gathers every column without
        // an early exit.
        bool finite = true;
        for (std::ptrdiff_t c = 0; c < n_cols; ++c)
            finite &= std::fabs(at<Contiguous>(src, c, base.col_stride) + nz[c]) <= DBL_MAX;
        if (!finite) return k;
    }
    return end;
}

}  // namespace

std::size_t finite_noisy_rows(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
                              const double* noise, std::ptrdiff_t n_cols, std::size_t begin,
                              std::size_t end) {
    if (base.col_stride == static_cast<std::ptrdiff_t>(sizeof(double)))
        return finite_sums<true>(base, n_base, drawn, noise, n_cols, begin, end);
    return finite_sums<false>(base, n_base, drawn, noise, n_cols, begin, end);
}

bool all_in_range(const std::ptrdiff_t* positions, std::ptrdiff_t n, std::size_t begin,
                  std::size_t end) {
    // No early exit, so the result tells whether all positions are in range but not which one
    // fails; an empty range gives true.
    bool ok = true;
    for (std::size_t i = begin; i < end; ++i) ok &= in_range(positions[i], n);
    return ok;
}

// positions[i] receives the base row behind output row i, either the row itself or drawn[k]; false
// at the first bad index, with earlier positions already written.
bool stacked_positions(std::ptrdiff_t n_base, const std::ptrdiff_t* drawn, std::ptrdiff_t n_drawn,
                       const std::ptrdiff_t* order, std::ptrdiff_t* positions, std::size_t begin,
                       std::size_t end) {
    const std::ptrdiff_t n_rows = n_base + n_drawn;
    for (std::size_t i = begin; i < end; ++i) {
        const std::ptrdiff_t j = order ? order[i] : static_cast<std::ptrdiff_t>(i);
        if (!in_range(j, n_rows)) return false;
        const std::ptrdiff_t r = j < n_base ? j : drawn[j - n_base];
        if (!in_range(r, n_base)) return false;
        positions[i] = r;
    }
    return true;
}

bool stack_noisy_rows(StridedRows base, std::ptrdiff_t n_base, const std::ptrdiff_t* drawn,
                      std::ptrdiff_t n_drawn, const double* noise, const std::ptrdiff_t* order,
                      std::ptrdiff_t n_cols, const OutRows& out, std::size_t begin,
                      std::size_t end) {
    // A one-column output holds one item per row, so packing does not matter there; wider outputs
    // with items not side by side go column by column.
    if (n_cols > 1 && !out.packed(sizeof(double)))
        return stack_columns(base, n_base, drawn, n_drawn, noise, order, n_cols, out, begin, end);
    if (base.col_stride == static_cast<std::ptrdiff_t>(sizeof(double)))
        return stack<true>(base, n_base, drawn, n_drawn, noise, order, n_cols, out, begin, end);
    return stack<false>(base, n_base, drawn, n_drawn, noise, order, n_cols, out, begin, end);
}

}  // namespace dorv::kernels
