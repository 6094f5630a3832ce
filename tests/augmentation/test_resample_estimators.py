import inspect
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.utils._param_validation import Interval, StrOptions

from fit_data import Xc, Xr, yc, yr
from inner_estimators import NoWeights, Recorder
from odd_generators import OddRandomState

from reference.resample import resample_augment as reference_resample_augment

from dorv.augmentation import (ResampleAugmentedClassifier, ResampleAugmentedRegressor,
                               UnwrapMetaEstimatorMixin, resample_augment)

CLASSES = [ResampleAugmentedRegressor, ResampleAugmentedClassifier]
SIGNATURE = ("(estimator, factor: float = 10.0, shuffle: bool = True, random_state=None, "
             "sample_weight_mode: str = 'passthrough', store_augmented: bool = False)")


@pytest.mark.parametrize("cls, mixin", [(ResampleAugmentedRegressor, RegressorMixin),
                                        (ResampleAugmentedClassifier, ClassifierMixin)])
def test_class_shape(cls, mixin):
    assert cls.__bases__ == (mixin, UnwrapMetaEstimatorMixin, BaseEstimator)
    assert cls.__module__ == "dorv.augmentation._resample_augmentation"
    assert cls.__qualname__ == cls.__name__ and cls.__doc__ is None
    assert [k for k in vars(cls) if k in ("_parameter_constraints", "__init__", "fit", "predict")] == [
        "_parameter_constraints", "__init__", "fit", "predict"]
    assert str(inspect.signature(cls)) == SIGNATURE
    assert str(inspect.signature(cls.fit)) == "(self, X, y, sample_weight=None)"
    assert str(inspect.signature(cls.predict)) == "(self, X)"
    assert cls.fit.__annotations__ == {} and cls.predict.__annotations__ == {}
    c = cls._parameter_constraints
    assert list(c) == ["estimator", "factor", "shuffle", "random_state", "sample_weight_mode", "store_augmented"]
    assert c["estimator"] == [BaseEstimator]
    (interval,) = c["factor"]
    assert isinstance(interval, Interval) and (interval.left, interval.right, interval.closed) == (0.0, None, "neither")
    (options,) = c["sample_weight_mode"]
    assert isinstance(options, StrOptions) and options.options == {"consume", "passthrough"}
    assert c["shuffle"] == c["store_augmented"] == ["boolean"] and c["random_state"] == ["random_state"]


@pytest.mark.parametrize("cls", CLASSES)
def test_params_clone_repr(cls, python_twin):
    est = cls(LinearRegression(), factor=3.0, random_state=5, store_augmented=True)
    assert est.get_params(deep=False) == {
        "estimator": est.estimator, "factor": 3.0, "shuffle": True, "random_state": 5,
        "sample_weight_mode": "passthrough", "store_augmented": True}
    assert "estimator__fit_intercept" in est.get_params()
    twin = clone(est)
    assert twin is not est and twin.get_params(deep=False)["factor"] == 3.0
    twin_repr = repr(python_twin(cls.__name__, SIGNATURE)(
        LinearRegression(), factor=3.0, random_state=5, store_augmented=True))
    assert repr(est) == twin_repr
    # The constructor accepts anything; fit's validation reports it.
    cls(LinearRegression(), factor=0)


def test_regressor_fit_replays_resample_augment():
    est = ResampleAugmentedRegressor(Recorder(), factor=2.0, random_state=4, store_augmented=True).fit(Xr, yr)
    X_aug, y_aug, sw = resample_augment(Xr, yr, factor=2.0, random_state=4)
    (X_fit, y_fit, sw_fit, _), = est.estimator_.calls_
    np.testing.assert_array_equal(X_fit, X_aug)
    np.testing.assert_array_equal(y_fit, y_aug)
    assert sw_fit is None and sw is None
    assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
    assert (est.n_features_in_, est.n_outputs_) == (3, 1)
    assert not hasattr(est.estimator, "calls_")


def test_outputs_and_store_flag():
    est = ResampleAugmentedRegressor(LinearRegression(), factor=1.0).fit(Xr, np.c_[yr, yr, yr])
    assert est.n_outputs_ == 3 and not hasattr(est, "augmented_X_")
    assert ResampleAugmentedRegressor(LinearRegression()).fit(Xr, yr.reshape(-1, 1)).n_outputs_ == 1
    clf = ResampleAugmentedClassifier(LogisticRegression(), factor=1.0).fit(Xc, yc)
    assert not hasattr(clf, "n_outputs_") and clf.n_features_in_ == 3
    with pytest.raises(ValueError):
        ResampleAugmentedClassifier(LogisticRegression()).fit(Xc, np.c_[yc, yc])


def test_consume_mode_hands_all_ones_weights():
    est = ResampleAugmentedRegressor(Recorder(), factor=2.0, random_state=0, sample_weight_mode="Consume")
    est.fit(Xr, yr, sample_weight=np.arange(40.0))
    (_, _, sw, _), = est.estimator_.calls_
    np.testing.assert_array_equal(sw, np.ones(80))


def test_passthrough_weights_follow_rows():
    w = np.arange(40.0)
    est = ResampleAugmentedRegressor(Recorder(), factor=2.0, random_state=0).fit(Xr, yr, sample_weight=w)
    (X_fit, _, sw, _), = est.estimator_.calls_
    rows = [int(np.flatnonzero((Xr == row).all(axis=1))[0]) for row in X_fit]
    np.testing.assert_array_equal(sw, w[rows])


def test_retry_without_weights():
    # Weights that matter: the retry warns that they were dropped.
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        est = ResampleAugmentedRegressor(NoWeights(), factor=2.0, random_state=0).fit(
            Xr, yr, sample_weight=np.arange(40.0))
    (call,) = est.estimator_.calls_
    assert len(call.X) == 80 and call.sample_weight is None
    # All-ones weights (consume mode) lose nothing: silent retry.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = ResampleAugmentedRegressor(NoWeights(), factor=2.0, random_state=0,
                                         sample_weight_mode="consume").fit(Xr, yr)
    (_, _, sw, _), = est.estimator_.calls_
    assert sw is None


def test_failed_fit_keeps_earlier_state():
    est = ResampleAugmentedRegressor(LinearRegression(), factor=1.0).fit(Xr, yr)
    inner = est.estimator_
    est.factor = 0
    with pytest.raises(ValueError, match="'factor' parameter"):
        est.fit(Xr[:, :2], yr)
    assert est.estimator_ is inner and est.n_features_in_ == 2


def test_predict():
    est = ResampleAugmentedRegressor(LinearRegression(), random_state=0).fit(Xr, yr)
    np.testing.assert_allclose(est.predict(Xr), est.estimator_.predict(Xr))
    with pytest.raises(ValueError, match="^X has 4 features, but this estimator was fitted with 3 features$"):
        est.predict(np.c_[Xr, Xr[:, 0]])
    with pytest.raises(NotFittedError):
        ResampleAugmentedRegressor(LinearRegression()).predict(Xr)
    assert ResampleAugmentedClassifier(LogisticRegression(), random_state=0).fit(Xc, yc).score(Xc, yc) > 0.8


def test_model_selection_in_parallel():
    grid = GridSearchCV(ResampleAugmentedRegressor(LinearRegression(), random_state=0),
                        {"factor": [0.5, 2.0], "shuffle": [True, False]}, cv=3, n_jobs=2).fit(Xr, yr)
    assert grid.best_params_["factor"] in (0.5, 2.0)
    scores = cross_val_score(ResampleAugmentedClassifier(LogisticRegression(), random_state=0), Xc, yc,
                             cv=3, n_jobs=2)
    assert scores.shape == (3,) and scores.min() > 0.5


@pytest.mark.parametrize("kind, at", [("rewritten past the end", 0), ("bool", 0), ("inputs changed", 2)])
@pytest.mark.parametrize("cls, y", [(ResampleAugmentedRegressor, yr), (ResampleAugmentedClassifier, yc)])
def test_fit_under_an_odd_generator_fits_the_formulations_set(cls, y, kind, at, same_as_formulation):
    """A generator subclass gets the plain steps inside fit too: the clone is fitted on what the formulation
    gives under the same generator (the row draw, its own randint, then the permutation #2)."""

    def inputs():
        return Xr.copy(), y.astype(float), np.linspace(1.0, 2.0, len(y))

    def rng(*arrays):
        return OddRandomState(5, kind, at, len(Xr), arrays)

    def ours():
        X, y_, w = inputs()
        est = cls(Recorder(), factor=2.0, random_state=rng(X, y_, w), store_augmented=True)
        (X_fit, y_fit, sw_fit, _), = est.fit(X, y_, sample_weight=w).estimator_.calls_
        assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
        return X_fit, y_fit, sw_fit

    def want():
        X, y_, w = inputs()
        return reference_resample_augment(X, y_, factor=2.0, sample_weight=w, random_state=rng(X, y_, w))

    same_as_formulation(ours, want)
