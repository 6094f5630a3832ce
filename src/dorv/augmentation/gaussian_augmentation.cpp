// dorv.augmentation._gaussian_augmentation
#include "dorv/augmentation/detail/meta_steps.hpp"
#include "dorv/augmentation/detail/permuted_rows.hpp"
#include "dorv/augmentation/detail/row_gather.hpp"
#include "dorv/augmentation/detail/weights.hpp"
#include "dorv/bodies.hpp"
#include "dorv/detail/buffers.hpp"
#include "dorv/detail/generators.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "kernels/stacked_rows.hpp"
#include "runtime/runtime.hpp"

#include <initializer_list>
#include <optional>

namespace dorv::augmentation {

namespace {

using py::arg;

// `std is not None and std > 0`
bool noise_applies(py::handle std) { return !std.is_none() && rt::is_gt(std, py::int_(0)); }

// Stacking gives the canonical (native byte order) form of an array's dtype;
// gathering keeps the dtype as it is.
bool native(py::handle a) { return rt::truth(a.attr("dtype").attr("isnative")); }

// Whether np.vstack of A beside a float64 block gives float64: booleans,
// integers and floats of up to 64 bits.
bool promotes_to_float64(py::handle dtype) {
    std::string kind = rt::str(dtype.attr("kind"));
    if (kind == "b" || kind == "i" || kind == "u") return true;
    return kind == "f" && dtype.attr("itemsize").cast<Py_ssize_t>() <= 8;
}

// The row draws of the growing branch and what they index.
struct Growth {
    py::object np;
    py::object indices;  // drawn input rows, in draw order
    py::object perm;     // output order, or None
    // The row counts, when the kernels can index them: n_samples + n_new fits.
    bool sized = false;
    Py_ssize_t n_samples = 0, n_new = 0;
    std::optional<Block<std::ptrdiff_t>> drawn_buf, perm_buf;  // set for plain index arrays
    bool in_range = true;  // cleared when a drawn position lies outside the input
    py::object positions_{};

    Growth(py::handle np_, py::handle indices_, py::handle n_samples_, py::handle n_new_)
        : np(rt::borrow(np_)), indices(rt::borrow(indices_)), perm(py::none()) {
        const std::optional<Py_ssize_t> n = rt::size_of(n_samples_), m = rt::size_of(n_new_);
        if (n && m && rt::checked_add(*n, *m)) {
            sized = true;
            n_samples = *n;
            n_new = *m;
        }
    }

    Py_ssize_t n_target() const { return n_samples + n_new; }
    const std::ptrdiff_t* order() const { return perm_buf ? perm_buf->data() : nullptr; }
    const std::ptrdiff_t* drawn() const { return drawn_buf->data(); }

    // Views of the drawn rows and of the output order, when they are plain index arrays.
    void view_drawn() {
        if (sized) view(drawn_buf, indices, n_new);
    }
    void view_perm() {
        if (sized) view(perm_buf, perm, n_target());
    }

    // The index arrays are what the kernels read.
    bool fused() const { return in_range && drawn_buf && (perm.is_none() || perm_buf); }

    // The order np.vstack([A, drawn rows of A]), reordered by perm, gives.
    Order order_of(py::handle A) const { return stacked_order(A, n_new, !perm.is_none()); }

    // The input row behind each output row: np.concatenate((np.arange(n), indices))[perm].
    // Null when fused() turns out false.
    py::handle positions() {
        if (!positions_ && fused()) {
            py::object out = np.attr("empty")(n_target(), arg("dtype") = np.attr("intp"));
            Block<std::ptrdiff_t> ob(np, out, {n_target()}, PyBUF_WRITABLE);
            if (!ob.ok()) return {};
            std::ptrdiff_t* dst = ob.data();
            rt::run_chunked(static_cast<std::size_t>(n_target()), rows_per_chunk(1),
                            [&](std::size_t lo, std::size_t hi) {
                                if (in_range)
                                    in_range = kernels::stacked_positions(n_samples, drawn(), n_new,
                                                                          order(), dst, lo, hi);
                            });
            if (in_range) positions_ = std::move(out);
        }
        return positions_;
    }

private:
    void view(std::optional<Block<std::ptrdiff_t>>& b, py::handle a, Py_ssize_t n) {
        b.emplace(np, a, std::initializer_list<Py_ssize_t>{n});
        if (!b->ok()) b.reset();
    }
};

// One array's appended rows as the growing branch leaves them for stacking:
// either the drawn copies as the NumPy steps make them (`rows`, noise added),
// or nothing made yet: the stacking takes the drawn rows from the input and,
// when `noise` is set, adds it to them from `base`, the float64 form of the input.
struct Appended {
    py::object rows;
    py::object noise;
    py::object base;
};

// The float64 form of A that the kernels read: A itself when it holds aligned
// doubles, else its conversion (as np.vstack beside a float64 block makes it).
py::object float64_base(Growth& g, py::handle A) {
    {
        Float64Buffer b(g.np, A, PyBUF_STRIDES);
        if (b.ok() && b.aligned(alignof(double))) return rt::borrow(A);
    }
    return A.attr("astype")(g.np.attr("float64"));
}

// The rows of a strided 2-D float64 array (float64_base's result), as its
// buffer has them now: ok() holds for n_samples rows.
struct BaseRows {
    Float64Buffer buf;
    BaseRows(py::handle np, py::handle base, Py_ssize_t n_samples) : buf(np, base, PyBUF_STRIDES) {
        ok_ = buf.ok() && buf.ndim() == 2 && static_cast<Py_ssize_t>(buf.dim(0)) == n_samples;
    }
    bool ok() const { return ok_; }
    kernels::StridedRows rows() const {
        return {static_cast<const char*>(buf.buf()), buf.stride(0), buf.stride(1)};
    }
    Py_ssize_t n_rows() const { return static_cast<Py_ssize_t>(buf.dim(0)); }
    Py_ssize_t n_cols() const { return static_cast<Py_ssize_t>(buf.dim(1)); }

private:
    bool ok_;
};

// Whether every value of base[indices] + noise is finite, so that adding them
// cannot make NumPy report anything.
bool finite_sums(Growth& g, py::handle base, py::handle noise, Py_ssize_t n_cols) {
    BaseRows b(g.np, base, g.n_samples);
    Block<double> nb(g.np, noise, {g.n_new, n_cols});
    if (!b.ok() || b.n_cols() != n_cols || !nb.ok()) return false;
    const double* nz = nb.data();
    bool finite = true;
    rt::run_chunked(static_cast<std::size_t>(g.n_new),
                    rows_per_chunk(static_cast<std::size_t>(n_cols)),
                    [&](std::size_t lo, std::size_t hi) {
                        if (finite)
                            finite = kernels::finite_noisy_rows(b.rows(), b.n_rows(), g.drawn(), nz,
                                                                n_cols, lo, hi) == hi;
                    });
    return finite;
}

// A_aug = A_aug.astype(np.float64); A_aug += noise: NumPy reports what the sum reports.
py::object add_noise(Growth& g, py::handle A_aug, py::handle noise) {
    py::object sum = A_aug.attr("astype")(g.np.attr("float64"));
    sum = rt::steal(PyNumber_InPlaceAdd(sum.ptr(), noise.ptr()));
    return sum;
}

// A_aug.astype(np.float64) plus noise of scale `std` (of each value times
// `std` when rel_std): the scale, the conversion, the draw, the sum, as written.
py::object noised(py::handle np, py::handle rng, py::handle A_aug, py::handle std,
                  py::handle rel_std) {
    py::object noise_std =
        rt::truth(rel_std) ? py::object(np.attr("abs")(A_aug * std)) : rt::borrow(std);
    py::object rows = rt::served(A_aug.attr("astype")(np.attr("float64")));
    py::object noise = rt::served(rng.attr("normal")(0, noise_std, rows.attr("shape")));
    return rt::steal(PyNumber_InPlaceAdd(rows.ptr(), noise.ptr()));
}

// The drawn rows of A, then their noise when `std` says so, in the order the
// steps make them: the scale, the conversion to float64, the draw, the sum.
// `drawn` is A[indices].copy() when already made.
Appended append(Growth& g, py::handle rng, py::handle A, py::handle drawn, py::handle std,
                py::handle rel_std) {
    if (!noise_applies(std)) return {rt::borrow(drawn), py::none(), {}};
    Py_ssize_t n_cols = py::tuple(A.attr("shape"))[1].cast<Py_ssize_t>();
    if (drawn || n_cols == 0 || !is_exact_ndarray(A) || !promotes_to_float64(A.attr("dtype"))) {
        py::object rows =
            drawn ? rt::borrow(drawn) : g.np.attr("take")(A, g.indices, arg("axis") = 0);
        return {noised(g.np, rng, rows, std, rel_std), py::none(), {}};
    }
    // The conversion of such a dtype can neither fail nor warn: it waits for the stacking.
    py::object rows;
    auto copies = [&] {
        if (!rows) rows = g.np.attr("take")(A, g.indices, arg("axis") = 0);
        return rows;
    };
    py::object noise_std =
        rt::truth(rel_std) ? py::object(g.np.attr("abs")(copies() * std)) : rt::borrow(std);
    py::object shape = py::make_tuple(g.n_new, n_cols);
    py::object noise = rt::served(rng.attr("normal")(0, noise_std, shape));
    py::object base = float64_base(g, A);
    if (finite_sums(g, base, noise, n_cols)) return {{}, noise, base};
    return {add_noise(g, copies(), noise), py::none(), {}};
}

// np.vstack([A, A_aug]) reordered by perm: the steps as written, for inputs a
// kernel cannot take.
py::object stack_numpy(Growth& g, py::handle A, py::handle A_aug) {
    py::object combined = g.np.attr("vstack")(py::make_tuple(A, A_aug));
    if (!g.perm.is_none()) combined = combined[g.perm];
    return combined;
}

// The input rows followed by the drawn rows plus their noise, in one pass over
// the output (GIL released), in `order`; null when the permutation is not what
// the kernel reads.
py::object stack_kernel(Growth& g, const Appended& part, Order order) {
    py::object np = g.np;
    BaseRows b(np, part.base, g.n_samples);
    if (!b.ok()) return {};
    const Py_ssize_t n_cols = b.n_cols();
    Block<double> nb(np, part.noise, {g.n_new, n_cols});
    if (!nb.ok()) return {};
    py::object out =
        empty_array(np, py::make_tuple(g.n_target(), n_cols), np.attr("float64"), order);
    OutputView ob(np, out, {g.n_target(), n_cols}, sizeof(double));
    if (!ob.ok()) return {};
    const double* nz = nb.data();
    const kernels::OutRows dst = ob.rows();
    bool ok = true;
    rt::run_chunked(
        static_cast<std::size_t>(g.n_target()), rows_per_chunk(static_cast<std::size_t>(n_cols)),
        [&](std::size_t lo, std::size_t hi) {
            if (ok)
                ok = kernels::stack_noisy_rows(b.rows(), g.n_samples, g.drawn(), g.n_new, nz,
                                               g.order(), n_cols, dst, lo, hi);
        });
    g.in_range = ok;
    if (!ok) return {};
    return out;
}

// The input rows followed by the appended ones, reordered by perm.
py::object stack_rows(Growth& g, py::handle A, const Appended& part) {
    if (part.rows) return stack_numpy(g, A, part.rows);
    if (!part.noise.is_none()) {
        if (g.fused())
            if (py::object out = stack_kernel(g, part, g.order_of(A))) return out;
        py::object drawn = g.np.attr("take")(A, g.indices, arg("axis") = 0);
        return stack_numpy(g, A, add_noise(g, drawn, part.noise));
    }
    if (g.fused() && native(A))
        if (py::handle rows = g.positions()) return take_rows(g.np, A, rows, false, g.order_of(A));
    return stack_numpy(g, A, py::object(A[g.indices]).attr("copy")());
}

// The growing branch as written, each draw's result used as returned and each
// input read at its step: for a generator the kernels do not trust. Returns
// the stacked X and y (y two-dimensional) and their weights.
py::tuple grow_steps(py::handle np, py::handle rng, py::handle X, py::handle y,
                     py::handle n_samples, py::handle n_target, py::handle p, bool consume,
                     py::handle sample_weight, py::handle X_std, py::handle y_std,
                     py::handle rel_std, py::handle shuffle) {
    py::object n_new = n_target - n_samples;
    py::object indices = consume ? rng.attr("choice")(n_samples, arg("size") = n_new,
                                                      arg("replace") = true, arg("p") = p)
                                 : rng.attr("randint")(0, n_samples, arg("size") = n_new);
    py::object X_aug = rt::served(py::object(X[indices]).attr("copy")());
    py::object y_aug = py::object(y[indices]).attr("copy")();
    if (noise_applies(X_std)) X_aug = noised(np, rng, X_aug, X_std, rel_std);
    if (noise_applies(y_std)) y_aug = noised(np, rng, y_aug, y_std, rel_std);
    py::object X_combined = np.attr("vstack")(py::make_tuple(X, X_aug));
    py::object y_combined = np.attr("vstack")(py::make_tuple(y, y_aug));
    py::object sw_combined = py::none();
    if (consume) {
        sw_combined = np.attr("ones")(X_combined.attr("shape")[py::int_(0)],
                                      arg("dtype") = rt::builtin("float"));
    } else if (!sample_weight.is_none()) {
        py::object given = np.attr("asarray")(sample_weight);
        py::object drawn = np.attr("asarray")(sample_weight)[indices];
        sw_combined = np.attr("concatenate")(py::make_tuple(given, drawn));
    }
    if (rt::truth(shuffle))
        permute_rows(rng, py::int_(py::len(X_combined)), X_combined, y_combined, sw_combined);
    return py::make_tuple(X_combined, y_combined, sw_combined);
}

py::object gaussian_augment(rt::Args& a) {
    py::handle factor = a[2], sample_weight = a[3], sample_weight_mode = a[4], X_std = a[5],
               y_std = a[6], rel_std = a[7], shuffle = a[8];
    py::object np = a.global("np");

    bool y_numeric = !y_std.is_none() && rt::to_double(y_std) > 0.0;
    py::tuple Xy = a.global("check_X_y")(a[0], a[1], arg("multi_output") = true,
                                         arg("y_numeric") = py::bool_(y_numeric));
    py::object X = Xy[0], y_valid = Xy[1];
    bool y_was_1d = rt::is_eq(y_valid.attr("ndim"), py::int_(1));
    py::object y = y_was_1d ? y_valid.attr("reshape")(-1, 1) : y_valid;
    py::object n_samples = py::tuple(X.attr("shape"))[0];

    if (rt::is_le(factor, py::int_(0)))
        rt::raise(PyExc_ValueError, "factor must be positive, got " + rt::repr(factor));
    py::object rng = a.global("check_random_state")(a[9]);
    const bool trusted = numpy_generator(rng);
    py::object n_target =
        rt::round_int(py::float_(n_samples.cast<double>() * rt::to_double(factor)));
    if (rt::is_lt(n_target, py::int_(1))) n_target = py::int_(1);

    bool consume = check_mode(sample_weight_mode, {"passthrough", "consume"}) == "consume";

    // Weights are aligned with rows: a mismatched vector is an error in every mode.
    py::object sw = py::none(), p = py::none();
    if (!sample_weight.is_none()) {
        sw = np.attr("asarray")(sample_weight);
        check_weight_shape(sw, n_samples);
        if (consume) p = sw / py::float_(check_weight_values(np, sw));
    }
    auto weights = [&](py::handle n_rows, py::handle rows) -> py::object {
        if (consume) return np.attr("ones")(n_rows, arg("dtype") = rt::builtin("float"));
        if (sw.is_none()) return py::none();
        // Another generator's draws may have changed the caller's weights since.
        py::object w = trusted ? sw : py::object(np.attr("asarray")(sample_weight));
        return rows.is_none() ? w : py::object(w[rows]);
    };
    auto result = [&](py::handle X_out, py::handle y_out, py::handle sw_out) {
        return py::make_tuple(X_out, y_was_1d ? y_out.attr("reshape")(-1) : y_out, sw_out);
    };

    if (rt::is_eq(n_target, n_samples)) {
        if (!rt::truth(shuffle)) return py::make_tuple(X, y_valid, weights(n_samples, py::none()));
        py::object indices = rng.attr("permutation")(n_samples);
        py::object X_out = X[indices], y_out = y[indices];
        return result(X_out, y_out, weights(n_samples, indices));
    }

    if (rt::is_lt(n_target, n_samples)) {
        py::object indices = rng.attr("choice")(n_samples, arg("size") = n_target,
                                                arg("replace") = false, arg("p") = p);
        py::object X_out = X[indices], y_out = y[indices];
        if (rt::truth(shuffle)) permute_rows(rng, n_target, X_out, y_out, indices);
        return result(X_out, y_out, weights(n_target, indices));
    }

    // Stacking needs a dense target; check_X_y lets a sparse one through.
    if (rt::truth(py::module_::import("scipy.sparse").attr("issparse")(y)))
        rt::raise(PyExc_TypeError,
                  "Sparse data was passed for y, but dense data is required. Use '.toarray()' to "
                  "convert to a dense numpy array.");
    if (!trusted) {
        py::tuple grown = grow_steps(np, rng, X, y, n_samples, n_target, p, consume, sample_weight,
                                     X_std, y_std, rel_std, shuffle);
        return result(grown[0], grown[1], grown[2]);
    }
    py::object n_new = n_target - n_samples;
    py::object indices = consume ? rng.attr("choice")(n_samples, arg("size") = n_new,
                                                      arg("replace") = true, arg("p") = p)
                                 : rng.attr("randint")(0, n_samples, arg("size") = n_new);
    // NumPy's own draws are fresh arrays that no later draw changes: the
    // kernels read the positions as drawn after the noise draws.
    Growth g(np, indices, n_samples, n_new);
    g.view_drawn();
    if (g.drawn_buf) {
        // Rows outside the input take the steps as written, which fail before any further draw.
        bool ok = true;
        rt::run_chunked(static_cast<std::size_t>(g.n_new), rows_per_chunk(1),
                        [&](std::size_t lo, std::size_t hi) {
                            ok = ok && kernels::all_in_range(g.drawn(), g.n_samples, lo, hi);
                        });
        if (!ok) g.drawn_buf.reset();
    }
    py::object X_drawn, y_drawn;
    if (!g.drawn_buf) {
        // The drawn rows as written: copies in the input's dtype, made before the noise draws.
        X_drawn = py::object(X[g.indices]).attr("copy")();
        y_drawn = py::object(y[g.indices]).attr("copy")();
    }
    Appended X_part = append(g, rng, X, X_drawn, X_std, rel_std);
    X_drawn = py::object();
    Appended y_part = append(g, rng, y, y_drawn, y_std, rel_std);
    y_drawn = py::object();
    if (rt::truth(shuffle)) {
        g.perm = rng.attr("permutation")(n_target);
        g.view_perm();
    }
    py::object X_out = stack_rows(g, X, X_part);
    X_part = Appended{};  // peak memory: the stacked block replaces its parts
    py::object y_out = stack_rows(g, y, y_part);
    py::object sw_out;
    if (consume || sw.is_none()) {
        sw_out =
            weights(X_out.attr("shape")[py::int_(0)], py::none());  // np.ones(X_combined.shape[0])
    } else if (py::handle rows = native(sw) ? g.positions() : py::handle()) {
        sw_out = sw[rows];
    } else {
        sw_out = np.attr("concatenate")(py::make_tuple(sw, py::object(sw[g.indices])));
        if (!g.perm.is_none()) sw_out = sw_out[g.perm];
    }
    return result(X_out, y_out, sw_out);
}

py::object fit(rt::Args& a, bool regressor) {
    py::handle self = a[0], sample_weight = a[3], fit_params = a[4];
    py::tuple Xy = a.global("check_X_y")(a[1], a[2], arg("multi_output") = regressor);
    py::object X = Xy[0], y = Xy[1];
    record_n_features(self, X);
    if (regressor) record_n_outputs(self, y);
    py::object augment = a.global("gaussian_augment");
    Keywords kwargs(self);
    kwargs.attr("factor")
        .value("sample_weight", sample_weight)
        .attr("sample_weight_mode")
        .attr("X_std");
    if (regressor)
        kwargs.attr("y_std");
    else
        kwargs.value("y_std", py::none());
    kwargs.attr("rel_std").attr("shuffle").attr("random_state");
    py::tuple aug = augment(X, y, **kwargs.dict());
    store_augmented(self, aug[0], aug[1]);
    return fit_clone(a, self, aug[0], aug[1], aug[2], fit_params);
}

py::object fit_regressor(rt::Args& a) { return fit(a, true); }
py::object fit_classifier(rt::Args& a) { return fit(a, false); }
py::object predict(rt::Args& a) {
    return predict_checked(a, a[0], a[1], FeatureCountMessage::ClassExpecting);
}

py::object parameter_constraints(py::module_ m, bool regressor) {
    Constraints c(m);
    auto scale = [&] { return c.interval("Real", py::float_(0.0), py::none(), "left"); };
    c.add("estimator", m.attr("BaseEstimator"))
        .add("factor", c.interval("Real", py::float_(0.0), py::none(), "neither"))
        .add("sample_weight_mode", c.options({"passthrough", "consume"}))
        .add("X_std", scale(), py::none());
    if (regressor) c.add("y_std", scale(), py::none());
    c.add("rel_std", "boolean")
        .add("shuffle", "boolean")
        .add("random_state", "random_state")
        .add("store_augmented", "boolean");
    return c.dict();
}

py::object make_meta_estimator(py::module_ m, const char* name, bool regressor) {
    std::vector<rt::Param> params = {rt::arg("estimator"), rt::opt("factor", py::float_(10.0)),
                                     rt::opt("sample_weight_mode", py::str("passthrough")),
                                     rt::opt("X_std", py::none())};
    if (regressor) params.push_back(rt::opt("y_std", py::none()));
    params.push_back(rt::opt("rel_std", py::bool_(false)));
    params.push_back(rt::opt("shuffle", py::bool_(true)));
    params.push_back(rt::opt("random_state", py::none()));
    params.push_back(rt::opt("store_augmented", py::bool_(false)));
    return augmentation::make_meta_estimator(
        m, {.name = name,
            .mixin = regressor ? "RegressorMixin" : "ClassifierMixin",
            .params = std::move(params),
            .fit = regressor ? fit_regressor : fit_classifier,
            .predict = predict,
            .constraints = parameter_constraints(m, regressor),
            .fit_params = true});
}

}  // namespace

void gaussian_augmentation_body(py::module_ m) {
    import_numpy(m);
    rt::import_from(m, "sklearn.base",
                    {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation", {"Interval", "Real", "StrOptions"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"check_array", "check_is_fitted", "check_random_state", "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    m.attr("gaussian_augment") = rt::function(
        m, "gaussian_augment",
        {rt::arg("X"), rt::arg("y"), rt::opt("factor", py::float_(10.0)),
         rt::opt("sample_weight", py::none()),
         rt::opt("sample_weight_mode", py::str("passthrough")), rt::opt("X_std", py::none()),
         rt::opt("y_std", py::none()), rt::opt("rel_std", py::bool_(false)),
         rt::opt("shuffle", py::bool_(true)), rt::opt("random_state", py::none())},
        gaussian_augment);

    m.attr("GaussianAugmentedRegressor") =
        make_meta_estimator(m, "GaussianAugmentedRegressor", true);
    m.attr("GaussianAugmentedClassifier") =
        make_meta_estimator(m, "GaussianAugmentedClassifier", false);
}

}  // namespace dorv::augmentation
