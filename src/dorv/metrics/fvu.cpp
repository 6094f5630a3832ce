// dorv.metrics._fvu
#include "dorv/bodies.hpp"
#include "dorv/detail/numpy_types.hpp"
#include "dorv/metrics/detail/error_terms.hpp"
#include "dorv/metrics/detail/log_steps.hpp"
#include "runtime/runtime.hpp"

#include <cmath>

namespace dorv::metrics {

namespace {

using py::arg;

// The fraction from validated (and, in the log twins, transformed) values: the
// sample-count and weight checks, the sums of squares and their ratio; the
// plain function converts its weights once more.
py::object fvu_of(rt::Args& a, const Logs& v, bool convert_weights) {
    // Fewer than two rows of validated targets gives a warning and NaN, before any sum is
    // computed.
    py::object n_samples = v.log_true.attr("shape")[py::int_(0)];
    if (rt::is_lt(n_samples, py::int_(2))) {
        rt::warn(a.global("UndefinedMetricWarning"), kFewSamples);
        return py::float_(std::nan(""));
    }
    py::object np = a.global("np");
    py::object w = py::none();
    if (!v.sample_weight.is_none()) {
        w = convert_weights ? rt::served(np.attr("asarray")(v.sample_weight,
                                                            arg("dtype") = rt::builtin("float")))
                            : v.sample_weight;
        // The weights become an (n, 1) column so that they broadcast across outputs;
        // sums_of_squares takes its kernel path only for such a two-dimensional weight vector.
        w = w.attr("reshape")(-1, 1);
    }
    py::object ss_res, ss_tot;
    // stop_if_weightless is false, so the result is ignored and weights summing to zero still
    // reach the sums.
    sums_of_squares(np, v.log_true, v.log_pred, w, false, ss_res, ss_tot);

    py::object nonzero_tot = rt::ne(ss_tot, py::int_(0));
    // np.empty leaves entries unset; each output is filled by exactly one of the two assignments
    // below.
    py::object fvu = np.attr("empty")(v.log_true.attr("shape")[py::int_(1)],
                                      arg("dtype") = rt::builtin("float"));
    py::object res_kept = ss_res[nonzero_tot], tot_kept = ss_tot[nonzero_tot];
    // With ss_res [1, 0] and ss_tot [4, 0], output 0 gets 1 / 4 = 0.25.
    fvu[nonzero_tot] = res_kept / tot_kept;
    py::object const_mask = ~nonzero_tot;
    // For constant targets, an output is 0.0 when the predictions match exactly (ss_res == 0) and
    // 1.0 otherwise; output 1 in the example above gets 0.0.
    if (rt::truth(np.attr("any")(const_mask)))
        fvu[const_mask] =
            np.attr("where")(rt::compare(ss_res[const_mask], py::float_(0.0), Py_EQ), 0.0, 1.0);
    // The per-output fractions are combined through the module's _aggregate_multioutput global.
    return a.global("_aggregate_multioutput")(fvu, v.multioutput);
}

py::object fraction_of_variance_unexplained(rt::Args& a) {
    // The plain metric allows no NaN and converts the checked weights to a float array itself.
    return fvu_of(a, check_inputs(a, py::bool_(false)), true);
}

template <Family F>
py::object log_fraction_of_variance_unexplained(rt::Args& a) {
    // a[4] is the nan_policy argument, the fifth parameter declared for both log twins below.
    return fvu_of(a, check_and_log(a, F, a[4]), false);
}

}  // namespace

void fvu_body(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    rt::import_from(m, "typing", {"Iterable", "Literal", "Optional", "Union"});
    import_numpy(m);
    rt::import_from(m, "sklearn.exceptions", {"UndefinedMetricWarning"});
    // The check, the transform and the aggregation are read from these globals on every call, so
    // replacing a global changes what the metrics run.
    rt::import_from(m, "_log_metrics",
                    {"MultioutputType", "_aggregate_multioutput",
                     "_check_y_true_pred_sample_weight", "_prepare_logs"},
                    1);

    py::str sw_t("Optional[Iterable[float]]"), mo_t("MultioutputType"), str_t("str");
    m.attr("fraction_of_variance_unexplained") = rt::function(
        m, "fraction_of_variance_unexplained",
        {rt::arg("y_true"), rt::arg("y_pred"), rt::kw("sample_weight", py::none(), sw_t),
         rt::kw("multioutput", py::str("uniform_average"), mo_t)},
        fraction_of_variance_unexplained);
    struct Twin {
        const char* name;
        rt::Impl impl;
    };
    // Both log twins take the plain signature plus nan_policy, which defaults to "raise".
    for (const Twin& t : {Twin{"log_fraction_of_variance_unexplained",
                               log_fraction_of_variance_unexplained<Family::Log1p>},
                          Twin{"log10_fraction_of_variance_unexplained",
                               log_fraction_of_variance_unexplained<Family::Log10>}})
        m.attr(t.name) = rt::function(
            m, t.name,
            {rt::arg("y_true"), rt::arg("y_pred"), rt::kw("sample_weight", py::none(), sw_t),
             rt::kw("multioutput", py::str("uniform_average"), mo_t),
             rt::kw("nan_policy", py::str("raise"), str_t)},
            t.impl);
}

}  // namespace dorv::metrics
