#include "dorv/ensemble/detail/aggregation.hpp"

#include "dorv/detail/buffers.hpp"
#include "kernels/expert_aggregation.hpp"

#include <memory>

namespace dorv::ensemble {

namespace {

using py::arg;

py::object square(py::handle x) {
    return rt::steal(PyNumber_Power(x.ptr(), py::int_(2).ptr(), Py_None));
}

// An eps that NumPy combines with float64 arrays as the double it holds: a
// Python float or an np.float64, not a subclass with arithmetic of its own.
bool plain_eps(py::handle eps) {
    PyTypeObject* type = Py_TYPE(eps.ptr());
    return type == &PyFloat_Type || type == numpy_types().float64;
}

// Two C-contiguous float64 stacks of one shape, at least (K >= 1, n).
struct StackView {
    Float64Buffer means, stds;
    kernels::Stack stack{};
    bool ok = false;

    StackView(py::handle np, py::handle m, py::handle s, Stacks stacks)
        : means(np, m, PyBUF_C_CONTIGUOUS), stds(np, s, PyBUF_C_CONTIGUOUS) {
        if (!means.ok() || !stds.ok() || means.ndim() < 2 || means.ndim() != stds.ndim()) return;
        std::size_t q = 1;
        for (int d = 0; d < means.ndim(); ++d) {
            if (means.dim(d) != stds.dim(d)) return;
            if (d >= 2) q *= means.dim(d);
        }
        const bool rows_apart = stacks == Stacks::rows_apart;
        stack = {means.data(), stds.data(), means.dim(0), means.dim(1), q, rows_apart};
        ok = stack.K > 0;
    }
};

// Runs `kernel(stack, moments, begin, end)` over the rows of a stack into
// fresh float64 results of the stack's trailing shape (empty ones without
// the kernel); null when the inputs are not plain stacks or the kernel stopped.
template <class Kernel>
py::object run_stack(py::handle np, py::handle means, py::handle stds, Stacks stacks,
                     Kernel&& kernel) {
    StackView view(np, means, stds, stacks);
    if (!view.ok) return {};
    py::tuple shape(view.means.ndim() - 1);
    for (int d = 1; d < view.means.ndim(); ++d) shape[d - 1] = py::int_(view.means.dim(d));
    py::object mean = np.attr("empty")(shape), std = np.attr("empty")(shape);
    if (view.stack.n == 0 || view.stack.q == 0) return py::make_tuple(mean, std);
    bool ok = true;
    {
        Float64Buffer mb(np, mean, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        Float64Buffer sb(np, std, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
        kernels::Moments out{mb.data(), sb.data()};
        const kernels::Stack& in = view.stack;
        rt::run_chunked(in.n, rows_per_chunk(in.K * in.q), [&](std::size_t begin, std::size_t end) {
            if (ok) ok = kernel(in, out, begin, end);
        });
    }
    if (!ok) return {};
    return py::make_tuple(mean, std);
}

// Where the NumPy steps find the experts, so that NumPy sums them in the
// order of the stacks: rows apart of one output each go with every row's
// experts last and contiguous, which NumPy sums pairwise row by row; any
// other stack keeps its experts on the first axis.
class ExpertAxis {
public:
    ExpertAxis(py::handle np, py::handle means, Stacks stacks) {
        if (stacks != Stacks::rows_apart) return;
        py::tuple shape = np.attr("shape")(means);
        std::size_t q = 1;
        for (std::size_t d = 2; d < shape.size(); ++d) q *= shape[d].cast<std::size_t>();
        last_ = shape.size() >= 2 && q == 1;
    }

    // x (K, n[, 1]) as (n[, 1], K) when the experts go last, else x itself.
    py::object lay(py::handle np, py::handle x) const {
        if (!last_) return rt::borrow(x);
        return rt::served(np.attr("ascontiguousarray")(np.attr("moveaxis")(x, 0, -1)));
    }
    // np.mean or np.sum over the experts; signals are served after each.
    py::object mean(py::handle np, py::handle x) const {
        return rt::served(np.attr("mean")(x, arg("axis") = axis()));
    }
    py::object sum(py::handle np, py::handle x, bool keepdims = false) const {
        if (keepdims)
            return rt::served(np.attr("sum")(x, arg("axis") = axis(), arg("keepdims") = true));
        return rt::served(np.attr("sum")(x, arg("axis") = axis()));
    }
    bool last() const { return last_; }

private:
    int axis() const { return last_ ? -1 : 0; }
    bool last_ = false;
};

py::tuple simple_numpy(py::handle np, py::handle m, py::handle s, const ExpertAxis& at) {
    py::object means = at.lay(np, m), stds = at.lay(np, s);
    py::object final_mean = at.mean(np, means);
    py::object final_std = np.attr("sqrt")(at.mean(np, square(stds)));
    return py::make_tuple(final_mean, final_std);
}

py::tuple inverse_variance_numpy(py::handle np, py::handle m, py::handle s, py::handle eps,
                                 const ExpertAxis& at) {
    py::object means = at.lay(np, m), stds = at.lay(np, s);
    py::object variances = square(stds);
    py::object inv_variances = py::float_(1.0) / (variances + rt::borrow(eps));
    py::object weights = inv_variances / at.sum(np, inv_variances, true);
    py::object final_mean = at.sum(np, weights * means);
    py::object final_variance = py::float_(1.0) / at.sum(np, inv_variances);
    return py::make_tuple(final_mean, np.attr("sqrt")(final_variance));
}

// The mixture's steps with `weights` laid out as the experts of `means` and
// `stds` are (already moved last when they are).
py::tuple mixture_steps(py::handle np, py::handle means, py::handle stds, py::handle weights,
                        py::handle eps, const ExpertAxis& at) {
    py::object final_mean = at.sum(np, rt::borrow(weights) * rt::borrow(means), at.last());
    py::object spread = square(rt::borrow(means) - final_mean);
    py::object final_variance = at.sum(np, rt::borrow(weights) * (square(stds) + spread));
    final_variance = np.attr("maximum")(final_variance, eps);
    // With the experts last, the mean kept their axis to meet every expert's entries.
    if (at.last()) final_mean = final_mean[py::make_tuple(py::ellipsis(), 0)];
    return py::make_tuple(final_mean, np.attr("sqrt")(final_variance));
}

py::tuple mixture_numpy(py::handle np, py::handle m, py::handle s, py::handle w, py::handle eps,
                        const ExpertAxis& at) {
    if (at.last()) {
        py::object means = at.lay(np, m), stds = at.lay(np, s);
        return mixture_steps(np, means, stds, w, eps, at);
    }
    // One weight per expert along the first axis: (K, 1, ...).
    py::tuple layout(np.attr("ndim")(m).cast<Py_ssize_t>());
    for (Py_ssize_t d = 0; d < static_cast<Py_ssize_t>(layout.size()); ++d)
        layout[d] = py::int_(d == 0 ? py::len(m) : 1);
    return mixture_steps(np, m, s, w.attr("reshape")(layout), eps, at);
}

}  // namespace

py::tuple simple_aggregation(py::handle np, py::handle means, py::handle stds, Stacks stacks) {
    py::object r = run_stack(np, means, stds, stacks, kernels::simple_aggregation);
    return r ? py::tuple(r) : simple_numpy(np, means, stds, ExpertAxis(np, means, stacks));
}

py::tuple inverse_variance_aggregation(py::handle np, py::handle means, py::handle stds,
                                       py::handle eps, Stacks stacks) {
    py::object r;
    if (plain_eps(eps)) {
        double e = rt::to_double(eps);
        r = run_stack(np, means, stds, stacks,
                      [e](const kernels::Stack& in, kernels::Moments out, std::size_t begin,
                          std::size_t end) {
                          return kernels::inverse_variance_aggregation(in, e, out, begin, end);
                      });
    }
    return r ? py::tuple(r)
             : inverse_variance_numpy(np, means, stds, eps, ExpertAxis(np, means, stacks));
}

py::tuple mixture_aggregation(py::handle np, py::handle means, py::handle stds, py::handle weights,
                              py::handle eps, Stacks stacks) {
    py::object w;
    if (weights.is_none()) {
        py::int_ K(py::len(means));
        w = np.attr("ones")(K) / K;
    } else {
        w = np.attr("asarray")(weights);
        w = w / np.attr("sum")(w);
    }
    py::object r;
    if (plain_eps(eps)) {
        Float64Buffer wb(np, w, PyBUF_C_CONTIGUOUS);
        if (wb.ok() && wb.ndim() == 1) {
            const double* wd = wb.data();
            const std::size_t K = wb.dim(0);
            double e = rt::to_double(eps);
            r = run_stack(np, means, stds, stacks,
                          [wd, K, e](const kernels::Stack& in, kernels::Moments out,
                                     std::size_t begin, std::size_t end) {
                              return in.K == K &&
                                     kernels::mixture_aggregation(in, wd, e, out, begin, end);
                          });
        }
    }
    return r ? py::tuple(r) : mixture_numpy(np, means, stds, w, eps, ExpertAxis(np, means, stacks));
}

namespace {

bool distance_kernel(py::handle np, py::handle means, py::handle stds, py::handle distances,
                     py::handle active, double eps, py::handle final_preds, py::handle final_stds) {
    StackView view(np, means, stds, Stacks::rows_apart);
    Float64Buffer dist(np, distances, PyBUF_C_CONTIGUOUS);
    IntpBuffer idx(np, active, PyBUF_C_CONTIGUOUS);
    Float64Buffer mb(np, final_preds, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    Float64Buffer sb(np, final_stds, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
    const kernels::Stack& in = view.stack;
    if (!view.ok || !dist.ok() || !idx.ok() || !mb.ok() || !sb.ok() || dist.ndim() != 2 ||
        dist.dim(0) != in.n || idx.ndim() != 2 || idx.dim(0) != in.n || idx.dim(1) != in.K ||
        mb.size() != in.n * in.q || sb.size() != in.n * in.q)
        return false;
    const std::size_t E = dist.dim(1);
    kernels::Moments out{mb.data(), sb.data()};
    bool ok = true;
    rt::run_chunked(in.n, rows_per_chunk(in.K * in.q), [&](std::size_t begin, std::size_t end) {
        if (ok)
            ok = kernels::distance_mixture(in, dist.data(), E, idx.data(), eps, out, begin, end);
    });
    return ok;
}

}  // namespace

void distance_mixture(py::handle np, py::handle means, py::handle stds, py::handle distances,
                      py::handle active, py::handle eps, py::handle final_preds,
                      py::handle final_stds) {
    if (plain_eps(eps) && distance_kernel(np, means, stds, distances, active, rt::to_double(eps),
                                          final_preds, final_stds))
        return;
    // The rows' weights (n, k) and mixtures as whole-array NumPy expressions.
    py::object w = np.attr("take_along_axis")(distances, active, arg("axis") = 1);
    w = py::float_(1.0) / (w + rt::borrow(eps));
    for (int pass = 0; pass < 2; ++pass)
        w = w / np.attr("sum")(w, arg("axis") = 1, arg("keepdims") = true);
    ExpertAxis at(np, means, Stacks::rows_apart);
    // Every row's weights along its experts: (n[, 1], k) last, else (k, n[, 1]).
    if (!at.last()) w = w.attr("T");
    if (np.attr("ndim")(means).cast<int>() == 3)
        w = at.last() ? w[py::make_tuple(rt::full_slice(), py::none(), rt::full_slice())]
                      : w[py::make_tuple(rt::full_slice(), rt::full_slice(), py::none())];
    py::object laid_means = at.lay(np, means), laid_stds = at.lay(np, stds);
    auto [final_mean, final_std] =
        rt::unpack<2>(mixture_steps(np, laid_means, laid_stds, w, eps, at));
    final_preds[py::ellipsis()] = final_mean;
    final_stds[py::ellipsis()] = final_std;
}

bool scalar_eps(py::handle eps) {
    PyTypeObject* type = Py_TYPE(eps.ptr());
    if (type == &PyFloat_Type || type == &PyLong_Type) return true;
    // NumPy's own scalar types are static types; their subclasses are not.
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return false;
    PyTypeObject* generic = numpy_types().generic;
    return generic && PyType_IsSubtype(type, generic);
}

}  // namespace dorv::ensemble
