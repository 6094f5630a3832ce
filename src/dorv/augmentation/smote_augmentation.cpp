// dorv.augmentation._smote_augmentation
#include "dorv/augmentation/detail/class_shares.hpp"
#include "dorv/augmentation/detail/interpolation.hpp"
#include "dorv/augmentation/detail/meta_steps.hpp"
#include "dorv/augmentation/detail/permuted_rows.hpp"
#include "dorv/augmentation/detail/weights.hpp"
#include "dorv/bodies.hpp"
#include "dorv/detail/generators.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "runtime/runtime.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace dorv::augmentation {

namespace {

using py::arg;

// `_, indices = nn.kneighbors(rows)`; indices[:, 1:], dropping each row's first
// neighbour.
py::object neighbours_of(py::object nn, py::handle rows) {
    // The rows are fitted and then queried against themselves, so the first column of the result
    // is usually each row's own index. That column is dropped, which is why callers ask for k + 1
    // neighbours to keep k.
    nn.attr("fit")(rows);
    // kneighbors returns (distances, indices), and only the indices are kept.
    py::object indices = nn.attr("kneighbors")(rows)[py::int_(1)];
    return indices[py::make_tuple(rt::full_slice(),
                                  py::slice(py::int_(1), py::none(), py::none()))];
}

// `(extrapolation + 1.0) * alpha - extrapolation / 2.0` when extrapolation is
// truthy and above 0.0, else alpha.
py::object widened(py::object alpha, py::handle extrapolation) {
    // Example: with extrapolation 0.5 and alpha 0.4, this gives 1.5 * 0.4 - 0.25 = 0.35.
    // Generally, alpha in [0, 1) is stretched to [-e/2, 1 + e/2), so a synthetic row can fall
    // beyond either of its two parents.
    if (!rt::truth(extrapolation) || !rt::is_gt(extrapolation, py::float_(0.0))) return alpha;
    py::object scale = rt::borrow(extrapolation) + py::float_(1.0);
    py::object scaled = scale * alpha;
    return scaled - py::object(rt::borrow(extrapolation) / py::float_(2.0));
}

// These are float-dtype unit weights. Consume mode returns them because there the caller's weights
// have already been spent on choosing base rows.
py::object ones(py::handle np, py::handle n) {
    return np.attr("ones")(n, arg("dtype") = rt::builtin("float"));
}

// Base rows for `size` synthetic rows out of `n` rows: drawn with the weights
// `sw` when `weighted` ("Sum of sample_weight must be positive" unless they
// sum to a positive number), else uniformly.
py::object base_rows(py::handle rng, py::handle n, py::handle size, py::handle sw, bool weighted) {
    // Unweighted, each base row is drawn uniformly from 0..n-1 with replacement.
    if (!weighted) return rt::served(rng.attr("randint")(0, n, arg("size") = size));
    // The sum goes through a Python float, so NaN, infinite, zero and negative totals all raise
    // before anything is drawn. Example: weights [1, 3] give p = [0.25, 0.75].
    const double total = py::float_(sw.attr("sum")());
    if (!std::isfinite(total) || total <= 0)
        rt::raise(PyExc_ValueError, "Sum of sample_weight must be positive");
    py::object p = rt::borrow(sw) / py::float_(total);
    return rt::served(
        rng.attr("choice")(n, arg("size") = size, arg("replace") = true, arg("p") = p));
}

// --- smote_augment
// -------------------------------------------------------------

// smote_augment from the base rows on, as written, for a generator other than
// NumPy's own: each draw used as returned and each input read at its step,
// through NumPy. The rows, the 2-D targets and the weights.
py::tuple augment_steps(rt::Args& a, py::handle rng, py::handle X, py::handle y,
                        py::handle neighbor_indices, py::handle n_samples, py::handle n_synthetic,
                        py::handle k, bool consume) {
    // These positions match the smote_augment signature registered in smote_augmentation_body
    // (shuffle, then extrapolation, then sample_weight).
    py::handle shuffle = a[6], extrapolation = a[9], sample_weight = a[10];
    py::object np = a.global("np");
    // Weights steer which base rows are drawn only in consume mode. In passthrough mode they are
    // carried into the output instead.
    const bool weighted = consume && !sample_weight.is_none();
    py::object sw = weighted ? np.attr("asarray")(sample_weight) : py::none();
    // The sign check runs before the first draw from rng.
    if (weighted) check_weight_sign(np, sw);
    // The draws come in a fixed order: base rows, then neighbour slots, then interpolation
    // factors. The NumPy-generator path in smote_augment uses the same order, so reordering them
    // changes the output for a given seed.
    py::object selected = base_rows(rng, n_samples, n_synthetic, sw, weighted);
    // Each slot is in [0, k), and the neighbour table has exactly k columns once the self column
    // is dropped.
    py::object slots = rt::served(rng.attr("randint")(0, k, arg("size") = n_synthetic));
    // Synthetic row i pairs base row selected[i] with that row's neighbour in column slots[i].
    py::object chosen = rt::borrow(neighbor_indices)[py::make_tuple(selected, slots)];
    py::object alpha = widened(rng.attr("rand")(n_synthetic), extrapolation);
    // X and y share the same pairs and factors, so each synthetic target corresponds to its
    // synthetic features.
    py::object X_synthetic = interpolated(X, selected, chosen, alpha);
    py::object y_synthetic = interpolated(y, selected, chosen, alpha);
    // Original rows come first and synthetic rows follow. Stacking y with vstack relies on y being
    // 2-D, which smote_augment ensures.
    py::object X_aug = np.attr("vstack")(py::make_tuple(X, X_synthetic));
    py::object y_aug = np.attr("vstack")(py::make_tuple(y, y_synthetic));
    py::object sw_aug = py::none();
    // In consume mode every row, original and synthetic, gets weight 1.
    if (consume) {
        sw_aug = ones(np, X_aug.attr("shape")[py::int_(0)]);
    } else if (!sample_weight.is_none()) {
        // The factor is clipped to [0, 1] for the weights only, so for example a widened -0.25
        // becomes 0 while the features still use -0.25.
        py::object clipped = np.attr("clip")(alpha, 0.0, 1.0);
        sw_aug =
            interpolated_weights(np, np.attr("asarray")(sample_weight), selected, chosen, clipped);
    }
    // The shuffle happens after stacking, so original and synthetic rows are mixed together, and
    // the weights (when present) are reordered with them.
    if (rt::truth(shuffle))
        permute_rows(rng, X_aug.attr("shape")[py::int_(0)], X_aug, y_aug, sw_aug);
    return py::make_tuple(X_aug, y_aug, sw_aug);
}

// Arguments arrive positionally in the order registered in smote_augmentation_body: X, y, factor,
// k_neighbors, random_state, distance_weights, shuffle, algorithm, n_jobs, extrapolation,
// sample_weight, sample_weight_mode.
py::object smote_augment(rt::Args& a) {
    py::handle factor = a[2], k_neighbors = a[3], random_state = a[4], distance_weights = a[5],
               shuffle = a[6], algorithm = a[7], n_jobs = a[8], extrapolation = a[9],
               sample_weight = a[10], sample_weight_mode = a[11];
    py::object np = a.global("np");

    // X must be dense and 2-D. y may be 1-D or 2-D.
    py::object X =
        a.global("check_array")(a[0], arg("accept_sparse") = false, arg("ensure_2d") = true);
    py::object y_valid = a.global("check_array")(a[1], arg("ensure_2d") = false);
    // A 1-D y is made a column so it can be stacked with vstack. The result lambda flattens it
    // back before returning.
    const bool y_was_1d = rt::is_eq(y_valid.attr("ndim"), py::int_(1));
    py::object y = y_was_1d ? y_valid.attr("reshape")(-1, 1) : y_valid;
    a.global("check_consistent_length")(X, y);
    py::object n_samples = a.global("_num_samples")(X);

    // Factors below 1 are rejected because there is no way to remove rows. The message shows the
    // value's repr.
    if (rt::is_lt(factor, py::float_(1.0)))
        rt::raise(PyExc_ValueError,
                  "factor must be >= 1.0 for SMOTE augmentation, got " + rt::repr(factor));
    // check_mode returns the validated mode string.
    const bool consume = check_mode(sample_weight_mode, {"passthrough", "consume"}) == "consume";

    // Weights are aligned with rows: a mismatched vector is an error in every
    // mode.
    py::object sw = py::none();
    // The shape is checked even when the weights will later be replaced by ones.
    if (!sample_weight.is_none()) {
        sw = np.attr("asarray")(sample_weight);
        check_weight_shape(sw, n_samples);
    }
    // These are the weights returned when no rows are made: ones in consume mode, otherwise the
    // caller's array, or None when none were given.
    auto early_weights = [&]() -> py::object { return consume ? ones(np, n_samples) : sw; };
    // This restores a 1-D y when the caller passed one.
    auto result = [&](py::handle X_out, py::handle y_out, py::handle sw_out) {
        return py::make_tuple(X_out, y_was_1d ? y_out.attr("reshape")(-1) : rt::borrow(y_out),
                              sw_out);
    };

    // A factor of exactly 1 makes no synthetic rows. Without shuffling, the inputs come back as
    // validated, and y keeps its original shape.
    if (rt::is_eq(factor, py::float_(1.0))) {
        if (!rt::truth(shuffle)) return py::make_tuple(X, y_valid, early_weights());
        // Only this permutation is drawn from the random state in this branch.
        py::object indices =
            a.global("check_random_state")(random_state).attr("permutation")(n_samples);
        // The weights as they are after the draw.
        py::object w = consume                   ? ones(np, n_samples)
                       : sample_weight.is_none() ? py::none()
                                                 : np.attr("asarray")(sample_weight);
        py::object X_out = X[indices], y_out = y[indices];
        // Consume-mode ones need no reordering, being uniform, so only the caller's weights are
        // indexed.
        return result(X_out, y_out, consume || w.is_none() ? w : py::object(w[indices]));
    }
    // Example: 100 rows at factor 2.5 give round(100 * 1.5) = 150 synthetic rows. At factor 1.004,
    // 100 * 0.004 = 0.4 rounds to 0, so the inputs come back unchanged.
    py::object growth = rt::borrow(factor) - py::float_(1.0);
    py::object n_synthetic = rt::round_int(n_samples * growth);
    if (rt::is_eq(n_synthetic, py::int_(0))) return py::make_tuple(X, y_valid, early_weights());
    // k can be at most n - 1 because each row's own column is dropped. Example: with 3 rows and
    // k_neighbors 5, k is 2. With a single row, k is 0 and only a warning is issued.
    py::object k = rt::builtin("min")(k_neighbors, n_samples - py::int_(1));
    if (rt::is_le(k, py::int_(0))) {
        rt::warn(PyExc_UserWarning,
                 "Not enough samples for k-nearest neighbors. "
                 "Returning original data without "
                 "augmentation.");
        return py::make_tuple(X, y_valid, early_weights());
    }

    py::object rng = a.global("check_random_state")(random_state);
    py::object metric_params = py::none();
    // distance_weights must be a 1-D array of length n_features. It is passed to the minkowski
    // metric as its per-feature weight vector w.
    if (!distance_weights.is_none()) {
        py::object dw = np.attr("asarray")(distance_weights);
        py::object shape = dw.attr("shape");
        py::object n_features = X.attr("shape")[py::int_(1)];
        if (rt::is_ne(shape, py::make_tuple(n_features))) {
            const std::string expected = rt::str(n_features), given = rt::str(shape);
            rt::raise(PyExc_ValueError,
                      "distance_weights must have shape (" + expected + ",), got " + given);
        }
        py::dict params;
        params["w"] = dw;
        metric_params = params;
    }
    // The neighbour table is computed once on all of X, so neighbours may come from any row
    // regardless of target.
    py::object neighbor_indices =
        neighbours_of(a.global("NearestNeighbors")(
                          arg("n_neighbors") = k + py::int_(1), arg("algorithm") = algorithm,
                          arg("n_jobs") = n_jobs, arg("metric") = "minkowski",
                          arg("metric_params") = metric_params),
                      X);
    // When numpy_generator(rng) is false, augment_steps does the whole job step by step through
    // NumPy.
    if (!numpy_generator(rng)) {
        py::tuple out =
            augment_steps(a, rng, X, y, neighbor_indices, n_samples, n_synthetic, k, consume);
        return result(out[0], out[1], out[2]);
    }

    const bool weighted = consume && !sample_weight.is_none();
    // Only consume mode uses the weights to choose base rows, so only then must their sign pass.
    if (weighted) check_weight_sign(np, sw);
    // Same draw order as augment_steps: base rows, slots, then factors.
    py::object selected = base_rows(rng, n_samples, n_synthetic, sw, weighted);
    py::object slots = rt::served(rng.attr("randint")(0, k, arg("size") = n_synthetic));
    py::object chosen = neighbor_indices[py::make_tuple(selected, slots)];
    py::object alpha = widened(rng.attr("rand")(n_synthetic), extrapolation);

    Interpolation synthetic(np, selected, chosen, alpha);
    const bool blend = !consume && !sw.is_none();  // passthrough weights are interpolated too
    Source xs(np, X), ys(np, y);
    std::optional<Source> ws;
    if (blend)
        if (py::object w64 = synthetic.float64_weights(sw); !w64.is_none()) ws.emplace(np, w64);
    py::object n_total = n_samples + n_synthetic;

    // All of X, y and, when blending, the weights must pass their fused checks for the single-pass
    // path. Otherwise the code falls back to the NumPy assembly below.
    if (synthetic.fused(xs) && synthetic.fused(ys) &&
        (!blend || (ws && synthetic.fused_weights(*ws)))) {
        // No step can raise: the permutation is drawn first and every block made in
        // one pass.
        py::object order = rt::truth(shuffle) ? rng.attr("permutation")(n_total) : py::none();
        auto out =
            synthetic.stacked({&xs, &ys}, blend ? sw : py::none(), ws ? &*ws : nullptr, order);
        // In consume mode any weights built by the kernel are discarded in favour of ones.
        py::object sw_out = consume ? ones(np, n_total) : out.weights;
        py::object X_out = out.blocks[0], y_out = out.blocks[1];
        return result(X_out, y_out, sw_out);
    }

    // In the fallback, originals come first and synthetic rows follow, then the optional shuffle
    // reorders everything together.
    py::object X_aug = np.attr("vstack")(py::make_tuple(X, synthetic.rows(X)));
    py::object y_aug = np.attr("vstack")(py::make_tuple(y, synthetic.rows(y)));
    py::object sw_aug = consume ? ones(np, X_aug.attr("shape")[py::int_(0)])
                        : blend ? synthetic.weights(sw)
                                : py::none();
    if (rt::truth(shuffle))
        permute_rows(rng, X_aug.attr("shape")[py::int_(0)], X_aug, y_aug, sw_aug);
    return result(X_aug, y_aug, sw_aug);
}

// --- the meta-estimators
// -------------------------------------------------------

py::object validate_estimator(rt::Args& a) {
    // The estimator must expose both fit and predict, checked in that order. The first one missing
    // raises a ValueError naming the estimator.
    py::handle self = a[0];
    for (const char* method : {"fit", "predict"})
        if (!rt::has_attr(self.attr("estimator"), method))
            rt::raise(PyExc_ValueError,
                      "estimator " +
                          rt::str(rt::builtin("format")(self.attr("estimator"), py::str(""))) +
                          " does not have a '" + method + "' method");
    return py::none();
}

py::object fit_regressor(rt::Args& a) {
    py::handle self = a[0], sample_weight = a[3];
    // _num_samples is used both before and after augmentation to count the added rows.
    py::object np = a.global("np"), num_samples = a.global("_num_samples");
    auto [X, y] = check_fit_data(a, true);
    self.attr("_validate_estimator")();
    // random_state_ is resolved once and used twice: it is passed into smote_augment, and it
    // drives the later shuffle, so both draw from one stream in sequence.
    self.attr("random_state_") = a.global("check_random_state")(self.attr("random_state"));
    self.attr("n_samples_") = num_samples(X);
    record_n_features(self, X);
    // The original dimensionality is stored on the estimator, and n_outputs_ needs the column form
    // below.
    const bool y_was_1d = py::len(y.attr("shape")) == 1;
    self.attr("_y_was_1d") = py::bool_(y_was_1d);
    if (y_was_1d) y = y.attr("reshape")(-1, 1);
    self.attr("n_outputs_") = y.attr("shape")[py::int_(1)];

    py::object augment = a.global("smote_augment");
    // Most keywords are read from attributes of self. random_state is taken from random_state_,
    // while shuffle and sample_weight are given directly.
    Keywords kwargs(self);
    kwargs.attr("factor")
        .attr("distance_weights")
        .attr("k_neighbors")
        .attr("random_state", "random_state_")
        .value("shuffle", py::bool_(false))
        .attr("algorithm")
        .attr("n_jobs")
        .attr("extrapolation")
        .value("sample_weight", sample_weight)
        .attr("sample_weight_mode");
    py::tuple aug = augment(X, y, **kwargs.dict());
    py::object X_aug = aug[0], y_aug = aug[1], sw_aug = aug[2];
    // The synthetic count is the augmented row count minus the original row count.
    self.attr("n_synthetic_") = num_samples(X_aug) - self.attr("n_samples_");
    if (rt::truth(self.attr("shuffle"))) {
        py::object indices = np.attr("arange")(num_samples(X_aug));
        // random_state_.shuffle permutes the index array in place, and the same indices then
        // reorder all three arrays.
        self.attr("random_state_").attr("shuffle")(indices);
        X_aug = X_aug[indices];
        y_aug = y_aug[indices];
        if (!sw_aug.is_none()) sw_aug = sw_aug[indices];
    }
    // A 1-D target is flattened back after any reordering so the wrapped estimator sees the
    // caller's shape.
    if (y_was_1d) y_aug = y_aug.attr("ravel")();
    store_augmented(self, X_aug, y_aug);
    return fit_clone(a, self, X_aug, y_aug, sw_aug);
}

// The classifier at an unchanged size: the rows (shuffled when asked) and the
// caller's weights.
py::object fit_unchanged(rt::Args& a, py::handle self, py::object X, py::object y,
                         py::object sample_weight, py::handle rng, py::handle n_samples) {
    if (rt::truth(self.attr("shuffle"))) {
        // One permutation reorders rows, targets and the caller's weights together. Without
        // shuffling, the inputs pass through untouched.
        py::object idx = rng.attr("permutation")(n_samples);
        X = X[idx];
        y = y[idx];
        if (!sample_weight.is_none())
            sample_weight = a.global("np").attr("asarray")(sample_weight)[idx];
    }
    store_augmented(self, X, y);
    return fit_clone(a, self, X, y, sample_weight);
}

// The synthetic rows of the classes, interpolated by the kernel at the end
// while every class's rows are quiet, else by NumPy class by class.
class ClassRows {
public:
    ClassRows(py::handle np, Source& source) : np_(rt::borrow(np)), source_(source) {}

    // Parts stay as index triples until the first one whose fused check fails. At that point every
    // earlier part is materialised through NumPy in its original order, and from then on each part
    // is materialised at once. The rows therefore keep the same order as labels_.
    void add(Interpolation part, py::handle label, Py_ssize_t n) {
        if (fused_ && !part.fused(source_)) {
            fused_ = false;
            for (std::size_t i = 0; i < bases_.size(); ++i)
                rows_.append(
                    Interpolation(np_, bases_[i], partners_[i], factors_[i]).rows(source_.array()));
        }
        if (fused_) {
            bases_.append(part.base());
            partners_.append(part.partner());
            factors_.append(part.alpha());
        } else {
            rows_.append(part.rows(source_.array()));
        }
        // Labels are appended for every part, whether it is fused or not, so the labels line up
        // with the stacked synthetic rows.
        labels_.append(np_.attr("full")(n, label));
        made_ += n;
    }

    Py_ssize_t made() const { return made_; }
    py::object labels() const { return np_.attr("concatenate")(labels_); }
    // np.vstack([X, the synthetic rows])[order]; order None: in stacked order.
    py::object stacked(py::handle order) {
        // Unfused: the originals and all materialised rows are stacked, then reordered when an
        // order is given.
        if (!fused_) {
            py::object out =
                np_.attr("vstack")(py::make_tuple(source_.array(), np_.attr("vstack")(rows_)));
            return order.is_none() ? out : py::object(out[order]);
        }
        // Fused: the per-class triples are joined and interpolated out of X in one stacked call,
        // which also applies the order.
        py::object bases = np_.attr("concatenate")(bases_);
        py::object partners = np_.attr("concatenate")(partners_);
        py::object factors = np_.attr("concatenate")(factors_);
        Interpolation all(np_, bases, partners, factors);
        return all.stacked({&source_}, py::none(), nullptr, order).blocks[0];
    }
    // The kernel stacks and reorders in one pass: the order is drawn before it
    // runs.
    bool reorders() const { return fused_; }

private:
    py::object np_;
    Source& source_;
    // This flag only ever goes from true to false.
    bool fused_ = true;
    py::list bases_, partners_,
        factors_;    // while fused: positions within X, per class
    py::list rows_;  // once not
    py::list labels_;
    Py_ssize_t made_ = 0;
};

// One class's rows and their neighbour table (positions within the class).
struct ClassNeighbours {
    // X_c and sw_c hold only the class's rows. neigh_idx holds positions within X_c, with k
    // columns.
    py::object mask, X_c, sw_c, n_c, k, neigh_idx;
};

// mask = y_arr == label; X_c = X[mask]; sw_c = np.asarray(sample_weight)[mask]
// (None without weights); nothing when the class has one row at most or no
// neighbour to draw from; else its neighbour search.
std::optional<ClassNeighbours> class_neighbours(rt::Args& a, py::handle self, py::handle X,
                                                py::handle y_arr, py::handle label,
                                                py::handle sample_weight) {
    ClassNeighbours c;
    // mask is a boolean row mask for the label, reused later to map class positions back to rows
    // of X.
    c.mask = rt::eq(y_arr, label);
    c.X_c = rt::borrow(X)[c.mask];
    c.sw_c = sample_weight.is_none()
                 ? py::none()
                 : py::object(a.global("np").attr("asarray")(sample_weight)[c.mask]);
    c.n_c = c.X_c.attr("shape")[py::int_(0)];
    // A class with one row or fewer has no other row to pair with and makes no synthetic rows.
    if (rt::is_le(c.n_c, py::int_(1))) return std::nullopt;
    py::object k_neighbors = self.attr("k_neighbors");
    c.k = rt::builtin("min")(k_neighbors, c.n_c - py::int_(1));
    // k stays at 1 or more whenever k_neighbors is positive, because at least two rows are present
    // here.
    if (rt::is_le(c.k, py::int_(0))) return std::nullopt;
    py::object search = a.global("NearestNeighbors");
    py::object n_neighbors = c.k + py::int_(1);
    Keywords kwargs(self);
    kwargs.value("n_neighbors", n_neighbors).attr("algorithm").attr("n_jobs");
    // The search reuses the estimator's algorithm and n_jobs, and asks for k + 1 neighbours so
    // that k remain after the self column is dropped.
    c.neigh_idx = neighbours_of(search(**kwargs.dict()), c.X_c);
    return c;
}

// The classes' synthetic rows and their assembly as written, for a generator
// other than NumPy's own: each draw used as returned and each input read at
// its step, through NumPy. The rows, labels and weights of the inner fit.
std::array<py::object, 3> class_steps(rt::Args& a, py::handle self, py::handle rng, py::handle X,
                                      py::handle y, py::handle y_arr,
                                      const std::vector<py::object>& labels,
                                      const std::vector<py::object>& shares,
                                      py::handle sample_weight, const std::string& mode) {
    py::object np = a.global("np");
    py::list rows, synthetic_labels;
    // Classes are visited in label order. A class with a zero share or no neighbours draws
    // nothing, so it leaves the random stream untouched.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const py::object& size = shares[i];
        if (rt::is_le(size, py::int_(0))) continue;
        std::optional<ClassNeighbours> c =
            class_neighbours(a, self, X, y_arr, labels[i], sample_weight);
        if (!c) continue;
        // Base rows are weighted by the class's own weights, and only in consume mode. Each
        // class's weights must sum to a positive number.
        py::object base_idx =
            base_rows(rng, c->n_c, size, c->sw_c, !sample_weight.is_none() && mode == "consume");
        py::object neigh_choice = rng.attr("randint")(0, c->k, arg("size") = size);
        py::object neigh_pick = c->neigh_idx[py::make_tuple(base_idx, neigh_choice)];
        py::object base_X = c->X_c[base_idx];
        py::object neigh_X = c->X_c[neigh_pick];
        py::object drawn = rng.attr("rand")(size);
        py::object alpha = widened(drawn, self.attr("extrapolation"));
        // alpha[:, None] applies one factor per row across all features. Example: base 2,
        // neighbour 4 and factor 0.3 give 2 + 0.3 * 2 = 2.6.
        py::object factor = alpha[py::make_tuple(rt::full_slice(), py::none())];
        py::object step = factor * py::object(neigh_X - base_X);
        rows.append(base_X + step);
        synthetic_labels.append(np.attr("full")(size, labels[i]));
    }
    py::object X_aug = rt::borrow(X), y_aug = rt::borrow(y), sw_aug = py::none();
    // When no class made rows, the caller's weights come back as an array in either mode.
    if (py::len(rows) == 0) {
        if (!sample_weight.is_none()) sw_aug = np.attr("asarray")(sample_weight);
    } else {
        py::object X_synth = np.attr("vstack")(rows);
        py::object y_synth = np.attr("concatenate")(synthetic_labels);
        X_aug = np.attr("vstack")(py::make_tuple(X, X_synth));
        // y_arr is used for the concatenation, so the labels come back as a NumPy array.
        y_aug = np.attr("concatenate")(py::make_tuple(y_arr, y_synth));
        // Passthrough mode keeps the caller's weights and gives each synthetic row weight 1.
        // Consume mode leaves the weights as None once rows were made.
        if (!sample_weight.is_none() && mode == "passthrough") {
            py::object given = np.attr("asarray")(sample_weight);
            sw_aug = np.attr("concatenate")(
                py::make_tuple(given, ones(np, X_synth.attr("shape")[py::int_(0)])));
        }
    }
    // The shuffle covers originals and synthetic rows together, after assembly.
    if (rt::truth(self.attr("shuffle")))
        permute_rows(rng, X_aug.attr("shape")[py::int_(0)], X_aug, y_aug, sw_aug);
    return {X_aug, y_aug, sw_aug};
}

py::object fit_classifier(rt::Args& a) {
    py::handle self = a[0];
    py::object sample_weight = rt::borrow(a[3]);
    py::object np = a.global("np");
    auto [X, y] = check_fit_data(a, false);
    self.attr("_validate_estimator")();
    // This random state serves the class draws and any shuffle in sequence.
    py::object rng = a.global("check_random_state")(self.attr("random_state"));
    record_n_features(self, X);
    py::object n_samples = a.global("_num_samples")(X);
    py::object factor = self.attr("factor");
    // The same bound as in smote_augment, but this message does not show the value.
    if (rt::is_lt(factor, py::float_(1.0)))
        rt::raise(PyExc_ValueError, "factor must be >= 1.0 for SMOTE augmentation");
    const std::string mode =
        check_mode(self.attr("sample_weight_mode"), {"passthrough", "consume"});
    py::object sw = py::none();
    if (!sample_weight.is_none()) {
        sw = np.attr("asarray")(sample_weight);
        check_weight_shape(sw, n_samples);
    }
    // A factor of 1 skips augmentation, but the caller's weights are still shape-checked first.
    if (rt::is_eq(factor, py::float_(1.0)))
        return fit_unchanged(a, self, X, y, sample_weight, rng, n_samples);

    py::object y_arr = np.attr("asarray")(y);
    py::object classes = np.attr("unique")(y_arr);
    py::object growth = factor - py::float_(1.0);
    // Example: 30 rows at factor 1.5 give 15 synthetic rows, which class_shares splits among the
    // classes.
    py::object n_synthetic_total = rt::round_int(n_samples * growth);
    if (rt::is_le(n_synthetic_total, py::int_(0)))
        return fit_unchanged(a, self, X, y, sample_weight, rng, n_samples);

    std::vector<py::object> labels;
    std::vector<Py_ssize_t> counts;
    for (py::handle c : classes) {
        labels.push_back(rt::borrow(c));
        // Each class count comes from its equality mask.
        counts.push_back(rt::dimension(py::int_(np.attr("sum")(rt::eq(y_arr, c)))));
        // The counts and shares are keyed by label: an unhashable one fails here.
        if (PyObject_Hash(c.ptr()) == -1) throw py::error_already_set();
    }
    // The shares are read by position alongside labels, one per class.
    const std::vector<py::object> shares =
        class_shares(counts, rt::to_double(n_samples), n_synthetic_total);

    if (!numpy_generator(rng)) {
        auto [X_aug, y_aug, sw_aug] =
            class_steps(a, self, rng, X, y, y_arr, labels, shares, sample_weight, mode);
        store_augmented(self, X_aug, y_aug);
        return fit_clone(a, self, X_aug, y_aug, sw_aug);
    }

    Source xs(np, X);
    ClassRows synthetic(np, xs);
    py::object extrapolation = self.attr("extrapolation");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const py::object& size = shares[i];
        if (rt::is_le(size, py::int_(0))) continue;
        std::optional<ClassNeighbours> c = class_neighbours(a, self, X, y_arr, labels[i], sw);
        if (!c) continue;
        // The draw order is the same as in class_steps: base rows, then neighbour slots, then
        // factors.
        py::object base_idx =
            base_rows(rng, c->n_c, size, c->sw_c, !sample_weight.is_none() && mode == "consume");
        py::object neigh_choice = rng.attr("randint")(0, c->k, arg("size") = size);
        py::object neigh_pick = c->neigh_idx[py::make_tuple(base_idx, neigh_choice)];
        py::object alpha = widened(rng.attr("rand")(size), extrapolation);
        // flatnonzero turns class positions into row numbers of X, so ClassRows can interpolate
        // directly from X.
        py::object rows_c = np.attr("flatnonzero")(c->mask);
        py::object base = rows_c[base_idx], partner = rows_c[neigh_pick];
        synthetic.add(Interpolation(np, base, partner, alpha), labels[i], rt::dimension(size));
    }

    // With no synthetic rows, X, y and the weights pass through unchanged in either mode.
    py::object X_aug = X, y_aug = y, sw_aug = sw, order = py::none();
    const bool shuffle = rt::truth(self.attr("shuffle"));
    if (synthetic.made() > 0) {
        py::object made = py::int_(synthetic.made());
        y_aug = np.attr("concatenate")(py::make_tuple(y_arr, synthetic.labels()));
        sw_aug = !sw.is_none() && mode == "passthrough"
                     ? np.attr("concatenate")(py::make_tuple(sw, ones(np, made)))
                     : py::none();
        // The permutation is drawn before stacking only when ClassRows will reorder in the same
        // pass.
        if (shuffle && synthetic.reorders()) order = rng.attr("permutation")(n_samples + made);
        X_aug = synthetic.stacked(order);
    }
    if (shuffle) {
        if (order.is_none()) {
            // Otherwise the permutation is drawn here and applied to X separately. In the fused
            // case X was already reordered, so only y and the weights follow.
            order = rng.attr("permutation")(X_aug.attr("shape")[py::int_(0)]);
            X_aug = X_aug[order];
        }
        y_aug = y_aug[order];
        if (!sw_aug.is_none()) sw_aug = sw_aug[order];
    }
    store_augmented(self, X_aug, y_aug);
    return fit_clone(a, self, X_aug, y_aug, sw_aug);
}

py::object parameter_constraints(py::module_ m, bool regressor) {
    Constraints c(m);
    // factor must be at least 1 and k_neighbors at least 1, with both intervals closed on the left
    // and open above.
    c.add("estimator", rt::builtin("object"))
        .add("factor", c.interval("Real", py::float_(1.0), py::none(), "left"))
        .add("k_neighbors", c.interval("Integral", py::int_(1), py::none(), "left"));
    // distance_weights exists only on the regressor, matching its parameter list in
    // make_meta_estimator.
    if (regressor) c.add("distance_weights", "array-like", py::none());
    c.add("random_state", "random_state")
        .add("shuffle", "boolean")
        .add("algorithm", c.options({"auto", "brute", "ball_tree", "kd_tree"}))
        .add("n_jobs", m.attr("Integral"), py::none())
        .add("extrapolation", c.interval("Real", py::float_(0.0), py::none(), "left"))
        .add("sample_weight_mode", c.options({"consume", "passthrough"}))
        .add("store_augmented", "boolean");
    return c.dict();
}

py::object make_meta_estimator(py::module_ m, const char* name, bool regressor) {
    // The default factor is 10.0 for the regressor and 2.0 for the classifier.
    std::vector<rt::Param> params = {rt::arg("estimator"),
                                     rt::opt("factor", py::float_(regressor ? 10.0 : 2.0)),
                                     rt::opt("k_neighbors", py::int_(5))};
    if (regressor) params.push_back(rt::opt("distance_weights", py::none()));
    params.push_back(rt::opt("random_state", py::none()));
    params.push_back(rt::opt("shuffle", py::bool_(true)));
    params.push_back(rt::opt("algorithm", py::str("auto")));
    params.push_back(rt::opt("n_jobs", py::none()));
    params.push_back(rt::opt("extrapolation", py::float_(0.0)));
    params.push_back(rt::opt("sample_weight_mode", py::str("passthrough")));
    params.push_back(rt::opt("store_augmented", py::bool_(false)));

    py::object decorator{};
    // Only the regressor's fit is wrapped with validate_params.
    if (regressor) {
        Constraints fit_constraints(m);
        fit_constraints.add("X", "array-like", "sparse matrix")
            .add("y", "array-like")
            .add("sample_weight", "array-like", py::none());
        // False: the wrapped estimator's own parameter checks stay on during fit.
        decorator = m.attr("validate_params")(fit_constraints.dict(),
                                              arg("prefer_skip_nested_validation") = false);
    }
    // Both estimators share predict and _validate_estimator. They differ in their mixin, fit,
    // defaults and constraints.
    return augmentation::make_meta_estimator(
        m, {.name = name,
            .mixin = regressor ? "RegressorMixin" : "ClassifierMixin",
            .params = std::move(params),
            .fit = regressor ? fit_regressor : fit_classifier,
            .predict = predict_fitted_with,
            .constraints = parameter_constraints(m, regressor),
            .methods = {{"_validate_estimator", {rt::arg("self")}, validate_estimator}},
            .fit_decorator = decorator});
}

}  // namespace

void smote_augmentation_body(py::module_ m) {
    // These names are bound into the module so that the functions can look them up through
    // a.global at call time.
    rt::import_as(m, "warnings", "warnings");
    import_numpy(m);
    rt::import_from(m, "sklearn.base",
                    {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.neighbors", {"NearestNeighbors"});
    rt::import_from(m, "sklearn.utils", {"check_consistent_length"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Integral", "Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(
        m, "sklearn.utils.validation",
        {"_num_samples", "check_array", "check_is_fitted", "check_random_state", "check_X_y"});
    // The final argument makes this a relative import from the package.
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    // sample_weight and sample_weight_mode are registered with rt::kw, unlike the rt::opt
    // parameters before them. Their positions must stay in step with the a[...] indices used in
    // smote_augment and augment_steps.
    m.attr("smote_augment") = rt::function(
        m, "smote_augment",
        {rt::arg("X"), rt::arg("y"), rt::opt("factor", py::float_(10.0)),
         rt::opt("k_neighbors", py::int_(5)), rt::opt("random_state", py::none()),
         rt::opt("distance_weights", py::none()), rt::opt("shuffle", py::bool_(true)),
         rt::opt("algorithm", py::str("auto")), rt::opt("n_jobs", py::none()),
         rt::opt("extrapolation", py::float_(0.0)), rt::kw("sample_weight", py::none()),
         rt::kw("sample_weight_mode", py::str("passthrough"))},
        smote_augment);

    // Both classes are built after every import above, so that their methods can look up the
    // imported names.
    m.attr("SMOTEAugmentedRegressor") = make_meta_estimator(m, "SMOTEAugmentedRegressor", true);
    m.attr("SMOTEAugmentedClassifier") = make_meta_estimator(m, "SMOTEAugmentedClassifier", false);
}

}  // namespace dorv::augmentation
