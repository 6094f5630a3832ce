// Rows interpolated between pairs of rows of a block, stacked under the block
// and optionally reordered, in one pass over the output (no Python).
//
// Synthetic row s is A[base[s]] + alpha[s] * (A[partner[s]] - A[base[s]]): the
// difference taken in the block's element type (integers wrap around), the
// product and the sum in double, one IEEE operation at a time, as NumPy
// computes the expression; the stacked block is [A as doubles; synthetic rows].
#pragma once

#include "kernels/row_access.hpp"

#include <cstddef>

namespace dorv::kernels {

enum class Element { Float64, Float32, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64 };

// A strided 2-D block (strides in bytes) of one element type.
struct ElementRows {
    const char* data;
    std::ptrdiff_t rows, cols;
    std::ptrdiff_t row_stride, col_stride;
    Element element;
};

// The largest and the smallest non-zero magnitude of some values, as doubles.
struct Magnitudes {
    double max_abs = 0.0;
    double min_nonzero = __builtin_huge_val();  // no non-zero value
    bool finite = true;
    void merge(const Magnitudes& other);
};

// Of the block's rows [begin, end).
Magnitudes magnitudes(const ElementRows& a, std::size_t begin, std::size_t end);
// Of v[begin * stride], ..., v[(end - 1) * stride] (stride in elements).
Magnitudes magnitudes(const double* v, std::ptrdiff_t stride, std::size_t begin, std::size_t end);

// Whether no synthetic value of a block of `element` values with magnitudes
// `values`, interpolated with factors of magnitudes `alpha`, can raise a
// floating-point condition (overflow, underflow, invalid) in NumPy's steps.
// Conservative: false for some quiet inputs.
bool interpolation_is_quiet(Element element, const Magnitudes& values, const Magnitudes& alpha);

// The same for the weights (1 - c) * w[base] + c * w[partner], c =
// np.clip(alpha, 0, 1).
bool weight_interpolation_is_quiet(const Magnitudes& weights, const Magnitudes& alpha);

// Whether every one of positions[begin, end) lies in [0, n).
bool positions_in_range(const std::ptrdiff_t* positions, std::ptrdiff_t n, std::size_t begin,
                        std::size_t end);

// Where each output row comes from: the input row it copies (partner -1), or
// the two input rows and the factor of its interpolation.
struct RowSources {
    std::ptrdiff_t* base;
    std::ptrdiff_t* partner;
    double* alpha;
};

// The sources of output rows [begin, end), written to out[0, end - begin):
// output row i is stacked row order[i] (i when order is null) of the n_base
// input rows followed by the n_new synthetic rows. Returns false at the first
// position out of range.
bool resolve_rows(std::ptrdiff_t n_base, const std::ptrdiff_t* base, const std::ptrdiff_t* partner,
                  const double* alpha, std::ptrdiff_t n_new, const std::ptrdiff_t* order,
                  std::size_t begin, std::size_t end, const RowSources& out);

// `count` output rows of a block (float64, a.cols wide, in either order) from
// their sources.
void interpolate_rows(const ElementRows& a, const RowSources& sources, std::size_t count,
                      const OutRows& out);

// `count` output weights from their sources: the weight copied, or
// (1 - c) * w[base] + c * w[partner] with c = np.clip(alpha, 0.0, 1.0), w
// holding doubles `stride` elements apart.
void interpolate_weights(const double* w, std::ptrdiff_t stride, const RowSources& sources,
                         std::size_t count, double* out);

}  // namespace dorv::kernels
