import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from dorv.augmentation import ResampleAugmentedRegressor, UnwrapMetaEstimatorMixin

X = np.arange(12, dtype=float).reshape(6, 2)
y = np.arange(6, dtype=float)


class Locked(ResampleAugmentedRegressor):
    _unwrappable = False


def fitted(est):
    return est.fit(X, y)


def test_mixin_class_shape():
    assert UnwrapMetaEstimatorMixin.__bases__ == (object,)
    assert type(UnwrapMetaEstimatorMixin) is type
    assert UnwrapMetaEstimatorMixin._unwrappable is True
    assert [k for k in vars(UnwrapMetaEstimatorMixin) if not k.startswith("__")] == ["_unwrappable", "unwrap"]
    import inspect
    assert str(inspect.signature(UnwrapMetaEstimatorMixin.unwrap)) == "(self, deep=True)"


def test_unwrap_returns_the_fitted_estimator_itself():
    est = fitted(ResampleAugmentedRegressor(LinearRegression(), factor=1.0))
    assert est.unwrap() is est.estimator_
    assert est.unwrap(False) is est.estimator_


def test_deep_unwrap_goes_to_the_innermost_level():
    outer = fitted(ResampleAugmentedRegressor(ResampleAugmentedRegressor(LinearRegression(), factor=1.0), factor=1.0))
    assert isinstance(outer.unwrap(deep=False), ResampleAugmentedRegressor)
    assert outer.unwrap() is outer.estimator_.estimator_
    assert isinstance(outer.unwrap(), LinearRegression)


@pytest.mark.parametrize("flag", [1, np.True_, "yes"])
def test_only_the_value_true_unwraps_further(flag):
    outer = fitted(ResampleAugmentedRegressor(ResampleAugmentedRegressor(LinearRegression(), factor=1.0), factor=1.0))
    outer.estimator_._unwrappable = flag
    assert outer.unwrap() is outer.estimator_


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: Locked(LinearRegression()), NotFittedError, None),
        (lambda: fitted(Locked(LinearRegression(), factor=1.0)), ValueError, "^Locked is not unwrappable$"),
        (lambda: _without_estimator(), AttributeError, "^ResampleAugmentedRegressor has no fitted estimator to unwrap$"),
    ],
)
def test_unwrap_errors(make, error, message):
    est = make()
    with pytest.raises(error, match=message):
        est.unwrap()


def _without_estimator():
    est = fitted(ResampleAugmentedRegressor(LinearRegression(), factor=1.0))
    del est.estimator_
    return est


def test_lookup_errors_other_than_attribute_error_propagate():
    class Odd(ResampleAugmentedRegressor):
        @property
        def estimator_(self):
            raise KeyError("boom")

    est = Odd(LinearRegression())
    est.n_features_in_ = 2
    with pytest.raises(KeyError):
        est.unwrap()
