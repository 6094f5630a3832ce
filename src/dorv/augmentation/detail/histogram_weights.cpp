#include "dorv/augmentation/detail/histogram_weights.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/histogram_weights.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dorv::augmentation {

namespace {

using py::arg;

// 'f', 'i' or 'u' for floats of up to 64 bits and for integers: the dtypes whose
// values the kernels read as doubles; 0 for any other.
char numeric_kind(py::handle dtype) {
    std::string kind = rt::str(dtype.attr("kind"));
    if (kind == "i" || kind == "u") return kind[0];
    if (kind == "f" && dtype.attr("itemsize").cast<Py_ssize_t>() <= 8) return 'f';
    return 0;
}

// searchsorted compares values and edges in their common dtype; where that is
// a float type, comparing both as doubles orders them the same way.
bool compared_as_floats(py::handle values_dtype, py::handle edges_dtype) {
    char v = numeric_kind(values_dtype), e = numeric_kind(edges_dtype);
    return v && e && (v == 'f' || e == 'f');
}

std::size_t length(py::handle a) { return py::tuple(a.attr("shape"))[0].cast<std::size_t>(); }

// Keeps alive the arrays and buffer views that the kernels read.
class Held {
public:
    explicit Held(py::handle np) : np_(rt::borrow(np)) {}

    // A view of `a` (C-contiguous float64), or null.
    const Float64Buffer* view(py::handle a, int flags = PyBUF_C_CONTIGUOUS) {
        objects_.push_back(rt::borrow(a));
        buffers_.push_back(std::make_unique<Float64Buffer>(np_, a, flags));
        return buffers_.back()->ok() ? buffers_.back().get() : nullptr;
    }

    // np.ascontiguousarray(a, dtype=np.float64), made once per array.
    py::object as_float64(py::handle a) {
        for (const auto& [from, to] : converted_)
            if (from.is(a)) return to;
        py::object to = np_.attr("ascontiguousarray")(a, arg("dtype") = np_.attr("float64"));
        converted_.emplace_back(rt::borrow(a), to);
        return to;
    }

    py::handle np() const { return np_; }

private:
    py::object np_;
    std::vector<py::object> objects_;
    std::vector<std::pair<py::object, py::object>> converted_;
    std::vector<std::unique_ptr<Float64Buffer>> buffers_;
};

struct Strided {
    const double* data;
    std::ptrdiff_t stride;
};

// Column j of an (n, k) array as doubles: its own buffer in C or Fortran order,
// else its float64 conversion.
std::optional<Strided> block_column(Held& held, py::handle block, std::size_t j, std::size_t n) {
    auto fits = [&](const Float64Buffer* b, std::size_t rows, std::size_t cols) {
        return b && b->ndim() == 2 && b->dim(0) == rows && b->dim(1) == cols;
    };
    py::tuple shape(block.attr("shape"));
    if (shape.size() != 2) return std::nullopt;
    const std::size_t k = shape[1].cast<std::size_t>();
    if (shape[0].cast<std::size_t>() != n || j >= k) return std::nullopt;
    const auto stride = static_cast<std::ptrdiff_t>(k);
    if (const Float64Buffer* b = held.view(block); fits(b, n, k))
        return Strided{b->data() + j, stride};
    if (const Float64Buffer* b = held.view(block.attr("T")); fits(b, k, n))
        return Strided{b->data() + j * n, 1};
    if (const Float64Buffer* b = held.view(held.as_float64(block)); fits(b, n, k))
        return Strided{b->data() + j, stride};
    return std::nullopt;
}

// A one-dimensional array of n values as doubles.
std::optional<Strided> vector_values(Held& held, py::handle values, std::size_t n) {
    auto fits = [&](const Float64Buffer* b) { return b && b->ndim() == 1 && b->dim(0) == n; };
    if (const Float64Buffer* b = held.view(values); fits(b)) return Strided{b->data(), 1};
    if (const Float64Buffer* b = held.view(held.as_float64(values)); fits(b))
        return Strided{b->data(), 1};
    return std::nullopt;
}

// The column's values and edges as the kernels read them, with the bin
// weights `table` (same length as inv_counts) left for the caller; nullopt
// wherever NumPy's own steps could give other bits.
std::optional<kernels::WeightSource> lookup_source(Held& held, const ColumnWeights& c,
                                                   std::size_t n) {
    py::handle np = held.np();
    if (c.inv_counts.is_none() || !rt::is_eq(c.values.attr("ndim"), py::int_(1)) ||
        length(c.values) != n)
        return std::nullopt;
    py::object edges = np.attr("asarray")(c.bin_edges);
    if (!rt::is_eq(edges.attr("ndim"), py::int_(1)) ||
        !compared_as_floats(c.values.attr("dtype"), edges.attr("dtype")))
        return std::nullopt;
    const Float64Buffer* e = held.view(held.as_float64(edges));
    const Float64Buffer* inv = held.view(c.inv_counts);
    if (!e || !inv || inv->ndim() != 1 || e->size() != inv->size() + 1 ||
        !kernels::searchable_edges(e->data(), e->size()))
        return std::nullopt;
    std::optional<Strided> v =
        c.block ? block_column(held, c.block, c.column, n) : vector_values(held, c.values, n);
    if (!v) return std::nullopt;
    kernels::WeightSource s;
    s.values = v->data;
    s.stride = v->stride;
    s.edges = e->data();
    s.n_edges = e->size();
    s.table = inv->data();
    return s;
}

py::object float64_vector(py::handle np, std::size_t n) {
    return np.attr("empty")(n, arg("dtype") = np.attr("float64"));
}

// np.log(np.maximum(w, 1e-12)): the geometric aggregation's transform.
py::object floored_log(py::handle np, py::handle w) {
    return np.attr("log")(np.attr("maximum")(w, py::float_(1e-12)));
}

// Aggregates row by row over sources added in order. Every add returns false
// when its input is not one the kernels reproduce bit for bit; the result is
// then NumPy's.
class Combiner {
public:
    Combiner(py::handle np, Agg agg, std::size_t n) : held_(np), agg_(agg), n_(n) {}

    bool add(const ColumnWeights& c) {
        py::handle np = held_.np();
        if (c.inv_counts.is_none())
            return add_table({}, np.attr("ones")(1, arg("dtype") = np.attr("float64")));
        if (auto s = lookup_source(held_, c, n_)) return add_table(*s, c.inv_counts);
        return add(weight_vector(np, c));
    }

    bool add(py::handle vector) {
        const Float64Buffer* v = held_.view(vector);
        if (!v || v->ndim() != 1 || v->size() != n_) return false;
        bool plain = true;
        rt::run_chunked(n_, kChunk, [&](std::size_t lo, std::size_t hi) {
            plain = plain && kernels::plain_weights(v->data(), lo, hi);
        });
        if (!plain) return false;
        if (agg_ == Agg::Geometric && !(v = held_.view(floored_log(held_.np(), vector))))
            return false;
        kernels::WeightSource s;
        s.values = v->data();
        return push(s);
    }

    // The aggregated weights; null when the output is not the vector asked for.
    py::object result() {
        py::handle np = held_.np();
        py::object out = float64_vector(np, n_);
        Float64Buffer ob(np, out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        if (!ob.ok() || ob.size() != n_) return {};
        const auto how = agg_ == Agg::Max ? kernels::Combine::Max : kernels::Combine::Mean;
        rt::run_chunked(n_, rows_per_chunk(sources_.size()), [&](std::size_t lo, std::size_t hi) {
            kernels::combine_weights(sources_.data(), sources_.size(), how, ob.data(), lo, hi);
        });
        return agg_ == Agg::Geometric ? py::object(np.attr("exp")(out)) : out;
    }

private:
    // A source reading its weights from `table` (the bin weights, before the transform).
    bool add_table(kernels::WeightSource s, py::handle table) {
        const Float64Buffer* t = held_.view(table);
        if (!t || !kernels::plain_weights(t->data(), 0, t->size())) return false;
        if (agg_ == Agg::Geometric && !(t = held_.view(floored_log(held_.np(), table))))
            return false;
        s.table = t->data();
        return push(s);
    }

    bool push(const kernels::WeightSource& s) {
        sources_.push_back(s);
        return sources_.size() < 100'000'000;
    }

    Held held_;
    Agg agg_;
    std::size_t n_;
    std::vector<kernels::WeightSource> sources_;
};

// Whether `vectors` is a list or tuple of float64 vectors of one length n.
bool float64_vectors(py::handle np, py::handle vectors, std::size_t& n) {
    if (!PyList_CheckExact(vectors.ptr()) && !PyTuple_CheckExact(vectors.ptr())) return false;
    py::sequence seq = py::reinterpret_borrow<py::sequence>(vectors);
    bool first = true;
    for (py::handle v : seq) {
        Float64Buffer b(np, v, PyBUF_C_CONTIGUOUS);
        if (!b.ok() || b.ndim() != 1 || (!first && b.size() != n)) return false;
        n = b.size();
        first = false;
    }
    return !first;
}

}  // namespace

ColumnWeights column_weights(py::handle np, py::handle values, py::handle bins,
                             py::handle smoothing_coeff) {
    ColumnWeights c;
    c.values = np.attr("asarray")(values);
    std::array<py::object, 2> histogram;
    try {
        histogram = rt::unpack<2>(np.attr("histogram")(c.values, arg("bins") = bins));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_MemoryError)) throw;
        rt::Handling handling(e);
        histogram = rt::unpack<2>(np.attr("histogram")(c.values, arg("bins") = 100));
        rt::warn(PyExc_RuntimeWarning,
                 "bin calculation failed due to MemoryError. Falling back to 100 bins.");
    }
    c.hist = std::move(histogram[0]);
    c.bin_edges = std::move(histogram[1]);
    if (py::len(c.hist) == 0) {
        c.inv_counts = py::none();
        return c;
    }
    py::object counts = c.hist.attr("astype")(np.attr("float64"));
    py::object smoothed = counts + rt::builtin("float")(smoothing_coeff);
    c.inv_counts = rt::steal(PyNumber_TrueDivide(py::float_(1.0).ptr(), smoothed.ptr()));
    return c;
}

py::object weight_vector(py::handle np, const ColumnWeights& c) {
    if (c.inv_counts.is_none())
        return np.attr("ones")(c.values.attr("shape")[py::int_(0)],
                               arg("dtype") = np.attr("float64"));
    Held held(np);
    const bool one_d = rt::is_eq(c.values.attr("ndim"), py::int_(1));
    if (auto s = one_d ? lookup_source(held, c, length(c.values)) : std::nullopt) {
        const std::size_t n = length(c.values);
        py::object out = float64_vector(np, n);
        Float64Buffer ob(np, out, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        if (ob.ok() && ob.size() == n) {
            rt::run_chunked(n, kChunk, [&](std::size_t lo, std::size_t hi) {
                kernels::gather_weights(*s, ob.data(), lo, hi);
            });
            return out;
        }
    }
    py::object bin_idx =
        np.attr("searchsorted")(c.bin_edges, c.values, arg("side") = "right") - py::int_(1);
    bin_idx = np.attr("clip")(bin_idx, 0, py::int_(py::len(c.hist)) - py::int_(1));
    return c.inv_counts[bin_idx];
}

Agg parse_agg(py::handle agg) {
    if (rt::is_eq(agg, py::str("mean"))) return Agg::Mean;
    if (rt::is_eq(agg, py::str("max"))) return Agg::Max;
    if (rt::is_eq(agg, py::str("geometric"))) return Agg::Geometric;
    rt::raise(PyExc_ValueError,
              "Unsupported agg='" + rt::str(agg) + "'. Expected one of ['geometric','mean','max']");
}

py::object aggregate_stacked(py::handle np, py::handle W, Agg agg) {
    switch (agg) {
        case Agg::Mean:
            return np.attr("mean")(W, arg("axis") = 0);
        case Agg::Max:
            return np.attr("max")(W, arg("axis") = 0);
        case Agg::Geometric:
            break;
    }
    return np.attr("exp")(np.attr("mean")(floored_log(np, W), arg("axis") = 0));
}

py::object aggregate_columns(py::handle np, const std::vector<ColumnWeights>& columns,
                             py::handle agg, std::size_t n) {
    if (columns.empty()) return py::none();
    const Agg how = parse_agg(agg);
    // One row is summed pairwise by NumPy: the kernels take two rows and more.
    if (n >= 2) {
        Combiner combiner(np, how, n);
        bool ok = true;
        for (const ColumnWeights& c : columns)
            if (!(ok = combiner.add(c))) break;
        if (ok)
            if (py::object out = combiner.result()) return out;
    }
    py::list vectors;
    for (const ColumnWeights& c : columns) vectors.append(weight_vector(np, c));
    return aggregate_stacked(np, np.attr("vstack")(vectors), how);
}

py::object aggregate_vectors(py::handle np, py::handle vectors, py::handle agg) {
    std::size_t n = 0;
    if (!float64_vectors(np, vectors, n) || n < 2) {
        py::object W = np.attr("vstack")(vectors);
        return aggregate_stacked(np, W, parse_agg(agg));
    }
    const Agg how = parse_agg(agg);
    Combiner combiner(np, how, n);
    bool ok = true;
    for (py::handle v : py::reinterpret_borrow<py::sequence>(vectors))
        if (!(ok = combiner.add(v))) break;
    if (ok)
        if (py::object out = combiner.result()) return out;
    return aggregate_stacked(np, np.attr("vstack")(vectors), how);
}

}  // namespace dorv::augmentation
