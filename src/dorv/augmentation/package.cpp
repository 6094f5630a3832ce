// dorv.augmentation: gathers the public names of the augmentation modules.
#include "dorv/bodies.hpp"
#include "runtime/runtime.hpp"

namespace dorv::augmentation {

// The second list holds the same sixteen public names as the module table, each once, in a
// different order. A name added to a module's entry needs adding there too for the two to stay in
// step. _meta_estimator_mixins appears in the table like the rest, though the modules listed
// before it also import it themselves.
void package_body(py::module_ m) {
    // Private modules in import order, each name bound as soon as imported.
    rt::gather_package(
        m,
        {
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
        },
        {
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
        });
}

}  // namespace dorv::augmentation
