// dorv.augmentation: gathers the public names of the augmentation modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

#include <initializer_list>
#include <string>

namespace dorv::augmentation {

namespace {

struct Step {
    const char* module;
    std::initializer_list<const char*> names;
};

// Import order of the private modules; each name is bound as soon as imported.
const Step kSteps[] = {
    {"_category_balance_augmentation",
     {"CategoryBalanceAugmentedClassifier", "CategoryBalanceAugmentedRegressor",
      "category_balance_augment"}},
    {"_gaussian_augmentation",
     {"GaussianAugmentedClassifier", "GaussianAugmentedRegressor", "gaussian_augment"}},
    {"_histogram_augmentation",
     {"HistogramAugmentedClassifier", "HistogramAugmentedRegressor", "histogram_augment"}},
    {"_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}},
    {"_resample_augmentation",
     {"ResampleAugmentedClassifier", "ResampleAugmentedRegressor", "resample_augment"}},
    {"_smote_augmentation",
     {"SMOTEAugmentedClassifier", "SMOTEAugmentedRegressor", "smote_augment"}},
};

const char* const kAll[] = {
    "smote_augment",
    "gaussian_augment",
    "histogram_augment",
    "resample_augment",
    "category_balance_augment",
    "SMOTEAugmentedRegressor",
    "SMOTEAugmentedClassifier",
    "GaussianAugmentedRegressor",
    "GaussianAugmentedClassifier",
    "HistogramAugmentedRegressor",
    "HistogramAugmentedClassifier",
    "ResampleAugmentedRegressor",
    "ResampleAugmentedClassifier",
    "CategoryBalanceAugmentedRegressor",
    "CategoryBalanceAugmentedClassifier",
    "UnwrapMetaEstimatorMixin",
};

}  // namespace

void package_body(py::module_ m) {
    // Families are served as they are built: a module missing from the table is not imported.
    for (const Step& step : kSteps) {
        if (!rt::find_module("dorv.augmentation." + std::string(step.module))) continue;
        rt::import_from(m, step.module, step.names, 1);
    }
    py::list all;
    for (const char* name : kAll)
        if (rt::has_attr(m, name)) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace dorv::augmentation
