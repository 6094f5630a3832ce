/*
 * Synthetic rows and weights are built by interpolating between pairs of input rows, either with
 * NumPy expressions or with chunked kernels. Source wraps an input array in a strided buffer and,
 * when its struct code maps to a kernel element, exposes a row view and lazily computed magnitudes
 * of its values. Interpolation holds base, partner and alpha. readable() checks, once per row
 * count, that they are plain buffers with positions in range, and factor_magnitudes() reads the
 * alpha pointer that readable() set. stacked() takes the kernel path only when every block and the
 * weights pass their fused checks, writing chunk by chunk into fresh float64 arrays; otherwise it
 * uses vstack and indexing by NumPy.
 */
#include "dorv/augmentation/detail/interpolation.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace dorv::augmentation {

namespace {

using kernels::Element;
using py::arg;

// The kernel's element type for a buffer's struct character and item size.
std::optional<Element> element_of(char format, std::size_t itemsize) {
    // Each letter set holds the signed or the unsigned struct integer codes. The item size, not
    // the letter, picks the width, so 'l' with item size 8 maps to Int64.
    const bool is_signed = std::strchr("bhilq", format) != nullptr;
    const bool is_unsigned = std::strchr("BHILQ", format) != nullptr;
    // Floats need the exact letter and size pair; any other float code is not in either integer
    // set and yields nullopt below.
    if (format == 'd' && itemsize == 8) return Element::Float64;
    if (format == 'f' && itemsize == 4) return Element::Float32;
    if (!is_signed && !is_unsigned) return std::nullopt;
    switch (itemsize) {
        case 1:
            return is_signed ? Element::Int8 : Element::UInt8;
        case 2:
            return is_signed ? Element::Int16 : Element::UInt16;
        case 4:
            return is_signed ? Element::Int32 : Element::UInt32;
        case 8:
            return is_signed ? Element::Int64 : Element::UInt64;
        default:
            return std::nullopt;
    }
}

// The weight kernel reads rows through a double pointer and divides row_stride by sizeof(double),
// so both the address and the stride must be multiples of double's alignment; a stride of 12, for
// example, fails.
bool aligned_doubles(const kernels::ElementRows& r) {
    constexpr std::ptrdiff_t kAlign = alignof(double);
    return reinterpret_cast<std::uintptr_t>(r.data) % kAlign == 0 && r.row_stride % kAlign == 0;
}

}  // namespace

py::object interpolated(py::handle A, py::handle base, py::handle partner, py::handle alpha) {
    py::object from = rt::borrow(A)[base];
    // alpha gets a trailing axis (alpha[:, None]) so each synthetic row's single factor broadcasts
    // across all of its columns.
    py::object factor = rt::borrow(alpha)[py::make_tuple(rt::full_slice(), py::none())];
    py::object to = rt::borrow(A)[partner];
    // A[base] is indexed a second time here rather than reusing `from`, so the operands are read
    // in the written order.
    py::object difference = to - py::object(rt::borrow(A)[base]);
    py::object step = factor * difference;
    return from + step;
}

py::object interpolated_weights(py::handle np, py::handle w, py::handle base, py::handle partner,
                                py::handle c) {
    // c is already clipped by the caller. For c = 0.25 the result is 0.75 * w[base] + 0.25 *
    // w[partner].
    py::object keep = py::float_(1.0) - rt::borrow(c);
    py::object from = keep * py::object(rt::borrow(w)[base]);
    py::object to = rt::borrow(c) * py::object(rt::borrow(w)[partner]);
    py::object synthetic = from + to;
    // Original weights come first and synthetic ones after, matching the vstack row order used in
    // stacked().
    return np.attr("concatenate")(py::make_tuple(w, synthetic));
}

Source::Source(py::handle np, py::handle a)
    : array_(rt::borrow(a)), buffer_(std::make_unique<StridedBuffer>(np, a)) {
    const StridedBuffer& b = *buffer_;
    // Unreadable buffers, or arrays that are neither 1-D nor 2-D, leave readable_ false, so
    // callers take the NumPy path.
    if (!b.ok() || b.ndim() < 1 || b.ndim() > 2) return;
    std::optional<Element> element = element_of(b.code(), b.itemsize());
    if (!element) return;
    const bool matrix = b.ndim() == 2;
    // A 1-D array is viewed as n rows of one column, with its item size as the column stride.
    rows_ = {b.data(),
             static_cast<std::ptrdiff_t>(b.dim(0)),
             matrix ? static_cast<std::ptrdiff_t>(b.dim(1)) : 1,
             b.stride(0),
             matrix ? b.stride(1) : static_cast<std::ptrdiff_t>(b.itemsize()),
             *element};
    readable_ = true;
    matrix_ = matrix;
}

const kernels::Magnitudes& Source::magnitudes() {
    // The scan runs over all rows in chunks sized by the column count and merges the partial
    // results. The cache spares repeated fused checks a rescan.
    if (!magnitudes_) {
        kernels::Magnitudes m;
        rt::run_chunked(static_cast<std::size_t>(rows_.rows),
                        rows_per_chunk(static_cast<std::size_t>(rows_.cols)),
                        [&](std::size_t begin, std::size_t end) {
                            m.merge(kernels::magnitudes(rows_, begin, end));
                        });
        magnitudes_ = m;
    }
    return *magnitudes_;
}

Interpolation::Interpolation(py::handle np, py::handle base, py::handle partner, py::handle alpha)
    : np_(rt::borrow(np)),
      base_(rt::borrow(base)),
      partner_(rt::borrow(partner)),
      alpha_(rt::borrow(alpha)),
      n_new_(static_cast<Py_ssize_t>(py::len(base_))) {}

py::object Interpolation::rows(py::handle A) const {
    return interpolated(A, base_, partner_, alpha_);
}

bool Interpolation::readable(Py_ssize_t n_rows) {
    // The answer is cached for one row count. A different n_rows rechecks the positions, but the
    // buffers are built only on the first call.
    if (checked_rows_ && *checked_rows_ == n_rows) return positions_ok_;
    checked_rows_ = n_rows;
    positions_ok_ = false;
    // alpha_data_ stays null unless alpha is an aligned, contiguous, 1-D float64 array of length
    // n_new_. The stride is ignored for length 0 or 1, where it is never stepped.
    if (!alpha_buf_) {
        base_buf_ = std::make_unique<StridedBuffer>(np_, base_);
        partner_buf_ = std::make_unique<StridedBuffer>(np_, partner_);
        alpha_buf_ = std::make_unique<StridedBuffer>(np_, alpha_);
        base_data_ = base_buf_->positions(n_new_);
        partner_data_ = partner_buf_->positions(n_new_);
        const StridedBuffer& a = *alpha_buf_;
        if (a.ok() && a.code() == 'd' && a.itemsize() == 8 && a.ndim() == 1 &&
            static_cast<std::ptrdiff_t>(a.dim(0)) == n_new_ && (n_new_ <= 1 || a.stride(0) == 8) &&
            reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) == 0)
            alpha_data_ = reinterpret_cast<const double*>(a.data());
    }
    // Any array the kernels can't read leaves positions_ok_ false for this row count.
    if (!base_data_ || !partner_data_ || !alpha_data_) return false;
    bool ok = true;
    rt::run_chunked(static_cast<std::size_t>(n_new_), kChunk,
                    [&](std::size_t begin, std::size_t end) {
                        // Once ok is false, later chunks skip their checks through the
                        // short-circuit.
                        ok = ok && kernels::positions_in_range(base_data_, n_rows, begin, end) &&
                             kernels::positions_in_range(partner_data_, n_rows, begin, end);
                    });
    positions_ok_ = ok;
    return ok;
}

bool Interpolation::order_of(py::handle order, Py_ssize_t n_total, const std::ptrdiff_t*& positions,
                             std::optional<StridedBuffer>& held) const {
    // A None order leaves positions null, meaning stacked order. held owns the buffer behind
    // positions, so it must outlive the caller's use of them.
    positions = nullptr;
    if (order.is_none()) return true;
    held.emplace(np_, order);
    positions = held->positions(n_total);
    return positions != nullptr;
}

const kernels::Magnitudes& Interpolation::factor_magnitudes() {
    if (!alpha_magnitudes_) {
        kernels::Magnitudes m;
        rt::run_chunked(static_cast<std::size_t>(n_new_), kChunk,
                        [&](std::size_t begin, std::size_t end) {
                            m.merge(kernels::magnitudes(alpha_data_, 1, begin, end));
                        });
        alpha_magnitudes_ = m;
    }
    return *alpha_magnitudes_;
}

bool Interpolation::fused(Source& a) {
    // Only 2-D sources use the row kernel. readable() runs before factor_magnitudes() so that
    // alpha_data_ is set.
    if (!a.readable() || !a.matrix() || !readable(a.rows().rows)) return false;
    return kernels::interpolation_is_quiet(a.rows().element, a.magnitudes(), factor_magnitudes());
}

py::object Interpolation::float64_weights(py::handle w) const {
    py::object dtype = w.attr("dtype");
    const std::string kind = rt::str(dtype.attr("kind"));
    // Only bool, signed, unsigned and float kinds of at most 8 bytes are converted. None keeps the
    // weights on the NumPy path, because stacked() then gets no w64.
    if (kind != "b" && kind != "i" && kind != "u" && kind != "f") return py::none();
    if (dtype.attr("itemsize").cast<Py_ssize_t>() > 8) return py::none();
    return np_.attr("ascontiguousarray")(w, arg("dtype") = np_.attr("float64"));
}

py::object Interpolation::weights(py::handle w) const {
    // The weights use alpha clipped to [0, 1], but rows() uses the raw alpha, so a factor of 1.5
    // extrapolates rows while its weight stays at w[partner].
    return interpolated_weights(np_, w, base_, partner_, np_.attr("clip")(alpha_, 0.0, 1.0));
}

bool Interpolation::fused_weights(Source& w64) {
    if (!w64.readable() || w64.matrix() || w64.rows().element != Element::Float64 ||
        !aligned_doubles(w64.rows()) || !readable(w64.rows().rows))
        return false;
    return kernels::weight_interpolation_is_quiet(w64.magnitudes(), factor_magnitudes());
}

Interpolation::Stacked Interpolation::stacked(const std::vector<Source*>& blocks, py::handle w,
                                              Source* w64, py::handle order) {
    // Every block and the weights have the rows that the positions were checked against.
    const Py_ssize_t n_base = blocks.front()->rows().rows;
    bool fuse = true;
    for (Source* b : blocks) fuse = fuse && fused(*b) && b->rows().rows == n_base;
    if (!w.is_none()) fuse = fuse && w64 && fused_weights(*w64) && w64->rows().rows == n_base;
    // On overflow of n_base + n_new_, total is empty and the NumPy path is taken.
    const std::optional<Py_ssize_t> total = rt::checked_add(n_base, n_new_);
    const Py_ssize_t n_total = total ? *total : 0;
    const std::ptrdiff_t* positions;
    std::optional<StridedBuffer> held;
    // positions is only read inside this branch, after order_of has set it.
    if (fuse && total && order_of(order, n_total, positions, held)) {
        Stacked out;
        std::vector<kernels::OutRows> rows_out;
        std::size_t widest = 1;
        // The array keeps the memory alive; null rows when it is not the one asked for.
        bool made = true;
        // A failed view yields empty OutRows and clears `made`, which aborts the whole kernel pass
        // through ok.
        auto output = [&](std::initializer_list<Py_ssize_t> shape, Order layout) {
            py::tuple dims(shape.size());
            for (std::size_t d = 0; d < shape.size(); ++d) dims[d] = py::int_(shape.begin()[d]);
            py::object a = empty_array(np_, dims, np_.attr("float64"), layout);
            OutputView view(np_, a, shape, sizeof(double));
            made = made && view.ok();
            return std::make_pair(a, view.ok() ? view.rows() : kernels::OutRows{});
        };
        for (Source* b : blocks) {
            // Each block's memory layout comes from stacked_order, given the source array and
            // whether a reorder follows.
            const Order layout = stacked_order(b->array(), n_new_, !order.is_none());
            auto [a, view] = output({n_total, b->rows().cols}, layout);
            out.blocks.push_back(a);
            rows_out.push_back(view);
            widest = std::max(widest, static_cast<std::size_t>(b->rows().cols));
        }
        double* weights_out = nullptr;
        out.weights = py::none();
        if (!w.is_none()) {
            auto [a, view] = output({n_total}, Order::C);
            out.weights = a;
            weights_out = reinterpret_cast<double*>(view.data);
        }

        // The index buffers are sized for the widest block and shared: resolve_rows fills base,
        // partner and alpha for each output row of a chunk, then every block and the weights read
        // them.
        const std::size_t chunk = rows_per_chunk(widest);
        std::vector<std::ptrdiff_t> base(chunk), partner(chunk);
        std::vector<double> alpha(chunk);
        const kernels::RowSources sources{base.data(), partner.data(), alpha.data()};
        bool ok = made;
        rt::run_chunked(
            static_cast<std::size_t>(n_total), chunk, [&](std::size_t begin, std::size_t end) {
                // Output rows are mapped through positions when an order is given. A failure stops
                // all later chunks.
                ok = ok && kernels::resolve_rows(n_base, base_data_, partner_data_, alpha_data_,
                                                 n_new_, positions, begin, end, sources);
                if (!ok) return;
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    const kernels::ElementRows& r = blocks[i]->rows();
                    kernels::interpolate_rows(r, sources, end - begin, rows_out[i].from(begin));
                }
                if (weights_out) {
                    const kernels::ElementRows& r = w64->rows();
                    kernels::interpolate_weights(
                        reinterpret_cast<const double*>(r.data),
                        r.row_stride / static_cast<std::ptrdiff_t>(sizeof(double)), sources,
                        end - begin, weights_out + begin);
                }
            });
        // If any chunk failed, the partly written arrays are dropped and everything is recomputed
        // by NumPy below.
        if (ok) return out;
    }
    Stacked out;
    for (Source* b : blocks) {
        // The NumPy path stacks the originals over rows(A), then fancy-indexes by order when one
        // is given.
        py::object a = np_.attr("vstack")(py::make_tuple(b->array(), rows(b->array())));
        out.blocks.push_back(order.is_none() ? a : py::object(a[order]));
    }
    out.weights = py::none();
    if (!w.is_none()) {
        py::object a = weights(w);
        out.weights = order.is_none() ? a : py::object(a[order]);
    }
    return out;
}

}  // namespace dorv::augmentation
