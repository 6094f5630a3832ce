// dorv.metrics: gathers the public names of the metrics modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv::metrics {

// Binds the listed names of _balanced_scorer, _fvu and _log_metrics into the package, in the order
// the modules are given. The second list gives the public order of the same fourteen names: one,
// three and ten from the three modules, each appearing exactly once. A metric added to a module
// therefore has to be entered in both lists.
void package_body(py::module_ m) {
    // Private modules in import order, each name bound as soon as imported.
    rt::gather_package(
        m,
        {
            {"_balanced_scorer", {"make_categorical_balanced_scorer"}},
            {"_fvu",
             {"fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
              "log_fraction_of_variance_unexplained"}},
            {"_log_metrics",
             {"log10_r2_score", "log_r2_score", "mean_absolute_log10_error",
              "mean_absolute_log_error", "mean_absolute_percentage_log10_error",
              "mean_absolute_percentage_log_error", "mean_squared_log10_error",
              "mean_squared_log_error", "root_mean_squared_log10_error",
              "root_mean_squared_log_error"}},
        },
        {
            "mean_absolute_log_error",
            "mean_squared_log_error",
            "mean_absolute_percentage_log_error",
            "log_r2_score",
            "root_mean_squared_log_error",
            "mean_absolute_log10_error",
            "mean_squared_log10_error",
            "mean_absolute_percentage_log10_error",
            "log10_r2_score",
            "root_mean_squared_log10_error",
            "fraction_of_variance_unexplained",
            "log_fraction_of_variance_unexplained",
            "log10_fraction_of_variance_unexplained",
            "make_categorical_balanced_scorer",
        });
}

}  // namespace dorv::metrics
