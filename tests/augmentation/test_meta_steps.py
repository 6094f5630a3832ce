"""The fit step every meta-estimator shares: the inner fit retried without weights on TypeError."""
import pytest

from fit_data import Xc, Xr, yc, yr
from inner_estimators import AlwaysTypeError, NoFitParams

from dorv.augmentation import (
    CategoryBalanceAugmentedClassifier, CategoryBalanceAugmentedRegressor, GaussianAugmentedClassifier,
    GaussianAugmentedRegressor, HistogramAugmentedClassifier, HistogramAugmentedRegressor,
    ResampleAugmentedClassifier, ResampleAugmentedRegressor, SMOTEAugmentedClassifier, SMOTEAugmentedRegressor,
)

META_ESTIMATORS = {
    "resample regressor": lambda inner: ResampleAugmentedRegressor(inner, factor=1.0),
    "resample classifier": lambda inner: ResampleAugmentedClassifier(inner, factor=1.0),
    "gaussian regressor": lambda inner: GaussianAugmentedRegressor(inner, factor=1.0),
    "gaussian classifier": lambda inner: GaussianAugmentedClassifier(inner, factor=1.0),
    "category balance regressor": lambda inner: CategoryBalanceAugmentedRegressor(inner, columns=0),
    "category balance classifier": lambda inner: CategoryBalanceAugmentedClassifier(inner, columns=0),
    "histogram regressor": lambda inner: HistogramAugmentedRegressor(inner, factor=2.0),
    "histogram classifier": lambda inner: HistogramAugmentedClassifier(inner, factor=2.0),
    "smote regressor": lambda inner: SMOTEAugmentedRegressor(inner, factor=2.0, random_state=0),
    "smote classifier": lambda inner: SMOTEAugmentedClassifier(inner, factor=2.0, random_state=0),
}


@pytest.mark.parametrize("make", META_ESTIMATORS.values(), ids=list(META_ESTIMATORS))
def test_second_type_error_propagates_with_context(make):
    est = make(AlwaysTypeError())
    X, y = (Xc, yc) if "Classifier" in type(est).__name__ else (Xr, yr)
    with pytest.raises(TypeError, match="always") as info:
        est.fit(X, y)
    assert isinstance(info.value.__context__, TypeError) and info.value.__cause__ is None
    assert not hasattr(est, "estimator_") and est.n_features_in_ == 3


@pytest.mark.parametrize("name", ["gaussian regressor", "gaussian classifier", "category balance regressor",
                                  "category balance classifier"])
def test_unknown_fit_param_fails_in_both_calls(name):
    est = META_ESTIMATORS[name](NoFitParams())
    X, y = (Xc, yc) if "Classifier" in type(est).__name__ else (Xr, yr)
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'") as info:
        est.fit(X, y, bogus=1)
    assert isinstance(info.value.__context__, TypeError) and info.value.__cause__ is None
    assert not hasattr(est, "estimator_")
