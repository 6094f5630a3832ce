// dorv.augmentation._histogram_augmentation
#include "dorv/augmentation/detail/histogram_weights.hpp"
#include "dorv/augmentation/detail/meta_steps.hpp"
#include "dorv/augmentation/detail/row_gather.hpp"
#include "dorv/augmentation/detail/weights.hpp"
#include "dorv/bodies.hpp"
#include "dorv/detail/buffers.hpp"
#include "dorv/detail/generators.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "runtime/runtime.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace dorv::augmentation {

namespace {

using py::arg;

// --- the weights -----------------------------------------------------------------

py::object validate_histogram_params(rt::Args& a) {
    // Arguments arrive in registration order (n_bins, factor, smoothing_coeff). n_bins passes
    // through unchecked, and the tuple returns the three inputs as given.
    py::handle n_bins = a[0], factor = a[1], smoothing_coeff = a[2];
    // factor must be strictly positive, so 0.0 is rejected. smoothing_coeff below may be exactly
    // 0.0.
    if (rt::is_le(factor, py::float_(0.0)))
        rt::raise(PyExc_ValueError, "factor must be > 0.0, got " + rt::str(factor));
    if (rt::is_lt(smoothing_coeff, py::float_(0.0)))
        rt::raise(PyExc_ValueError,
                  "smoothing_coeff must be >= 0.0, got " + rt::str(smoothing_coeff));
    return py::make_tuple(n_bins, factor, smoothing_coeff);
}

// Arguments are values, bins and smoothing_coeff. column_weights bins the one column, and
// weight_vector turns that result into the vector that _aggregate_weights combines.
py::object compute_histogram_weights_for_column(rt::Args& a) {
    py::object np = a.global("np");
    return weight_vector(np, column_weights(np, a[0], a[1], a[2]));
}

py::object aggregate_weights(rt::Args& a) {
    // An empty list of vectors gives None. sampling_probas turns None into uniform sampling with a
    // warning.
    if (py::len(a[0]) == 0) return py::none();
    return aggregate_vectors(a.global("np"), a[0], a[1]);
}

// --- histogram_augment -------------------------------------------------------------

// What the branches of one call share.
struct Call {
    // X is the check_array result. y_arr is np.asarray(y), already reshaped to one element when y
    // was 0-D, and has as many rows as X.
    py::object np, X, y_arr;
    py::object sw;  // np.asarray(sample_weight), or None
    py::object rng;
    // Both are Python ints. n_target is at least 1.
    py::object n_samples, n_target;
};

py::object float_array(py::handle np, py::object shape) {
    return np.attr("empty")(std::move(shape), arg("dtype") = np.attr("float64"));
}

// Both arrays empty gives X of shape (0, 1), an empty y and an empty weight array. The third entry
// is an array even when no sample_weight was passed.
py::object empty_result(py::handle np) {
    rt::warn(PyExc_UserWarning, "Input data is empty. Returning empty arrays.");
    py::object X_empty = float_array(np, py::make_tuple(0, 1));
    py::object y_empty = float_array(np, py::int_(0));
    return py::make_tuple(X_empty, y_empty, float_array(np, py::int_(0)));
}

py::object weights_at(const Call& c, py::handle rows) {
    // Gathering the weights with the same rows as X and y keeps them aligned. Without
    // sample_weight the third result is None.
    return c.sw.is_none() ? py::none() : rt::served(c.sw[rows]);
}

// X.copy(), y_arr.copy() and w, signals served after each copy.
py::object copies(const Call& c, py::handle w) {
    py::object X_copy = rt::served(c.X.attr("copy")());
    py::object y_copy = rt::served(c.y_arr.attr("copy")());
    return py::make_tuple(X_copy, y_copy, w);
}

// X[rows], y_arr[rows] and the weights at rows, signals served after each.
py::object rows_of(const Call& c, py::handle rows) {
    py::object X_rows = rt::served(c.X[rows]);
    py::object y_rows = rt::served(c.y_arr[rows]);
    return py::make_tuple(X_rows, y_rows, weights_at(c, rows));
}

// rng.shuffle(indices), then signals served.
void shuffled(const Call& c, py::handle indices) { rt::served(c.rng.attr("shuffle")(indices)); }

// The size stays: the rows reordered by one shuffle, or copied.
py::object unchanged(const Call& c, py::handle shuffle) {
    // Without shuffle, X and y are copied, but the weights returned are c.sw itself, the asarray
    // of sample_weight, not a copy.
    if (!rt::truth(shuffle)) return copies(c, c.sw);
    // One permutation of 0..n_samples-1 is applied to X, y and the weights alike, so rows stay
    // paired.
    py::object combined_indices = c.np.attr("arange")(c.n_samples);
    shuffled(c, combined_indices);
    return rows_of(c, combined_indices);
}

// The weight vectors of the histogrammed columns, aggregated; None when there is none.
py::object aggregated_weights(rt::Args& a, const Call& c, const std::string& target_lower,
                              py::handle x_bins, py::handle y_bins, py::handle smoothing_coeff,
                              py::handle agg) {
    // values is the column itself. block is the array it was taken from and index its column
    // there. For a 1-D y, block is an empty object and index is 0.
    struct Column {
        py::object values, block;
        std::size_t index;
        py::handle bins;
    };
    std::vector<Column> columns;
    // A full slice paired with j below selects column j of a 2-D array, as A[:, j] does.
    py::object all_rows = rt::full_slice();
    auto add_columns = [&](py::handle A, py::handle bins) {
        // shape[1] is the column count, so this needs a 2-D array. X always is one after
        // check_array.
        auto width = py::tuple(A.attr("shape"))[1].cast<std::size_t>();
        for (std::size_t j = 0; j < width; ++j)
            columns.push_back({A[py::make_tuple(all_rows, j)], rt::borrow(A), j, bins});
    };
    // Columns are listed X first, then y. With "xy" both contribute, and the order of the list is
    // the order of aggregation.
    if (target_lower == "x" || target_lower == "xy") add_columns(c.X, x_bins);
    if (target_lower == "y" || target_lower == "xy") {
        // A 1-D y is a single column taken whole. A 2-D y adds one entry per output column.
        if (rt::is_eq(c.y_arr.attr("ndim"), py::int_(1)))
            columns.push_back({c.y_arr, py::object(), 0, y_bins});
        else
            add_columns(c.y_arr, y_bins);
    }

    // Both names are looked up on the module at each call. If either no longer runs this file's
    // implementation, the callables are used as written, once per column and then on the list.
    py::object compute = a.global("_compute_histogram_weights_for_column");
    py::object aggregate = a.global("_aggregate_weights");
    if (!rt::runs_impl(compute, compute_histogram_weights_for_column) ||
        !rt::runs_impl(aggregate, aggregate_weights)) {
        py::list weight_vectors;
        for (const Column& col : columns)
            weight_vectors.append(compute(col.values, col.bins, smoothing_coeff));
        return aggregate(weight_vectors, agg);
    }
    // The same steps, the columns' bins looked up and aggregated in one pass.
    std::vector<ColumnWeights> weights;
    for (const Column& col : columns) {
        // Each ColumnWeights gets its source array and column index attached before
        // aggregate_columns combines them for n_samples rows.
        weights.push_back(column_weights(c.np, col.values, col.bins, smoothing_coeff));
        weights.back().block = col.block;
        weights.back().column = col.index;
    }
    // The row count is passed explicitly, because the aggregation is built from ColumnWeights
    // entries rather than from a list of finished vectors.
    return aggregate_columns(c.np, weights, agg, c.n_samples.cast<std::size_t>());
}

py::object uniform(const Call& c) {
    py::object ones = c.np.attr("ones")(c.n_samples, arg("dtype") = rt::builtin("float"));
    // Each row gets 1/n_samples; for 4 rows, p is 0.25 each.
    return ones / py::float_(c.n_samples.cast<double>());
}

py::object sampling_probas(const Call& c, py::handle aggregated) {
    if (aggregated.is_none()) {
        rt::warn(PyExc_UserWarning, "No weights computed; defaulting to uniform sampling.");
        return uniform(c);
    }
    // NaN or infinite sums, and sums at or below 1e-12 (for example all-zero weights), fall back
    // to uniform sampling instead of dividing by them.
    double total = rt::to_double(c.np.attr("sum")(aggregated));
    if (!std::isfinite(total) || total <= 1e-12) {
        rt::warn(
            PyExc_UserWarning,
            "Sum of sampling weights is invalid or near zero. Defaulting to uniform sampling.");
        return uniform(c);
    }
    // Dividing by the total makes p sum to 1, as rng.choice requires of its p.
    return aggregated / py::float_(total);
}

// Mode "generate": the rows as they are, with weights summing to n_target.
py::object generated(const Call& c, py::handle p) {
    py::object np = c.np, float_t = rt::builtin("float");
    const double n_target = c.n_target.cast<double>(), n_samples = c.n_samples.cast<double>();
    py::object w;
    // When growing, each row keeps weight 1 plus its share of the extra rows. For 4 rows, n_target
    // 10 and uniform p 0.25, w = 1 + 6 * 0.25 = 2.5 per row, summing to 10.
    if (rt::is_gt(c.n_target, c.n_samples)) {
        py::object ones = np.attr("ones")(c.n_samples, arg("dtype") = float_t);
        py::object added = c.n_target - c.n_samples;
        w = ones + py::object(added * p);
    } else
        w = py::float_(n_target) * p;
    if (!c.sw.is_none()) {
        // The user's weights are sign-checked, then multiplied in. This changes the total, which
        // is why the rescale below follows.
        check_weight_sign(np, c.sw);
        w = w * c.sw;
    }
    // The result is rescaled so the weights sum to n_target. If w sums to 5 with n_target 10, each
    // weight doubles. A non-finite or near-zero total falls back to n_target/n_samples per row.
    double total_w = rt::to_double(np.attr("sum")(w));
    if (!std::isfinite(total_w) || total_w <= 1e-12)
        w = np.attr("ones")(c.n_samples, arg("dtype") = float_t) * py::float_(n_target / n_samples);
    else
        w = w * py::float_(n_target / total_w);
    // No draw happens in this mode. X and y are copied unchanged, and only the weights carry the
    // augmentation.
    return copies(c, w);
}

// Fewer rows: a weighted draw without replacement, then optionally reordered.
py::object shrunk(const Call& c, py::handle p, py::handle shuffle) {
    // The draw is without replacement and only runs when n_target < n_samples. NumPy raises
    // ValueError if p has fewer nonzero entries than n_target.
    py::object indices =
        rt::served(c.rng.attr("choice")(c.np.attr("arange")(c.n_samples), arg("size") = c.n_target,
                                        arg("replace") = false, arg("p") = p));
    // X[indices][order] is X[indices[order]].
    py::object rows = indices;
    // The generator is called as choice then permutation, the same sequence shrunk_as_written
    // uses, so both paths consume a seeded generator identically.
    if (rt::truth(shuffle))
        rows = rt::served(indices[rt::served(c.rng.attr("permutation")(c.n_target))]);
    return rows_of(c, rows);
}

// np.vstack([A, A[drawn]]) (np.concatenate for one dimension), reordered by
// `order` when set: for an exact ndarray of a native dtype, the rows of A at
// `positions` in one gather, in the stack's memory order.
py::object stacked(const Call& c, py::handle A, py::handle drawn, py::handle order,
                   py::handle positions) {
    // positions already names the input row of every output row, so one take_rows builds the
    // stacked result. This skips both the concatenation and the reorder.
    if (is_exact_ndarray(A) && rt::truth(A.attr("dtype").attr("isnative"))) {
        const auto n_drawn = static_cast<Py_ssize_t>(py::len(drawn));
        return take_rows(c.np, A, positions, false, stacked_order(A, n_drawn, !order.is_none()));
    }
    // Ndarray subclasses and arrays of non-native byte order take the stacking steps literally.
    py::object parts = py::make_tuple(A, rt::served(A[drawn]));
    // A 1-D array is concatenated, because vstack would turn two 1-D arrays into a 2-row 2-D
    // array.
    py::object combined =
        rt::served(rt::is_eq(A.attr("ndim"), py::int_(1)) ? c.np.attr("concatenate")(parts)
                                                          : c.np.attr("vstack")(parts));
    return order.is_none() ? combined : rt::served(combined[order]);
}

// More rows: every input row, then weighted draws with replacement, then optionally reordered.
py::object grown(const Call& c, py::handle p, py::handle shuffle) {
    py::object np = c.np;
    // The output starts with every input row once. For 4 rows and n_target 10, six more rows are
    // drawn with replacement.
    py::object original_indices = np.attr("arange")(c.n_samples);
    py::object augmented_indices =
        rt::served(c.rng.attr("choice")(original_indices, arg("size") = c.n_target - c.n_samples,
                                        arg("replace") = true, arg("p") = p));
    py::object indices_all =
        rt::served(np.attr("concatenate")(py::make_tuple(original_indices, augmented_indices)));
    // A None combined_indices means no reorder. positions maps each output row to an input row:
    // 0..n_samples-1, then the drawn indices.
    py::object combined_indices = py::none(), positions = indices_all;
    if (rt::truth(shuffle)) {
        combined_indices = np.attr("arange")(c.n_target);
        shuffled(c, combined_indices);
        // After the shuffle, output row k is input row positions[k]. The weights are gathered
        // through the same positions below.
        positions = rt::served(indices_all[combined_indices]);
    }
    // X and y pass through stacked separately, but they share augmented_indices, combined_indices
    // and positions, so their rows stay paired.
    py::object X_combined = stacked(c, c.X, augmented_indices, combined_indices, positions);
    py::object y_combined = stacked(c, c.y_arr, augmented_indices, combined_indices, positions);
    return py::make_tuple(X_combined, y_combined, weights_at(c, positions));
}

// --- the steps as written, for a generator other than NumPy's own -------------------
// Each draw is used as it is returned; X, y_arr and sample_weight are read at
// the step that uses them.

py::object weights_as_written(const Call& c, py::handle sample_weight, py::handle rows) {
    // sample_weight is converted with np.asarray here, at the step that reads it, rather than
    // reusing c.sw.
    if (sample_weight.is_none()) return py::none();
    return rt::served(c.np.attr("asarray")(sample_weight)[rows]);
}

py::object unchanged_as_written(const Call& c, py::handle sample_weight, py::handle shuffle) {
    // Without shuffle there is no draw, so the copy path of unchanged serves both kinds of
    // generator.
    if (!rt::truth(shuffle)) return unchanged(c, shuffle);
    py::object combined_indices = c.np.attr("arange")(c.n_samples);
    shuffled(c, combined_indices);
    py::object X_rows = rt::served(c.X[combined_indices]);
    py::object y_rows = rt::served(c.y_arr[combined_indices]);
    return py::make_tuple(X_rows, y_rows, weights_as_written(c, sample_weight, combined_indices));
}

py::object shrunk_as_written(const Call& c, py::handle sample_weight, py::handle p,
                             py::handle shuffle) {
    py::object indices =
        rt::served(c.rng.attr("choice")(c.np.attr("arange")(c.n_samples), arg("size") = c.n_target,
                                        arg("replace") = false, arg("p") = p));
    // The rows are gathered before the permutation is drawn, then reordered by it. The weights
    // below follow indices and then the same order.
    py::object X_sub = rt::served(c.X[indices]), y_sub = rt::served(c.y_arr[indices]);
    py::object order = py::none();
    if (rt::truth(shuffle)) {
        order = rt::served(c.rng.attr("permutation")(c.n_target));
        X_sub = rt::served(X_sub[order]);
        y_sub = rt::served(y_sub[order]);
    }
    py::object sw_sub = weights_as_written(c, sample_weight, indices);
    if (!sw_sub.is_none() && !order.is_none()) sw_sub = rt::served(sw_sub[order]);
    return py::make_tuple(X_sub, y_sub, sw_sub);
}

py::object grown_as_written(const Call& c, py::handle sample_weight, py::handle p,
                            py::handle shuffle) {
    py::object np = c.np;
    py::object original_indices = np.attr("arange")(c.n_samples);
    py::object augmented_indices =
        rt::served(c.rng.attr("choice")(original_indices, arg("size") = c.n_target - c.n_samples,
                                        arg("replace") = true, arg("p") = p));
    // X is 2-D after check_array, so vstack always applies to it. y still chooses by its own ndim.
    py::object X_combined =
        rt::served(np.attr("vstack")(py::make_tuple(c.X, rt::served(c.X[augmented_indices]))));
    py::object y_parts = py::make_tuple(c.y_arr, rt::served(c.y_arr[augmented_indices]));
    py::object y_combined =
        rt::served(rt::is_eq(c.y_arr.attr("ndim"), py::int_(1)) ? np.attr("concatenate")(y_parts)
                                                                : np.attr("vstack")(y_parts));
    py::object sw_combined = py::none();
    if (!sample_weight.is_none()) {
        // The concatenated index is only built when weights exist, since X and y were stacked from
        // their parts directly.
        py::object indices_all = rt::served(np.attr("concatenate")(
            py::make_tuple(np.attr("arange")(c.n_samples), augmented_indices)));
        sw_combined = rt::served(np.attr("asarray")(sample_weight)[indices_all]);
    }
    if (rt::truth(shuffle)) {
        // len(y_combined) equals n_target, so the shuffled range matches the one grown shuffles.
        py::object combined_indices = np.attr("arange")(py::len(y_combined));
        shuffled(c, combined_indices);
        X_combined = rt::served(X_combined[combined_indices]);
        y_combined = rt::served(y_combined[combined_indices]);
        if (!sw_combined.is_none()) sw_combined = rt::served(sw_combined[combined_indices]);
    }
    return py::make_tuple(X_combined, y_combined, sw_combined);
}

py::object histogram_augment(rt::Args& a) {
    // Argument slots follow the registration: X 0, y 1, n_bins 2, random_state 3, factor 4,
    // shuffle 5, smoothing_coeff 6, target 7, x_bins 8, y_bins 9, agg 10, sample_weight 11,
    // sample_weight_mode 12.
    py::handle X = a[0], y = a[1], random_state = a[3], shuffle = a[5], target = a[7],
               x_bins = a[8], y_bins = a[9], agg = a[10], sample_weight = a[11],
               sample_weight_mode = a[12];
    // The validator is looked up on the module, so whatever callable holds that name at call time
    // does the checking.
    auto params = rt::unpack<3>(a.global("_validate_histogram_params")(a[2], a[4], a[6]));
    py::object n_bins = params[0], factor = params[1], smoothing_coeff = params[2];
    Call c;
    c.np = a.global("np");

    // Empty input only when both are empty: rows without targets (or the reverse) are an error.
    Py_ssize_t len_X = PyObject_Length(X.ptr());
    // PyObject_Length returns -1 with an exception set when the object has no length. That
    // exception is raised as it stands.
    if (len_X < 0) throw py::error_already_set();
    Py_ssize_t len_y = PyObject_Length(y.ptr());
    if (len_y < 0) throw py::error_already_set();
    if (len_X == 0 && len_y == 0) return empty_result(c.np);
    // Exactly one empty input goes to check_consistent_length, which reports the mismatch.
    if (len_X == 0 || len_y == 0) a.global("check_consistent_length")(X, y);

    c.X = a.global("check_array")(X, arg("accept_sparse") = false, arg("ensure_2d") = true);
    c.y_arr = c.np.attr("asarray")(y);
    py::object ndim = c.y_arr.attr("ndim");
    // A 0-D y becomes one element, so it only passes the length check below against a single-row
    // X.
    if (rt::is_eq(ndim, py::int_(0)))
        c.y_arr = c.y_arr.attr("reshape")(1);
    else if (rt::is_gt(ndim, py::int_(2)))
        rt::raise(PyExc_ValueError, "Target y must be 1D or 2D, got " + rt::str(ndim) + "D");
    c.n_samples = a.global("_num_samples")(c.X);
    py::object y_len = c.y_arr.attr("shape")[py::int_(0)];
    if (rt::is_ne(c.n_samples, y_len)) {
        std::string x_has = rt::str(c.n_samples), y_has = rt::str(y_len);
        rt::raise(PyExc_ValueError, "X and y have inconsistent numbers of samples: X has " + x_has +
                                        " samples, y has " + y_has + " samples");
    }
    // check_mode accepts "consume" so that it can be refused here with a message naming this
    // function.
    std::string mode = check_mode(sample_weight_mode, {"passthrough", "consume", "generate"});
    if (mode == "consume")
        rt::raise(PyExc_ValueError,
                  "histogram_augment does not support sample_weight_mode='consume'");
    // Weights are aligned with rows in every mode.
    c.sw = py::none();
    if (!sample_weight.is_none()) {
        c.sw = c.np.attr("asarray")(sample_weight);
        // The weight vector is checked against n_samples before any path uses it, in every mode.
        check_weight_shape(c.sw, c.n_samples);
    }

    // For example, 20 rows with factor 0.5 give n_target 10, and 7 rows with factor 0.1 give 0.7,
    // rounded to 1. The clamp guarantees at least one row.
    c.n_target = rt::round_int(c.n_samples * rt::builtin("float")(factor));
    if (rt::is_lt(c.n_target, py::int_(1))) c.n_target = py::int_(1);
    c.rng = a.global("check_random_state")(random_state);
    const bool trusted = numpy_generator(c.rng);
    // When the size does not change, the call returns before target is read or any weights are
    // computed, so no histogram work happens.
    if (rt::is_eq(c.n_target, c.n_samples))
        return trusted ? unchanged(c, shuffle) : unchanged_as_written(c, sample_weight, shuffle);

    std::string target_lower = rt::str(py::str(target).attr("lower")());
    if (target_lower != "x" && target_lower != "y" && target_lower != "xy")
        rt::raise(PyExc_ValueError, "target must be one of {'x','y','xy'}");
    // x_bins and y_bins default to n_bins when None.
    py::handle x_bins_eff = x_bins.is_none() ? py::handle(n_bins) : x_bins;
    py::handle y_bins_eff = y_bins.is_none() ? py::handle(n_bins) : y_bins;
    // No draw comes before the weights: every generator gets them the same way.
    py::object aggregated =
        aggregated_weights(a, c, target_lower, x_bins_eff, y_bins_eff, smoothing_coeff, agg);
    py::object p = sampling_probas(c, aggregated);

    // "generate" returns before any draw, so the generator kind does not matter for it.
    if (mode == "generate") return generated(c, p);
    if (!trusted)
        return rt::is_lt(c.n_target, c.n_samples) ? shrunk_as_written(c, sample_weight, p, shuffle)
                                                  : grown_as_written(c, sample_weight, p, shuffle);
    if (rt::is_lt(c.n_target, c.n_samples)) return shrunk(c, p, shuffle);
    return grown(c, p, shuffle);
}

// --- meta-estimators -------------------------------------------------------------

// The parameters fit hands to histogram_augment, read in this order.
constexpr const char* kAugmentParams[] = {"n_bins",  "random_state",    "factor",
                                          "shuffle", "smoothing_coeff", "target",
                                          "x_bins",  "y_bins",          "agg"};

py::object fit(rt::Args& a, bool regressor) {
    py::handle self = a[0];
    // For regressors only, sample_weight goes through _check_sample_weight against X. Classifiers
    // pass it on as given.
    auto [X, y] = check_fit_data(a, regressor);
    py::object sample_weight = rt::borrow(a[3]);
    if (regressor && !sample_weight.is_none())
        sample_weight = a.global("_check_sample_weight")(sample_weight, X);
    record_n_features(self, X);
    if (regressor) record_n_outputs(self, y);

    py::object augment = a.global("histogram_augment");
    Keywords kwargs(self);
    // Parameters are added in kAugmentParams order, followed by sample_weight and
    // sample_weight_mode.
    for (const char* name : kAugmentParams) kwargs.attr(name);
    kwargs.value("sample_weight", sample_weight).attr("sample_weight_mode");
    // histogram_augment returns (X, y, weights). Unpacking into exactly three guards that shape.
    auto aug = rt::unpack<3>(augment(X, y, **kwargs.dict()));
    store_augmented(self, aug[0], aug[1]);
    // The augmented weights, possibly None, go to fit_clone together with the augmented rows.
    return fit_clone(a, self, aug[0], aug[1], aug[2]);
}

py::object fit_regressor(rt::Args& a) { return fit(a, true); }
py::object fit_classifier(rt::Args& a) { return fit(a, false); }

// The constraints of the nine parameters the function's decorator also checks, in its order.
void add_augment_constraints(Constraints& c) {
    // Bin counts are Reals in [1, inf), closed on the left. factor below is open at both ends, so
    // 0 is excluded, and smoothing_coeff allows 0.
    auto bins = [&] { return c.interval("Real", py::int_(1), py::none(), "left"); };
    py::object str_t = rt::builtin("str");
    c.add("n_bins", bins(), str_t, "array-like")
        .add("random_state", "random_state")
        .add("factor", c.interval("Real", py::float_(0.0), py::none(), "neither"))
        .add("shuffle", "boolean")
        .add("smoothing_coeff", c.interval("Real", py::float_(0.0), py::none(), "left"))
        .add("target", str_t)
        .add("x_bins", py::none(), bins(), str_t, "array-like")
        .add("y_bins", py::none(), bins(), str_t, "array-like")
        .add("agg", str_t);
}

// Unlike the function, the estimators' sample_weight_mode constraint leaves out "consume", which
// histogram_augment would reject anyway.
py::object parameter_constraints(py::module_ m) {
    Constraints c(m);
    c.add("estimator", m.attr("BaseEstimator"));
    add_augment_constraints(c);
    c.add("sample_weight_mode", c.options({"passthrough", "generate"}))
        .add("store_augmented", "boolean");
    return c.dict();
}

py::object make_meta_estimator(py::module_ m, const char* name, const char* mixin,
                               rt::Impl fit_impl) {
    // Defaults match histogram_augment's own, so an estimator built with defaults augments as the
    // function called with defaults does.
    return augmentation::make_meta_estimator(
        m, {.name = name,
            .mixin = mixin,
            .params = {rt::arg("estimator"), rt::opt("n_bins", py::str("auto")),
                       rt::opt("random_state", py::none()), rt::opt("factor", py::float_(10.0)),
                       rt::opt("shuffle", py::bool_(true)),
                       rt::opt("smoothing_coeff", py::float_(1.0)), rt::opt("target", py::str("y")),
                       rt::opt("x_bins", py::none()), rt::opt("y_bins", py::none()),
                       rt::opt("agg", py::str("geometric")),
                       rt::opt("sample_weight_mode", py::str("passthrough")),
                       rt::opt("store_augmented", py::bool_(false))},
            .fit = fit_impl,
            .predict = predict_fitted_with,
            .constraints = parameter_constraints(m)});
}

}  // namespace

void histogram_augmentation_body(py::module_ m) {
    rt::import_as(m, "warnings", "warnings");
    import_numpy(m);
    rt::import_from(m, "sklearn.base",
                    {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(
        m, "sklearn.utils.validation",
        {"_check_sample_weight", "_num_samples", "check_array", "check_consistent_length",
         "check_is_fitted", "check_random_state", "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    // The three helpers are stored as module attributes, and histogram_augment fetches them from
    // there at each call. Reassigning any of them changes what later calls run.
    m.attr("_validate_histogram_params") =
        rt::function(m, "_validate_histogram_params",
                     {rt::arg("n_bins"), rt::arg("factor"), rt::arg("smoothing_coeff")},
                     validate_histogram_params);
    m.attr("_compute_histogram_weights_for_column") =
        rt::function(m, "_compute_histogram_weights_for_column",
                     {rt::arg("values"), rt::arg("bins"), rt::arg("smoothing_coeff")},
                     compute_histogram_weights_for_column);
    m.attr("_aggregate_weights") = rt::function(
        m, "_aggregate_weights", {rt::arg("weight_vectors"), rt::arg("agg")}, aggregate_weights);

    py::object fn = rt::function(
        m, "histogram_augment",
        {rt::arg("X"), rt::arg("y"), rt::opt("n_bins", py::str("auto")),
         rt::opt("random_state", py::none()), rt::opt("factor", py::float_(10.0)),
         rt::opt("shuffle", py::bool_(true)), rt::opt("smoothing_coeff", py::float_(1.0)),
         rt::opt("target", py::str("y")), rt::opt("x_bins", py::none()),
         rt::opt("y_bins", py::none()), rt::opt("agg", py::str("geometric")),
         rt::kw("sample_weight", py::none()), rt::kw("sample_weight_mode", py::str("passthrough"))},
        histogram_augment);
    Constraints constraints(m);
    constraints.add("X", "array-like").add("y", "array-like");
    add_augment_constraints(constraints);
    // The decorator's constraints leave out sample_weight and sample_weight_mode. Those are
    // checked inside histogram_augment by check_mode and check_weight_shape.
    m.attr("histogram_augment") = m.attr("validate_params")(
        constraints.dict(), arg("prefer_skip_nested_validation") = true)(fn);

    m.attr("HistogramAugmentedRegressor") =
        make_meta_estimator(m, "HistogramAugmentedRegressor", "RegressorMixin", fit_regressor);
    m.attr("HistogramAugmentedClassifier") =
        make_meta_estimator(m, "HistogramAugmentedClassifier", "ClassifierMixin", fit_classifier);
}

}  // namespace dorv::augmentation
