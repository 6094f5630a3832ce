import inspect
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.utils._param_validation import StrOptions

from fit_data import Xc, Xr, yc, yr
from inner_estimators import NoWeights, Recorder

from dorv.augmentation import (HistogramAugmentedClassifier, HistogramAugmentedRegressor,
                               UnwrapMetaEstimatorMixin, histogram_augment)
from dorv.augmentation import _histogram_augmentation as ha

CLASSES = [HistogramAugmentedRegressor, HistogramAugmentedClassifier]
PARAMS = ["estimator", "n_bins", "random_state", "factor", "shuffle", "smoothing_coeff", "target", "x_bins",
          "y_bins", "agg", "sample_weight_mode", "store_augmented"]
SIGNATURE = ("(estimator, n_bins='auto', random_state=None, factor=10.0, shuffle=True, smoothing_coeff=1.0, "
             "target='y', x_bins=None, y_bins=None, agg='geometric', sample_weight_mode='passthrough', "
             "store_augmented=False)")


def decorator_constraints():
    (c,) = [cell.cell_contents for cell in histogram_augment.__closure__ if isinstance(cell.cell_contents, dict)]
    return c


@pytest.mark.parametrize("cls, mixin", [(HistogramAugmentedRegressor, RegressorMixin),
                                        (HistogramAugmentedClassifier, ClassifierMixin)])
def test_class_shape(cls, mixin):
    assert cls.__bases__ == (mixin, UnwrapMetaEstimatorMixin, BaseEstimator)
    assert (cls.__module__, cls.__qualname__, cls.__doc__) == (ha.__name__, cls.__name__, None)
    assert [k for k in vars(cls) if not k.startswith("__") or k == "__init__"][:4] == [
        "_parameter_constraints", "__init__", "fit", "predict"]
    assert str(inspect.signature(cls)) == SIGNATURE
    assert str(inspect.signature(cls.fit)) == "(self, X, y, sample_weight=None)"
    assert str(inspect.signature(cls.predict)) == "(self, X)"
    assert cls.__init__.__annotations__ == cls.fit.__annotations__ == cls.predict.__annotations__ == {}
    c = cls._parameter_constraints
    assert list(c) == PARAMS
    assert c["estimator"] == [BaseEstimator] and c["store_augmented"] == ["boolean"]
    (options,) = c["sample_weight_mode"]
    assert isinstance(options, StrOptions) and options.options == {"passthrough", "generate"}
    shared = decorator_constraints()
    for key in PARAMS[1:10]:
        assert [str(x) for x in c[key]] == [str(x) for x in shared[key]], key
        assert [type(x) for x in c[key]] == [type(x) for x in shared[key]], key


def test_each_class_has_its_own_constraints():
    a, b = HistogramAugmentedRegressor._parameter_constraints, HistogramAugmentedClassifier._parameter_constraints
    assert a is not b and list(a) == list(b)


@pytest.mark.parametrize("cls", CLASSES)
def test_params_clone_repr(cls, python_twin):
    est = cls(LinearRegression(), 5, 3, 2.0, False, 0.5, "xy", None, [0, 1], "max", "generate", True)
    expected = dict(zip(PARAMS, [est.estimator, 5, 3, 2.0, False, 0.5, "xy", None, [0, 1], "max", "generate", True]))
    assert est.get_params(deep=False) == expected
    assert "estimator__fit_intercept" in est.get_params()
    twin = clone(est)
    assert twin is not est and twin.get_params(deep=False)["y_bins"] == [0, 1]
    assert repr(est) == repr(python_twin(cls.__name__, SIGNATURE)(**expected))
    cls(LinearRegression(), factor=0, sample_weight_mode="consume", target=1)  # the constructor accepts anything


@pytest.mark.parametrize("cls, X, y", [(HistogramAugmentedRegressor, Xr, yr),
                                       (HistogramAugmentedClassifier, Xc, yc)], ids=["regressor", "classifier"])
@pytest.mark.parametrize("kw", [dict(factor=2.0), dict(factor=0.5, target="xy", agg="mean", n_bins=4),
                                dict(factor=3.0, x_bins=3, y_bins=[0, 1, 2], target="XY", smoothing_coeff=0.25),
                                dict(factor=1.0)], ids=["grow", "shrink", "bins", "same-size"])
def test_fit_replays_histogram_augment(cls, X, y, kw):
    est = cls(Recorder(), random_state=4, store_augmented=True, **kw).fit(X, y)
    X_aug, y_aug, sw = histogram_augment(X, y, random_state=4, **kw)
    ((X_fit, y_fit, sw_fit, extra),) = est.estimator_.calls_
    np.testing.assert_array_equal(X_fit, X_aug)
    np.testing.assert_array_equal(y_fit, y_aug)
    assert sw_fit is None and sw is None and extra == {}
    assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
    assert est.n_features_in_ == 3 and not hasattr(est.estimator, "calls_")
    assert hasattr(est, "n_outputs_") == (cls is HistogramAugmentedRegressor)


def test_fit_hands_every_parameter_by_keyword(monkeypatch):
    seen = []

    def spy(*args, **kwargs):
        seen.append((args, kwargs))
        return args[0], args[1], None

    monkeypatch.setattr(ha, "histogram_augment", spy)
    est = HistogramAugmentedClassifier(Recorder(), 7, 1, 2.0, False, 0.5, "x", 3, 4, "max", "Generate")
    est.fit(Xc, yc, sample_weight=[1.0] * 40)
    ((args, kwargs),) = seen
    assert len(args) == 2 and args[0].dtype == np.float64
    assert list(kwargs) == ["n_bins", "random_state", "factor", "shuffle", "smoothing_coeff", "target", "x_bins",
                            "y_bins", "agg", "sample_weight", "sample_weight_mode"]
    assert [kwargs[k] for k in PARAMS[1:10]] == [7, 1, 2.0, False, 0.5, "x", 3, 4, "max"]
    assert kwargs["sample_weight"] == [1.0] * 40 and kwargs["sample_weight_mode"] == "Generate"


def test_outputs_and_store_flag():
    est = HistogramAugmentedRegressor(LinearRegression(), factor=1.0).fit(Xr, np.c_[yr, yr, yr])
    assert est.n_outputs_ == 3 and not hasattr(est, "augmented_X_")
    assert HistogramAugmentedRegressor(LinearRegression(), factor=2.0).fit(Xr, yr.reshape(-1, 1)).n_outputs_ == 1
    est = HistogramAugmentedRegressor(LinearRegression(), factor=2.0, store_augmented=True).fit(Xr, yr)
    stored = est.augmented_X_
    est.set_params(store_augmented=False).fit(Xr[:20], yr[:20])
    assert est.augmented_X_ is stored and est.n_outputs_ == 1
    clf = HistogramAugmentedClassifier(LogisticRegression(), factor=1.0).fit(Xc, yc)
    assert not hasattr(clf, "n_outputs_")
    with pytest.raises(ValueError):
        HistogramAugmentedClassifier(LogisticRegression()).fit(Xc, np.c_[yc, yc])


def test_weights_of_the_regressor_are_checked_by_scikit_learn():
    est = HistogramAugmentedRegressor(Recorder(), factor=1.0, shuffle=False)
    est.fit(Xr, yr, sample_weight=2.5)
    ((_, _, sw, _),) = est.estimator_.calls_
    np.testing.assert_array_equal(sw, np.full(40, 2.5))
    est = HistogramAugmentedRegressor(Recorder(), factor=1.0, shuffle=False)
    with pytest.raises(ValueError, match="sample_weight.shape == "):
        est.fit(Xr, yr, sample_weight=np.ones(3))
    assert not hasattr(est, "n_features_in_")


def test_weights_of_the_classifier_go_to_histogram_augment_unchanged():
    est = HistogramAugmentedClassifier(Recorder(), factor=1.0, shuffle=False)
    weights = np.arange(40.0)
    est.fit(Xc, yc, sample_weight=weights)
    ((_, _, sw, _),) = est.estimator_.calls_
    assert sw is weights
    with pytest.raises(ValueError, match=r"^sample_weight should have shape \(40,\), got \(\)$"):
        est.fit(Xc, yc, sample_weight=2.5)
    assert est.n_features_in_ == 3


@pytest.mark.parametrize("cls, X, y", [(HistogramAugmentedRegressor, Xr, yr),
                                       (HistogramAugmentedClassifier, Xc, yc)], ids=["regressor", "classifier"])
def test_modes(cls, X, y):
    est = cls(Recorder(), factor=2.0, sample_weight_mode="GENERATE", target="x").fit(X, y)
    ((X_fit, _, sw, _),) = est.estimator_.calls_
    np.testing.assert_array_equal(X_fit, X)
    assert sw.shape == (40,) and np.isclose(sw.sum(), 80.0)
    with pytest.raises(ValueError, match="^histogram_augment does not support sample_weight_mode='consume'$"):
        cls(Recorder(), sample_weight_mode="consume").fit(X, y)
    assert not hasattr(cls(Recorder()), "estimator_")


def test_retry_without_weights():
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        est = HistogramAugmentedRegressor(NoWeights(), factor=2.0, sample_weight_mode="generate").fit(Xr, yr)
    (call,) = est.estimator_.calls_
    assert len(call.X) == 40 and call.sample_weight is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = HistogramAugmentedRegressor(NoWeights(), factor=2.0, random_state=0).fit(
            Xr, yr, sample_weight=np.ones(40))
    (call,) = est.estimator_.calls_
    assert len(call.X) == 80 and call.sample_weight is None


def test_failed_augmentation_keeps_earlier_state():
    est = HistogramAugmentedRegressor(LinearRegression(), factor=2.0).fit(Xr, yr)
    inner = est.estimator_
    est.set_params(target="z")
    with pytest.raises(ValueError, match="target must be one of"):
        est.fit(Xr[:, :2], np.c_[yr, yr])
    assert est.estimator_ is inner and (est.n_features_in_, est.n_outputs_) == (2, 2)
    fresh = HistogramAugmentedRegressor(LinearRegression(), agg="bad", factor=2.0)
    with pytest.raises(ValueError, match="Unsupported agg"):
        fresh.fit(Xr, yr)
    with pytest.raises(AttributeError):
        fresh.predict(Xr)


def test_predict_and_unwrap():
    est = HistogramAugmentedRegressor(LinearRegression(), random_state=0, factor=2.0).fit(Xr, yr)
    np.testing.assert_allclose(est.predict(Xr), est.estimator_.predict(Xr))
    assert est.unwrap() is est.estimator_
    with pytest.raises(ValueError, match="^X has 4 features, but this estimator was fitted with 3 features$"):
        est.predict(np.c_[Xr, Xr[:, 0]])
    with pytest.raises(ValueError, match="Expected 2D array"):
        est.predict(Xr[:, 0])
    with pytest.raises(NotFittedError):
        HistogramAugmentedRegressor(LinearRegression()).predict("not even an array")
    clf = HistogramAugmentedClassifier(LogisticRegression(), random_state=0, factor=2.0).fit(Xc, yc)
    assert clf.score(Xc, yc) > 0.8


def test_model_selection_in_parallel():
    grid = GridSearchCV(HistogramAugmentedRegressor(LinearRegression(), random_state=0),
                        {"factor": [0.5, 2.0], "target": ["y", "xy"]}, cv=3, n_jobs=2).fit(Xr, yr)
    assert grid.best_params_["factor"] in (0.5, 2.0)
    scores = cross_val_score(HistogramAugmentedClassifier(LogisticRegression(), random_state=0, factor=2.0), Xc, yc,
                             cv=3, n_jobs=2)
    assert scores.shape == (3,) and scores.min() > 0.5
