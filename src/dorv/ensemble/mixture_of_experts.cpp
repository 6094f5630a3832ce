// dorv.ensemble._mixture_of_experts
#include "dorv/bodies.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "dorv/detail/params.hpp"
#include "dorv/ensemble/detail/aggregation.hpp"
#include "dorv/ensemble/detail/routing.hpp"
#include "runtime/runtime.hpp"

#include <string>

namespace dorv::ensemble {

namespace {

using py::arg;

// Module path that gives the fitting jobs their qualified names.
constexpr const char* kModule = "dorv.ensemble._mixture_of_experts";

// ValueError(fmt % values)
[[noreturn]] void invalid(const char* fmt, py::handle values) {
    // Python's % operator formats values, so they may be one object or a tuple. For example, "got
    // %d" with 0 gives "got 0".
    rt::raise(PyExc_ValueError,
              rt::str(rt::steal(PyNumber_Remainder(py::str(fmt).ptr(), values.ptr()))));
}

// Membership uses Python equality; an error raised while comparing propagates.
bool is_in(py::handle value, py::tuple options) {
    int r = PySequence_Contains(options.ptr(), value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The slice [:stop].
py::slice upto(py::handle stop) { return py::slice(py::none(), stop, py::none()); }

// --- fitting ----------------------------------------------------------------

// The parameter checks of fit before the column mask, in order; n_samples is
// the validated row count.
void check_parameters(py::handle self, py::handle n_samples) {
    // The checks run in this order, and the first one that fails raises, so a value with several
    // faults reports only the earliest.
    if (self.attr("estimator").is_none()) rt::raise(PyExc_ValueError, "estimator must be provided");
    py::object zero = py::int_(0);
    py::object n_estimators = self.attr("n_estimators"), n_active = self.attr("n_active");
    if (rt::is_le(n_estimators, zero))
        invalid("n_estimators must be positive, got %d", n_estimators);
    if (rt::is_le(n_active, zero)) invalid("n_active must be positive, got %d", n_active);
    if (rt::is_gt(n_active, n_estimators))
        invalid("n_active cannot exceed n_estimators, got %d > %d",
                py::make_tuple(n_active, n_estimators));
    py::object split = self.attr("split");
    if (!is_in(split, py::make_tuple("random", "kmeans")))
        invalid("split must be 'random' or 'kmeans', got %s", split);
    py::object routing = self.attr("routing");
    if (!is_in(routing, py::make_tuple("confidence", "distance")))
        invalid("routing must be 'confidence' or 'distance', got %s", routing);
    py::object method = self.attr("aggregation_method");
    if (!is_in(method, py::make_tuple("mixture", "inverse_variance", "simple")))
        invalid("aggregation_method must be 'mixture', 'inverse_variance', or 'simple', got %s",
                method);
    py::object sampling_factor = self.attr("sampling_factor");
    if (rt::is_le(sampling_factor, zero))
        invalid("sampling_factor must be positive, got %f", sampling_factor);
    py::object n_clusters = self.attr("n_clusters");
    if (rt::is_le(n_clusters, zero)) invalid("n_clusters must be positive, got %d", n_clusters);
    py::object epsilon = self.attr("epsilon");
    if (rt::is_le(epsilon, zero)) invalid("epsilon must be positive, got %f", epsilon);
    // The cluster count is bounded by the rows only for the kmeans split, since only KMeans needs
    // that many samples.
    if (rt::is_eq(self.attr("split"), py::str("kmeans")) &&
        rt::is_gt(self.attr("n_clusters"), n_samples))
        invalid("n_clusters (%d) cannot exceed number of samples (%d)",
                py::make_tuple(self.attr("n_clusters"), n_samples));
}

// distance_cols_: all columns for None, else the boolean mask, checked.
void set_distance_cols(py::handle self, py::handle np, py::handle n_features) {
    // None selects every column. A given mask must match the width and select at least one column.
    py::object distance_cols = self.attr("distance_cols");
    if (distance_cols.is_none()) {
        self.attr("distance_cols_") =
            np.attr("ones")(n_features, arg("dtype") = rt::builtin("bool"));
        return;
    }
    py::object mask = np.attr("asarray")(distance_cols, arg("dtype") = rt::builtin("bool"));
    py::object length = mask.attr("shape")[py::int_(0)];
    if (rt::is_ne(length, n_features))
        invalid("distance_cols mask length must equal n_features (%d), got %d",
                py::make_tuple(n_features, length));
    if (!rt::truth(np.attr("any")(mask)))
        rt::raise(PyExc_ValueError, "distance_cols must select at least one column");
    self.attr("distance_cols_") = mask;
}

py::object init(rt::Args& a) { return store_params(a); }

// check_X_y runs before the parameter checks, because the kmeans bound needs the validated row
// count.
py::object fit(rt::Args& a) {
    py::handle self = a[0];
    py::object np = a.global("np");
    auto [X, y] = rt::unpack<2>(a.global("check_X_y")(
        a[1], a[2], arg("dtype") = a.global("FLOAT_DTYPES"), arg("multi_output") = true));
    py::tuple shape = X.attr("shape");
    check_parameters(self, shape[0]);
    self.attr("random_state_") = a.global("check_random_state")(self.attr("random_state"));
    // estimator_train_indices_ restarts empty on each fit; fit_experts appends one index array per
    // expert.
    if (rt::truth(self.attr("copy_X_y_train"))) {
        self.attr("X_train_") = X.attr("copy")();
        self.attr("y_train_") = y.attr("copy")();
        self.attr("estimator_train_indices_") = py::list();
    }
    set_distance_cols(self, np, shape[1]);
    // The split sets estimators_ once every expert is fitted.
    py::object split = self.attr("split");
    // check_parameters has already limited split to these two values.
    if (rt::is_eq(split, py::str("random")))
        self.attr("_fit_random_split")(X, y);
    else if (rt::is_eq(split, py::str("kmeans")))
        self.attr("_fit_kmeans_split")(X, y);
    return rt::borrow(self);
}

// Bootstrap size round(len(X) / n_estimators * sampling_factor), at least 1, stored as n_samples_.
// For example, 100 rows, 10 estimators and factor 2.0 give 20, and 3 rows give round(0.6) = 1.
// Python's round sends halves to even, so 2.5 gives 2.
py::object get_n_samples(rt::Args& a) {
    py::handle self = a[0];
    py::object n_samples = py::int_(py::len(a[1]));
    py::object share =
        rt::steal(PyNumber_TrueDivide(n_samples.ptr(), self.attr("n_estimators").ptr()));
    py::object size = rt::steal(PyNumber_Multiply(share.ptr(), self.attr("sampling_factor").ptr()));
    py::object value = rt::builtin("max")(1, rt::builtin("round")(size));
    self.attr("n_samples_") = value;
    return value;
}

// The job that fits one expert: closes over the estimator only.
py::object fit_single_expert(rt::Args& a) {
    py::handle self = a.captured(0);
    auto [X_sample, y_sample, sample_indices] = rt::unpack<3>(a[0]);
    py::object expert, center;
    // clone, fit and mean all run inside the wrapper, so any Exception from them resurfaces as
    // RuntimeError with the prefix.
    rt::reraise_as(PyExc_RuntimeError, "Expert failed to fit: ", [&] {
        expert = a.global("clone")(self.attr("estimator"));
        expert.attr("fit")(X_sample, y_sample);
        // Each expert's centre is the column mean of its own sampled rows, not a cluster centre;
        // distance routing measures rows against it.
        center = a.global("np").attr("mean")(X_sample, arg("axis") = 0);
    });
    return py::make_tuple(expert, center, sample_indices);
}

// Both jobs share one implementation and differ only in their qualified names.
const rt::ClosureDef kFitRandomJob{
    kModule,
    "MixtureOfExpertsRegressor._fit_random_split.<locals>._fit_single_expert_random",
    {{"expert_data", rt::Kind::PosOrKw}},
    fit_single_expert};
const rt::ClosureDef kFitKMeansJob{
    kModule,
    "MixtureOfExpertsRegressor._fit_kmeans_split.<locals>._fit_single_expert_kmeans",
    {{"expert_data", rt::Kind::PosOrKw}},
    fit_single_expert};

// (X[indices], y[indices], indices)
py::tuple expert_data(py::handle X, py::handle y, py::handle indices) {
    return py::make_tuple(rt::borrow(X)[indices], rt::borrow(y)[indices], indices);
}

// np.zeros((n_estimators, n_features)): made before the samples are drawn.
py::object zero_centers(rt::Args& a, py::handle self, py::handle X) {
    // Holds each expert's centre at its sample position.
    py::object zeros = a.global("np").attr("zeros");
    py::object n_estimators = self.attr("n_estimators");
    return zeros(py::make_tuple(n_estimators, X.attr("shape")[py::int_(1)]));
}

// Fits one clone per sample through `parallel`, then records the experts,
// their centres (into `centers`) and (when kept) their row indices, in sample order.
void fit_experts(rt::Args& a, py::handle self, const rt::ClosureDef& job, py::handle parallel,
                 py::handle sampled_data, py::handle centers) {
    // The closure captures self; map is lazy, so Parallel drives the tasks and yields results in
    // sample order.
    py::object fn = rt::closure(job, py::make_tuple(self));
    py::object tasks = rt::builtin("map")(a.global("delayed")(fn), sampled_data);
    py::object results = rt::borrow(parallel)(tasks);
    py::list estimators;
    rt::Ticker ticker;
    Py_ssize_t i = 0;
    // Result i fills row i of centers, so the centres line up with estimators_.
    for (py::handle result : results) {
        auto [expert, center, indices] = rt::unpack<3>(result);
        estimators.append(expert);
        centers[py::int_(i++)] = center;
        if (rt::truth(self.attr("copy_X_y_train")))
            self.attr("estimator_train_indices_").attr("append")(indices);
        ticker.tick();
    }
    // estimators_ is set last, so check_is_fitted passes only after every expert has been fitted.
    self.attr("estimator_centers_") = centers;
    self.attr("estimators_") = estimators;
}

py::object fit_random_split(rt::Args& a) {
    py::handle self = a[0], X = a[1], y = a[2];
    // Every sample has m row indices drawn with replacement from all rows.
    py::object m = self.attr("_get_n_samples")(X);
    py::object n_samples = py::int_(py::len(X));
    py::object rng = self.attr("random_state_");
    py::object centers = zero_centers(a, self, X);
    py::list sampled_data;
    rt::Ticker ticker;
    // All draws come from random_state_ in sequence before any fitting, so they depend only on its
    // state.
    for (py::handle i : rt::builtin("range")(self.attr("n_estimators"))) {
        (void)i;
        py::object indices = rng.attr("choice")(n_samples, arg("size") = m, arg("replace") = true);
        sampled_data.append(expert_data(X, y, indices));
        ticker.tick();
    }
    // This split fits its experts on the threading backend; the kmeans split uses Parallel's
    // default.
    py::object parallel =
        a.global("Parallel")(arg("n_jobs") = self.attr("n_jobs"), arg("backend") = "threading");
    fit_experts(a, self, kFitRandomJob, parallel, sampled_data, centers);
    return py::none();
}

py::object fit_kmeans_split(rt::Args& a) {
    py::handle self = a[0], X = a[1], y = a[2];
    py::object np = a.global("np");
    py::object X_masked;
    // Masking, building KMeans and fitting it all run inside the wrapper, so any Exception becomes
    // RuntimeError with the prefix.
    rt::reraise_as(PyExc_RuntimeError, "K-means clustering failed: ", [&] {
        X_masked = rt::borrow(X)[py::make_tuple(rt::full_slice(), self.attr("distance_cols_"))];
        py::object make_kmeans = a.global("KMeans");
        // KMeans gets n_clusters, random_state from random_state_ and n_init="auto".
        Keywords kwargs(self);
        kwargs.attr("n_clusters")
            .attr("random_state", "random_state_")
            .value("n_init", py::str("auto"));
        py::object kmeans = make_kmeans(**kwargs.dict());
        kmeans.attr("fit")(X_masked);
        self.attr("kmeans_") = kmeans;
        self.attr("cluster_centers_masked_") = self.attr("kmeans_").attr("cluster_centers_");
    });
    // Each expert is given one cluster, drawn uniformly with replacement from the same generator,
    // before its rows are drawn.
    self.attr("target_clusters_") =
        self.attr("random_state_")
            .attr("choice")(self.attr("n_clusters"), self.attr("n_estimators"));
    py::object centers = zero_centers(a, self, X);
    py::object m = self.attr("_get_n_samples")(X);
    py::object rng = self.attr("random_state_");
    py::object n_samples = py::int_(py::len(X));
    py::object all_distances = a.global("cdist")(X_masked, self.attr("cluster_centers_masked_"));
    // Inverse distance to each cluster centre; epsilon keeps a row that sits on a centre finite.
    py::object all_weights = py::float_(1.0) / (all_distances + self.attr("epsilon"));
    // Dividing by each column's sum makes the column a probability over rows, so rows near the
    // target cluster are drawn more often.
    all_weights =
        all_weights / np.attr("sum")(all_weights, arg("axis") = 0, arg("keepdims") = true);
    py::object targets = self.attr("target_clusters_");
    py::list sampled_data;
    rt::Ticker ticker;
    for (py::handle i : rt::builtin("range")(self.attr("n_estimators"))) {
        // Column targets[i] is the row distribution for expert i's cluster.
        py::object weights = all_weights[py::make_tuple(rt::full_slice(), targets[i])];
        py::object indices = rng.attr("choice")(n_samples, arg("size") = m, arg("replace") = true,
                                                arg("p") = weights);
        sampled_data.append(expert_data(X, y, indices));
        ticker.tick();
    }
    py::object parallel = a.global("Parallel")(arg("n_jobs") = self.attr("n_jobs"));
    fit_experts(a, self, kFitKMeansJob, parallel, sampled_data, centers);
    return py::none();
}

// --- prediction -------------------------------------------------------------

py::object predict(rt::Args& a) {
    // kwargs are passed on to every expert's predict.
    py::handle self = a[0], return_std = a[2], kwargs = a[3];
    py::list fitted;
    fitted.append("estimators_");
    // Only estimators_ marks the model as fitted.
    a.global("check_is_fitted")(self, fitted);
    py::object X = a.global("check_array")(a[1], arg("dtype") = a.global("FLOAT_DTYPES"));
    py::object routing = self.attr("routing");
    py::object pair;
    // Each route returns (predictions, stds); the stds are dropped unless return_std is true.
    if (rt::is_eq(routing, py::str("confidence")))
        pair = self.attr("_route_confidence")(X, **rt::borrow(kwargs));
    else if (rt::is_eq(routing, py::str("distance")))
        pair = self.attr("_route_distance")(X, **rt::borrow(kwargs));
    else
        rt::raise(PyExc_ValueError, "Unknown routing strategy: " + rt::str(routing));
    auto [preds, stds] = rt::unpack<2>(pair);
    if (rt::truth(return_std)) return py::make_tuple(preds, stds);
    return preds;
}

// delayed(expert.predict)(X, return_std=True, **kwargs)
py::object predict_task(rt::Args& a, py::handle expert, py::handle X, py::handle kwargs) {
    // Every expert must accept return_std and give (mean, std).
    return a.global("delayed")(expert.attr("predict"))(X, arg("return_std") = true,
                                                       **rt::borrow(kwargs));
}

// Every expert predicts every row. For each row, the n_active experts with the smallest std are
// kept, lowest first. For example, row stds [0.5, 0.1, 0.3] with n_active 2 keep experts [1, 2].
py::object route_confidence(rt::Args& a) {
    py::handle self = a[0], X = a[1], kwargs = a[2];
    py::object np = a.global("np");
    py::list tasks;
    rt::Ticker ticker;
    for (py::handle expert : self.attr("estimators_")) {
        tasks.append(predict_task(a, expert, X, kwargs));
        ticker.tick();
    }
    // results arrive in estimator order, so stacking gives (E, n[, q]).
    py::object all_predictions = a.global("Parallel")(arg("n_jobs") = self.attr("n_jobs"))(tasks);
    py::list means, stds;
    for (py::handle result : all_predictions) {
        means.append(result[py::int_(0)]);
        stds.append(result[py::int_(1)]);
        ticker.tick();
    }
    py::object all_preds = np.attr("array")(means), all_stds = np.attr("array")(stds);
    py::object n_active = self.attr("n_active");
    // With several outputs, experts are ranked by their std averaged over the outputs, and all
    // outputs of a row share that choice.
    const bool three_d = rt::is_eq(all_stds.attr("ndim"), py::int_(3));
    py::object active;
    if (three_d) {
        py::object mean_stds = np.attr("mean")(all_stds, arg("axis") = 2);
        active = np.attr("argsort")(
            mean_stds, arg("axis") = 0)[py::make_tuple(upto(n_active), rt::full_slice())];
    } else {
        active = np.attr("argsort")(all_stds, arg("axis") = 0)[upto(n_active)];
    }
    // active is (k, n), so both stacks become (k, n[, q]) in rank order.
    py::object active_preds = take_experts(np, all_preds, active, three_d);
    py::object active_stds = take_experts(np, all_stds, active, three_d);
    // Called through self, so a subclass's dispatcher takes effect.
    return self.attr("_aggregate_predictions")(active_preds, active_stds);
}

// distance_cols_, or when it is missing the distance_cols parameter (all
// columns for None or a mask of another width).
py::object distance_mask(py::handle self, py::handle np, py::handle X) {
    // The fitted mask wins. Only a missing attribute falls back, and any other read error
    // propagates.
    PyObject* fitted = PyObject_GetAttrString(self.ptr(), "distance_cols_");
    if (fitted) return rt::steal(fitted);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    py::object width = X.attr("shape")[py::int_(1)];
    py::object all_columns = np.attr("ones")(width, arg("dtype") = rt::builtin("bool"));
    py::object distance_cols = rt::get_attr(self, "distance_cols", py::none());
    if (distance_cols.is_none()) return all_columns;
    py::object mask = np.attr("asarray")(distance_cols, arg("dtype") = rt::builtin("bool"));
    // Unlike fit, which raises, a mask of the wrong width falls back to all columns here.
    if (rt::is_ne(mask.attr("shape")[py::int_(0)], width)) return all_columns;
    return mask;
}

// Declared early because own_aggregations compares against them.
py::object aggregate_predictions(rt::Args& a);
py::object simple(rt::Args& a);
py::object inverse_variance(rt::Args& a);
py::object mixture(rt::Args& a);

// Whether self.<name> is the class's own method running `impl`; an override,
// an instance attribute or an attribute that fails to read is not.
bool own(py::handle self, const char* name, rt::Impl impl) {
    // Any Exception while reading counts as not own, so the per-row path, which calls the
    // attributes, is taken.
    PyObject* method = PyObject_GetAttrString(self.ptr(), name);
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    return rt::is_own_method(rt::steal(method), self, impl);
}

[[noreturn]] void unknown_aggregation(py::handle method) {
    rt::raise(PyExc_ValueError, "Unknown aggregation method: " + rt::str(method));
}

// Whether the methods that the distance routing's rows reach under `method`
// are all the class's own, whose results the rows' stacks can then take at
// once: the mixture alone when `weighted`, else the dispatcher and the
// aggregation it calls for `method` (none for an unknown one, which it rejects).
bool own_aggregations(py::handle self, py::handle method, bool weighted) {
    if (weighted) return own(self, "_mixture_aggregation", mixture);
    if (!own(self, "_aggregate_predictions", aggregate_predictions)) return false;
    if (rt::is_eq(method, py::str("simple"))) return own(self, "_simple_aggregation", simple);
    if (rt::is_eq(method, py::str("inverse_variance")))
        return own(self, "_inverse_variance_aggregation", inverse_variance);
    if (rt::is_eq(method, py::str("mixture"))) return own(self, "_mixture_aggregation", mixture);
    // An unknown method counts as own, so aggregate_each_row raises the same ValueError the
    // dispatcher would.
    return true;
}

// What the class's own dispatcher gives each row's stack (k, 1[, q]) alone,
// for every row of the stacks (k, n[, q]) at once.
py::tuple aggregate_each_row(py::handle np, py::handle method, py::handle means, py::handle stds,
                             py::handle eps) {
    if (rt::is_eq(method, py::str("simple")))
        return simple_aggregation(np, means, stds, Stacks::rows_apart);
    if (rt::is_eq(method, py::str("inverse_variance")))
        return inverse_variance_aggregation(np, means, stds, eps, Stacks::rows_apart);
    if (rt::is_eq(method, py::str("mixture")))
        return mixture_aggregation(np, means, stds, py::none(), eps, Stacks::rows_apart);
    // Same message as the dispatcher.
    unknown_aggregation(method);
}

// Every row's experts (k, 1[, q]) aggregated on their own, through the
// methods as each row finds them: weighed by distance under "mixture" with
// more than one expert; then each row's results written in row order.
void aggregate_rows(py::handle self, py::handle np, py::handle point_preds, py::handle point_stds,
                    py::handle all_distances, py::handle active, bool several,
                    py::handle final_preds, py::handle final_stds) {
    const Py_ssize_t n = py::len(final_preds);
    py::list results;
    rt::Ticker ticker;
    // The slice i:i+1 keeps a row axis of length 1, so each call sees (k, 1[, q]) as the methods
    // expect.
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object row = py::make_tuple(rt::full_slice(), py::slice(i, i + 1, 1));
        py::object means = rt::borrow(point_preds)[row], stds = rt::borrow(point_stds)[row];
        py::object pair;
        // aggregation_method is reread for every row, as the dispatcher would.
        if (rt::is_eq(self.attr("aggregation_method"), py::str("mixture")) && several) {
            py::object distances =
                rt::borrow(all_distances)[py::make_tuple(i, rt::borrow(active)[py::int_(i)])];
            // Inverse distances to the row's active experts, normalised to sum 1. For example,
            // distances [1, 3] with a tiny epsilon give weights [0.75, 0.25].
            py::object weights = py::float_(1.0) / (distances + self.attr("epsilon"));
            weights = weights / np.attr("sum")(weights);
            pair = self.attr("_mixture_aggregation")(means, stds, weights);
        } else {
            pair = self.attr("_aggregate_predictions")(means, stds);
        }
        auto [pred, std] = rt::unpack<2>(pair);
        // Index 0 takes the single row of the (1[, q]) result.
        results.append(py::make_tuple(pred[py::int_(0)], std[py::int_(0)]));
        ticker.tick();
    }
    // Nothing is written until every row has succeeded, so a failing row leaves the final arrays
    // untouched.
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object at = py::int_(i);
        final_preds[at] = results[at][py::int_(0)];
        final_stds[at] = results[at][py::int_(1)];
        ticker.tick();
    }
}

py::object route_distance(rt::Args& a) {
    py::handle self = a[0], X = a[1], kwargs = a[2];
    py::object np = a.global("np");
    py::object mask = distance_mask(self, np, X);
    py::object X_masked = rt::borrow(X)[py::make_tuple(rt::full_slice(), mask)];
    py::object centers_masked =
        self.attr("estimator_centers_")[py::make_tuple(rt::full_slice(), mask)];
    // all_distances is (n, E): each masked row against each expert's masked centre.
    py::object all_distances = a.global("cdist")(X_masked, centers_masked);
    // Ascending argsort along the experts gives active (n, k), nearest first.
    py::object active = np.attr("argsort")(
        all_distances,
        arg("axis") = 1)[py::make_tuple(rt::full_slice(), upto(self.attr("n_active")))];

    // The nearest expert of the first row decides the layout.
    py::object estimators = self.attr("estimators_");
    // The nearest expert's prediction for the first row sets whether the output is (n,) or (n, q).
    py::object probe = estimators[active[py::make_tuple(0, 0)]].attr("predict")(
        rt::borrow(X)[py::slice(0, 1, 1)], arg("return_std") = true, **rt::borrow(kwargs));
    auto [example_pred, example_std] = rt::unpack<2>(probe);
    (void)example_std;
    py::object n = X.attr("shape")[py::int_(0)];
    const bool multi_output = rt::is_eq(np.attr("ndim")(example_pred), py::int_(2));
    py::tuple shape = multi_output
                          ? py::tuple(py::make_tuple(n, example_pred.attr("shape")[py::int_(1)]))
                          : py::tuple(py::make_tuple(n));
    py::object final_preds = np.attr("zeros")(shape), final_stds = np.attr("zeros")(shape);

    // One task per expert, predicting every row that it serves.
    active = np.attr("ascontiguousarray")(active);
    // E is the number of centres, one per expert.
    const std::size_t E = all_distances.attr("shape")[py::int_(1)].cast<std::size_t>();
    ExpertGroups groups(np, active, E);
    py::list tasks;
    std::vector<std::size_t> served;
    rt::Ticker ticker;
    for (std::size_t e = 0; e < E; ++e) {
        // Experts that serve no row get no task; served maps each task back to its expert, because
        // results come back in task order.
        if (groups.size(e) == 0) continue;
        py::object rows = np.attr("take")(X, groups.rows(e), arg("axis") = 0);
        tasks.append(predict_task(a, estimators[py::int_(e)], rows, kwargs));
        served.push_back(e);
        ticker.tick();
    }
    py::object results = a.global("Parallel")(arg("n_jobs") = self.attr("n_jobs"))(tasks);

    // Every row's experts, nearest first: (k, n) or (k, n, q).
    py::list means, stds;
    for (py::handle result : results) {
        means.append(np.attr("asarray")(result[py::int_(0)]));
        stds.append(np.attr("asarray")(result[py::int_(1)]));
    }
    // Each row appears in k entries, one per slot, so the scatters fill every (slot, row) cell
    // exactly once and the uninitialised stack is fully written.
    py::object k = active.attr("shape")[py::int_(1)];
    py::tuple stack_shape(shape.size() + 1);
    stack_shape[0] = k;
    for (std::size_t d = 0; d < shape.size(); ++d) stack_shape[d + 1] = shape[d];
    // result_type gives one dtype that every expert's output fits in.
    py::object point_preds =
        np.attr("empty")(stack_shape, arg("dtype") = np.attr("result_type")(*means));
    py::object point_stds =
        np.attr("empty")(stack_shape, arg("dtype") = np.attr("result_type")(*stds));
    for (std::size_t t = 0; t < served.size(); ++t) {
        groups.scatter(np, served[t], means[t], point_preds);
        groups.scatter(np, served[t], stds[t], point_stds);
        ticker.tick();
    }

    const bool several = rt::is_gt(k, py::int_(1));
    py::object method = self.attr("aggregation_method");
    // Distance weights apply only under mixture with more than one active expert.
    const bool weighted = rt::is_eq(method, py::str("mixture")) && several;
    py::object eps = self.attr("epsilon");
    // Whole-stack aggregation is used only with a scalar epsilon and the class's own methods.
    // Otherwise each row goes through the methods as they stand, so overrides see the same calls.
    if (!scalar_eps(eps) || !own_aggregations(self, method, weighted)) {
        aggregate_rows(self, np, point_preds, point_stds, all_distances, active, several,
                       final_preds, final_stds);
    } else if (weighted) {
        distance_mixture(np, point_preds, point_stds, all_distances, active, eps, final_preds,
                         final_stds);
    } else {
        auto [pred, std] =
            rt::unpack<2>(aggregate_each_row(np, method, point_preds, point_stds, eps));
        // Writing through the ellipsis keeps the arrays built above.
        final_preds[py::ellipsis()] = pred;
        final_stds[py::ellipsis()] = std;
    }
    return py::make_tuple(final_preds, final_stds);
}

// Inputs are converted to arrays, then dispatched through self so that overrides apply; weights
// reach only the mixture.
py::object aggregate_predictions(rt::Args& a) {
    py::handle self = a[0];
    py::object np = a.global("np");
    py::object means = np.attr("asarray")(a[1]), stds = np.attr("asarray")(a[2]);
    py::object method = self.attr("aggregation_method");
    if (rt::is_eq(method, py::str("simple"))) return self.attr("_simple_aggregation")(means, stds);
    if (rt::is_eq(method, py::str("inverse_variance")))
        return self.attr("_inverse_variance_aggregation")(means, stds);
    if (rt::is_eq(method, py::str("mixture")))
        return self.attr("_mixture_aggregation")(means, stds, a[3]);
    unknown_aggregation(method);
}

py::object simple(rt::Args& a) { return simple_aggregation(a.global("np"), a[1], a[2]); }

// 1.0 / (stds ** 2 + self.epsilon) comes before the first use of np.
py::object inverse_variance(rt::Args& a) {
    py::object epsilon = a[0].attr("epsilon");
    return inverse_variance_aggregation(a.global("np"), a[1], a[2], epsilon);
}

// np is used for the weights before self.epsilon is read.
py::object mixture(rt::Args& a) {
    py::object np = a.global("np");
    return mixture_aggregation(np, a[1], a[2], a[3], a[0].attr("epsilon"));
}

// Each method gets self first and the qualified name MixtureOfExpertsRegressor.<name>. The
// __init__ parameters carry the defaults, and init stores them through store_params.
py::object make_regressor(py::module_ m) {
    const std::string q = "MixtureOfExpertsRegressor.";
    auto method = [&](const char* name, std::vector<rt::Param> params, rt::Impl impl) {
        params.insert(params.begin(), rt::arg("self"));
        return rt::function(m, q + name, std::move(params), impl);
    };
    py::object none = py::none();
    rt::Members members = {
        {"__init__",
         method("__init__",
                {rt::opt("estimator", none), rt::opt("n_estimators", py::int_(10)),
                 rt::opt("split", py::str("kmeans")), rt::opt("sampling_factor", py::float_(2.0)),
                 rt::opt("n_clusters", py::int_(5)), rt::opt("random_state", none),
                 rt::opt("routing", py::str("confidence")), rt::opt("n_active", py::int_(2)),
                 rt::opt("aggregation_method", py::str("mixture")),
                 rt::opt("copy_X_y_train", py::bool_(true)), rt::opt("epsilon", py::float_(1e-09)),
                 rt::opt("n_jobs", none), rt::opt("distance_cols", none)},
                init)},
        {"fit", method("fit", {rt::arg("X"), rt::arg("y")}, fit)},
        {"_get_n_samples", method("_get_n_samples", {rt::arg("X")}, get_n_samples)},
        {"_fit_random_split",
         method("_fit_random_split", {rt::arg("X"), rt::arg("y")}, fit_random_split)},
        {"_fit_kmeans_split",
         method("_fit_kmeans_split", {rt::arg("X"), rt::arg("y")}, fit_kmeans_split)},
        {"predict",
         method("predict",
                {rt::arg("X"), rt::opt("return_std", py::bool_(false)), rt::varkw("kwargs")},
                predict)},
        {"_route_confidence",
         method("_route_confidence", {rt::arg("X"), rt::varkw("kwargs")}, route_confidence)},
        {"_route_distance",
         method("_route_distance", {rt::arg("X"), rt::varkw("kwargs")}, route_distance)},
        {"_aggregate_predictions",
         method("_aggregate_predictions",
                {rt::arg("means"), rt::arg("stds"), rt::opt("weights", none)},
                aggregate_predictions)},
        {"_simple_aggregation",
         method("_simple_aggregation", {rt::arg("means"), rt::arg("stds")}, simple)},
        {"_inverse_variance_aggregation",
         method("_inverse_variance_aggregation", {rt::arg("means"), rt::arg("stds")},
                inverse_variance)},
        {"_mixture_aggregation",
         method("_mixture_aggregation",
                {rt::arg("means"), rt::arg("stds"), rt::opt("weights", none)}, mixture)},
    };
    // Mixin first, so that scikit-learn's estimator tags see a regressor.
    return rt::make_class(m, "MixtureOfExpertsRegressor",
                          py::make_tuple(m.attr("RegressorMixin"), m.attr("BaseEstimator")),
                          std::move(members));
}

}  // namespace

// The imports fill the module globals that a.global reads, and must come before make_regressor,
// which takes its bases from the module.
void mixture_of_experts_body(py::module_ m) {
    import_numpy(m);
    rt::import_from(m, "joblib", {"Parallel", "delayed"});
    rt::import_from(m, "scipy.spatial.distance", {"cdist"});
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.cluster", {"KMeans"});
    rt::import_from(m, "sklearn.utils", {"check_array", "check_random_state", "check_X_y"});
    rt::import_from(m, "sklearn.utils.validation", {"FLOAT_DTYPES", "check_is_fitted"});

    m.attr("MixtureOfExpertsRegressor") = make_regressor(m);
}

}  // namespace dorv::ensemble
