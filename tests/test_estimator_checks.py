"""scikit-learn's own checks of parameters, pickling, fitted state and repr, on every meta-estimator."""
import pytest
from sklearn.linear_model import BayesianRidge, LinearRegression, LogisticRegression, Ridge
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.utils.estimator_checks import (
    check_estimator_repr, check_estimators_pickle, check_fit_check_is_fitted, check_get_params_invariance,
    check_set_params,
)

from dorv.augmentation import (
    CategoryBalanceAugmentedClassifier, CategoryBalanceAugmentedRegressor, GaussianAugmentedClassifier,
    GaussianAugmentedRegressor, HistogramAugmentedClassifier, HistogramAugmentedRegressor,
    ResampleAugmentedClassifier, ResampleAugmentedRegressor, SMOTEAugmentedClassifier, SMOTEAugmentedRegressor,
)
from dorv.ensemble import MixtureOfExpertsRegressor, VotingRegressor

ESTIMATORS = {
    "resample regressor": ResampleAugmentedRegressor(DecisionTreeRegressor(), factor=1.5, random_state=0),
    "resample classifier": ResampleAugmentedClassifier(LogisticRegression(), factor=1.5, random_state=0),
    "gaussian regressor": GaussianAugmentedRegressor(DecisionTreeRegressor(), factor=1.5, X_std=0.1, y_std=0.1,
                                                     random_state=0),
    "gaussian classifier": GaussianAugmentedClassifier(LogisticRegression(), factor=1.5, X_std=0.1, random_state=0),
    "category balance regressor": CategoryBalanceAugmentedRegressor(DecisionTreeRegressor(), columns=0,
                                                                    random_state=0),
    "category balance classifier": CategoryBalanceAugmentedClassifier(DecisionTreeClassifier(), columns=[0],
                                                                      random_state=0),
    "category balance regressor generating weights": CategoryBalanceAugmentedRegressor(
        DecisionTreeRegressor(), columns=0, sample_weight_mode="generate"),
    "histogram regressor": HistogramAugmentedRegressor(DecisionTreeRegressor(), factor=1.5, random_state=0),
    "histogram classifier": HistogramAugmentedClassifier(DecisionTreeClassifier(), factor=1.5, random_state=0,
                                                         target="x"),
    "smote regressor": SMOTEAugmentedRegressor(LinearRegression(), factor=1.5, random_state=0),
    "smote classifier": SMOTEAugmentedClassifier(LogisticRegression(), factor=1.5, random_state=0),
    "mixture of experts, random split": MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=3, split="random",
                                                                  random_state=0),
    "mixture of experts, k-means and distance": MixtureOfExpertsRegressor(
        BayesianRidge(), n_estimators=3, n_clusters=2, random_state=0, routing="distance"),
    "voting": VotingRegressor([("lr", LinearRegression()), ("ridge", Ridge())]),
}


@pytest.mark.parametrize("check", [check_get_params_invariance, check_set_params, check_fit_check_is_fitted,
                                   check_estimators_pickle, check_estimator_repr])
@pytest.mark.parametrize("est", ESTIMATORS.values(), ids=list(ESTIMATORS))
def test_scikit_learn_checks(check, est):
    check(type(est).__name__, est)
