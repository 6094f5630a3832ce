// dorv.metrics: gathers the public names of the metrics modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

#include <initializer_list>
#include <string>

namespace dorv::metrics {

namespace {

struct Step {
    const char* module;
    std::initializer_list<const char*> names;
};

// Import order of the private modules; each name is bound as soon as imported.
const Step kSteps[] = {
    {"_balanced_scorer", {"make_categorical_balanced_scorer"}},
    {"_fvu",
     {"fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
      "log_fraction_of_variance_unexplained"}},
    {"_log_metrics",
     {"log10_r2_score", "log_r2_score", "mean_absolute_log10_error", "mean_absolute_log_error",
      "mean_absolute_percentage_log10_error", "mean_absolute_percentage_log_error",
      "mean_squared_log10_error", "mean_squared_log_error", "root_mean_squared_log10_error",
      "root_mean_squared_log_error"}},
};

const char* const kAll[] = {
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
};

}  // namespace

void package_body(py::module_ m) {
    // Modules are served as they are built: one missing from the table is not imported.
    for (const Step& step : kSteps) {
        if (!rt::find_module("dorv.metrics." + std::string(step.module))) continue;
        rt::import_from(m, step.module, step.names, 1);
    }
    py::list all;
    for (const char* name : kAll)
        if (rt::has_attr(m, name)) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace dorv::metrics
