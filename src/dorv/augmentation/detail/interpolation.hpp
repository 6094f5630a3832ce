// Synthetic rows interpolated between pairs of input rows and stacked under
// them: through the fused kernels where those give NumPy's values and NumPy
// would report no floating-point condition, else through NumPy's own steps.
#pragma once

#include "dorv/detail/buffers.hpp"
#include "kernels/interpolated_rows.hpp"
#include "runtime/runtime.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace dorv::augmentation {

// A[base] + alpha[:, np.newaxis] * (A[partner] - A[base]), by NumPy, the
// operands read in that order.
py::object interpolated(py::handle A, py::handle base, py::handle partner, py::handle alpha);
// np.concatenate([w, (1.0 - c) * w[base] + c * w[partner]]) for the clipped
// factors c (np.clip(alpha, 0.0, 1.0)).
py::object interpolated_weights(py::handle np, py::handle w, py::handle base, py::handle partner,
                                py::handle c);

// A validated array the rows come from (2-D, or a vector read as one column),
// with its kernel view when the kernels read its dtype.
class Source {
public:
    Source(py::handle np, py::handle a);
    py::handle array() const { return array_; }
    bool readable() const { return readable_; }
    bool matrix() const { return matrix_; }
    const kernels::ElementRows& rows() const { return rows_; }
    // Of all its values, computed once.
    const kernels::Magnitudes& magnitudes();

private:
    py::object array_;
    std::unique_ptr<StridedBuffer> buffer_;
    kernels::ElementRows rows_{};
    bool readable_ = false;
    bool matrix_ = false;
    std::optional<kernels::Magnitudes> magnitudes_;
};

// Synthetic row s lies at alpha[s] on the way from input row base[s] to input
// row partner[s]; the three are 1-D arrays of one length.
class Interpolation {
public:
    // Holds the three arrays: fresh draws of NumPy's own generator, which
    // nothing else changes (a kernel still checks what it reads).
    Interpolation(py::handle np, py::handle base, py::handle partner, py::handle alpha);
    py::handle base() const { return base_; }
    py::handle partner() const { return partner_; }
    py::handle alpha() const { return alpha_; }

    // A[base] + alpha[:, np.newaxis] * (A[partner] - A[base]), by NumPy.
    py::object rows(py::handle A) const;
    // Whether the kernel gives rows(A)'s values for `a` and NumPy would report
    // no floating-point condition computing them.
    bool fused(Source& a);

    // The weights w (1-D, as np.asarray gives them) as float64 when the
    // kernel's arithmetic on them is NumPy's, else None.
    py::object float64_weights(py::handle w) const;
    // c = np.clip(alpha, 0.0, 1.0); np.concatenate([w, (1.0 - c) * w[base] + c *
    // w[partner]]).
    py::object weights(py::handle w) const;
    // Whether the kernel gives weights(w)'s values for w64 (float64_weights(w))
    // and NumPy would report no floating-point condition.
    bool fused_weights(Source& w64);

    // np.vstack([A, rows(A)])[order] for each of the blocks (of one row count)
    // and, when w is not None, weights(w)[order] (order None: in stacked
    // order): in one pass of the kernels when fused() holds for every block
    // and fused_weights(*w64) for the weights, else by NumPy.
    struct Stacked {
        std::vector<py::object> blocks;
        py::object weights;
    };
    Stacked stacked(const std::vector<Source*>& blocks, py::handle w, Source* w64,
                    py::handle order);

private:
    // Whether the positions and factors are plain arrays the kernels read and
    // the positions lie within `n_rows` rows.
    bool readable(Py_ssize_t n_rows);
    // Of alpha, computed once (after readable()).
    const kernels::Magnitudes& factor_magnitudes();
    // The stacked order as kernel positions: true with null for None.
    bool order_of(py::handle order, Py_ssize_t n_total, const std::ptrdiff_t*& positions,
                  std::optional<StridedBuffer>& held) const;

    py::object np_, base_, partner_, alpha_;
    Py_ssize_t n_new_;
    std::unique_ptr<StridedBuffer> base_buf_, partner_buf_, alpha_buf_;
    const std::ptrdiff_t* base_data_ = nullptr;
    const std::ptrdiff_t* partner_data_ = nullptr;
    const double* alpha_data_ = nullptr;
    std::optional<Py_ssize_t> checked_rows_;  // row count the positions were checked against
    bool positions_ok_ = false;
    std::optional<kernels::Magnitudes> alpha_magnitudes_;
};

}  // namespace dorv::augmentation
