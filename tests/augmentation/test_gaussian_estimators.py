import inspect
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.utils._param_validation import Interval, StrOptions

from fit_data import Xc, Xr, yc, yr
from inner_estimators import NoWeights, Recorder
from odd_generators import OddRandomState

from reference.gaussian import gaussian_augment as reference_gaussian_augment

from dorv.augmentation import (GaussianAugmentedClassifier, GaussianAugmentedRegressor,
                               UnwrapMetaEstimatorMixin, gaussian_augment)

REG_SIG = ("(estimator, factor=10.0, sample_weight_mode='passthrough', X_std=None, y_std=None, rel_std=False, "
           "shuffle=True, random_state=None, store_augmented=False)")


@pytest.mark.parametrize("cls, mixin, signature", [
    (GaussianAugmentedRegressor, RegressorMixin, REG_SIG),
    (GaussianAugmentedClassifier, ClassifierMixin, REG_SIG.replace(" y_std=None,", "")),
])
def test_class_shape(cls, mixin, signature):
    assert cls.__bases__ == (mixin, UnwrapMetaEstimatorMixin, BaseEstimator)
    assert cls.__module__ == "dorv.augmentation._gaussian_augmentation"
    assert cls.__qualname__ == cls.__name__ and cls.__doc__ is None
    assert [k for k in vars(cls) if k in ("_parameter_constraints", "__init__", "fit", "predict")] == [
        "_parameter_constraints", "__init__", "fit", "predict"]
    assert str(inspect.signature(cls)) == signature
    assert str(inspect.signature(cls.fit)) == "(self, X, y, sample_weight=None, **fit_params)"
    assert str(inspect.signature(cls.predict)) == "(self, X)"
    assert cls.__init__.__annotations__ == cls.fit.__annotations__ == {}
    c = cls._parameter_constraints
    assert list(c) == list(inspect.signature(cls).parameters)
    assert c["estimator"] == [BaseEstimator]
    (factor,) = c["factor"]
    assert isinstance(factor, Interval) and (factor.left, factor.right, factor.closed) == (0.0, None, "neither")
    (options,) = c["sample_weight_mode"]
    assert isinstance(options, StrOptions) and options.options == {"passthrough", "consume"}
    for key in ("X_std", "y_std") if cls is GaussianAugmentedRegressor else ("X_std",):
        scale, none = c[key]
        assert isinstance(scale, Interval) and (scale.left, scale.right, scale.closed) == (0.0, None, "left")
        assert none is None
    assert c["rel_std"] == c["shuffle"] == c["store_augmented"] == ["boolean"]
    assert c["random_state"] == ["random_state"]


def test_params_clone_repr(python_twin):
    est = GaussianAugmentedRegressor(LinearRegression(), 3.0, "consume", 0.1, random_state=5)
    assert est.get_params(deep=False) == {
        "estimator": est.estimator, "factor": 3.0, "sample_weight_mode": "consume", "X_std": 0.1,
        "y_std": None, "rel_std": False, "shuffle": True, "random_state": 5, "store_augmented": False}
    assert clone(est).get_params(deep=False)["X_std"] == 0.1
    twin = python_twin("GaussianAugmentedRegressor", REG_SIG)(LinearRegression(), 3.0, "consume", 0.1, random_state=5)
    assert repr(est) == repr(twin)
    # The constructor accepts anything; fit reports it.
    GaussianAugmentedClassifier(LogisticRegression(), factor=0, X_std=-1, rel_std="x")


@pytest.mark.parametrize("y", [yr, yr.reshape(-1, 1), np.c_[yr, -yr]])
def test_regressor_fit_replays_gaussian_augment(y):
    params = dict(factor=2.5, X_std=0.3, y_std=0.2, rel_std=True, random_state=4)
    est = GaussianAugmentedRegressor(Recorder(), store_augmented=True, **params).fit(Xr, y, tag="t")
    X_aug, y_aug, _ = gaussian_augment(Xr, y, **params)
    (X_fit, y_fit, sw_fit, fit_params), = est.estimator_.calls_
    np.testing.assert_array_equal(X_fit, X_aug)
    np.testing.assert_array_equal(y_fit, y_aug)
    assert sw_fit is None and fit_params == {"tag": "t"}
    assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit and y_fit.ndim == y.ndim
    assert (est.n_features_in_, est.n_outputs_) == (3, 1 if y.ndim == 1 else y.shape[1])
    assert not hasattr(est.estimator, "calls_")
    assert not hasattr(GaussianAugmentedRegressor(Recorder()).fit(Xr, y), "augmented_X_")


def test_classifier_noises_features_only():
    labels = np.array(["cat", "dog"])[yc]
    est = GaussianAugmentedClassifier(Recorder(), factor=3.0, X_std=0.5, shuffle=False, random_state=0)
    est.fit(Xc, labels)
    (X_fit, y_fit, _, _), = est.estimator_.calls_
    drawn = np.random.RandomState(0).randint(0, 40, size=80)
    np.testing.assert_array_equal(y_fit, np.r_[labels, labels[drawn]])
    assert not np.array_equal(X_fit[40:], Xc[drawn]) and np.abs(X_fit[40:] - Xc[drawn]).max() < 3
    assert not hasattr(est, "n_outputs_") and est.n_features_in_ == 3
    with pytest.raises(ValueError):
        GaussianAugmentedClassifier(Recorder()).fit(Xc, np.c_[yc, yc])


def test_weights_handed_to_inner_fit():
    w = np.arange(40.0)
    est = GaussianAugmentedRegressor(Recorder(), factor=2.0, random_state=0).fit(Xr, yr, sample_weight=w)
    (X_fit, _, sw, _), = est.estimator_.calls_
    rows = [int(np.flatnonzero((Xr == row).all(axis=1))[0]) for row in X_fit]
    np.testing.assert_array_equal(sw, w[rows])
    est = GaussianAugmentedRegressor(Recorder(), factor=2.0, random_state=0, sample_weight_mode="consume")
    (_, _, sw, _), = est.fit(Xr, yr, sample_weight=w).estimator_.calls_
    np.testing.assert_array_equal(sw, np.ones(80))


def test_retry_without_weights_keeps_fit_params():
    # Weights that matter: the retry warns that they were dropped.
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        est = GaussianAugmentedRegressor(NoWeights(), factor=2.0, random_state=0).fit(
            Xr, yr, sample_weight=np.arange(40.0), tag="kept")
    (call,) = est.estimator_.calls_
    assert len(call.X) == 80 and call.sample_weight is None and call.kw == {"tag": "kept"}
    # All-ones weights (consume mode) lose nothing: silent retry.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = GaussianAugmentedRegressor(NoWeights(), factor=2.0, random_state=0,
                                         sample_weight_mode="consume").fit(Xr, yr, tag=1)
    (_, _, sw, fit_params), = est.estimator_.calls_
    assert sw is None and fit_params == {"tag": 1}


def test_failed_fit_keeps_earlier_state():
    est = GaussianAugmentedRegressor(LinearRegression(), factor=1.0).fit(Xr, yr)
    inner = est.estimator_
    est.factor = 0
    with pytest.raises(ValueError, match="^factor must be positive, got 0$"):
        est.fit(Xr[:, :2], yr)
    assert est.estimator_ is inner and est.n_features_in_ == 2
    est.set_params(factor=2.0, y_std="wide")
    with pytest.raises(ValueError, match="could not convert string to float"):
        est.fit(Xr, yr)


def test_predict_and_unwrap():
    est = GaussianAugmentedRegressor(LinearRegression(), X_std=0.01, random_state=0).fit(Xr, yr)
    np.testing.assert_allclose(est.predict(Xr), est.estimator_.predict(Xr))
    assert est.unwrap() is est.estimator_
    with pytest.raises(ValueError, match=r"^X has 4 features, but GaussianAugmentedRegressor is expecting 3 "
                                         r"features as input\.$"):
        est.predict(np.c_[Xr, Xr[:, 0]])
    sub = type("MyClassifier", (GaussianAugmentedClassifier,), {})
    clf = sub(LogisticRegression(), X_std=0.1, random_state=0).fit(Xc, yc)
    with pytest.raises(ValueError, match="^X has 2 features, but MyClassifier is expecting 3 features"):
        clf.predict(Xc[:, :2])
    assert clf.score(Xc, yc) > 0.8
    with pytest.raises(NotFittedError):
        GaussianAugmentedClassifier(LogisticRegression()).predict(Xc)


def test_model_selection_in_parallel():
    grid = GridSearchCV(GaussianAugmentedRegressor(LinearRegression(), factor=2.0, random_state=0),
                        {"X_std": [None, 0.1], "rel_std": [False, True]}, cv=3, n_jobs=2).fit(Xr, yr)
    assert grid.best_params_["X_std"] in (None, 0.1)


@pytest.mark.parametrize("kind, at", [("rewritten past the end", 0), ("float", 0), ("inputs changed", 1)])
@pytest.mark.parametrize("cls, y", [(GaussianAugmentedRegressor, yr), (GaussianAugmentedClassifier, yc)])
def test_fit_under_an_odd_generator_fits_the_formulations_set(cls, y, kind, at, same_as_formulation):
    """A generator subclass gets the plain steps inside fit too: the clone is fitted on what the formulation
    gives under the same generator (rows drawn, then the noise draw #1, then the permutation)."""

    def inputs():
        return Xr.copy(), y.copy(), np.linspace(1.0, 2.0, len(y))

    def rng(*arrays):
        return OddRandomState(5, kind, at, len(Xr), arrays)

    def ours():
        X, y_, w = inputs()
        est = cls(Recorder(), factor=2.5, X_std=0.1, random_state=rng(X, y_, w), store_augmented=True)
        (X_fit, y_fit, sw_fit, _), = est.fit(X, y_, sample_weight=w).estimator_.calls_
        assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
        return X_fit, y_fit, sw_fit

    def want():
        X, y_, w = inputs()
        return reference_gaussian_augment(X, y_, factor=2.5, sample_weight=w, X_std=0.1, random_state=rng(X, y_, w))

    same_as_formulation(ours, want)
