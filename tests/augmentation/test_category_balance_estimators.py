import inspect
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.tree import DecisionTreeRegressor

from inner_estimators import ClassRecorder, NoFitParams, NoWeights, Recorder
from odd_generators import assert_same_runs, run_odd
from reference.category_balance import category_balance_augment as reference_category_balance_augment

from dorv.augmentation import (CategoryBalanceAugmentedClassifier, CategoryBalanceAugmentedRegressor,
                               UnwrapMetaEstimatorMixin, category_balance_augment)

REG, CLF = CategoryBalanceAugmentedRegressor, CategoryBalanceAugmentedClassifier
CLASSES = [REG, CLF]


def frame():
    """Four columns, the grouping column "g" third: groups of 4, 2 and 1 rows."""
    g = ["a", "a", "b", "a", "c", "b", "a"]
    return pd.DataFrame({"x0": np.arange(7.0), "x1": np.arange(7.0) ** 2, "g": g, "x3": -np.arange(7.0)})


def numeric():
    X = np.c_[np.arange(7.0), [0, 0, 1, 0, 2, 1, 0], np.arange(7.0) * 3, np.ones(7)]
    return X, np.arange(7.0)

SIGNATURE = ("(estimator, *, columns, balance_strength: 'float' = 1.0, sample_weight_mode: 'str' = 'passthrough', "
             "shuffle: 'bool' = True, random_state=None, store_augmented: 'bool' = False)")


@pytest.mark.parametrize("cls, mixin", [(REG, RegressorMixin), (CLF, ClassifierMixin)])
def test_class_shape(cls, mixin):
    assert cls.__bases__ == (mixin, UnwrapMetaEstimatorMixin, BaseEstimator)
    assert cls.__module__ == "dorv.augmentation._category_balance_augmentation"
    assert cls.__qualname__ == cls.__name__ and cls.__doc__ is None
    assert [k for k in vars(cls) if not k.startswith("__") or k == "__init__"][:3] == ["__init__", "fit", "predict"]
    assert "_parameter_constraints" not in vars(cls)
    assert str(inspect.signature(cls)) == SIGNATURE
    assert str(inspect.signature(cls.fit)) == "(self, X, y, sample_weight=None, **fit_params)"
    assert str(inspect.signature(cls.predict)) == "(self, X)"
    assert cls.fit.__annotations__ == {} and cls.predict.__annotations__ == {}
    assert cls.fit.__qualname__ == f"{cls.__name__}.fit"
    with pytest.raises(TypeError, match="columns"):
        cls(LinearRegression())
    with pytest.raises(TypeError):
        cls(LinearRegression(), "g")


@pytest.mark.parametrize("cls", CLASSES)
def test_params_clone_repr(cls, python_twin):
    est = cls(LinearRegression(), columns=["g"], balance_strength=0.5, random_state=5)
    assert est.get_params(deep=False) == {
        "estimator": est.estimator, "columns": ["g"], "balance_strength": 0.5,
        "sample_weight_mode": "passthrough", "shuffle": True, "random_state": 5, "store_augmented": False}
    twin = clone(est)
    assert twin is not est and twin.columns == ["g"] and twin.columns is not est.columns
    twin_cls = python_twin(cls.__name__, SIGNATURE)
    assert repr(est) == repr(twin_cls(LinearRegression(), columns=["g"], balance_strength=0.5, random_state=5))
    # Nothing is validated before fit.
    assert cls(None, columns=object(), balance_strength=-1).balance_strength == -1


def test_regressor_generate_strips_group_columns_in_fit_and_predict():
    X = frame()
    y = np.arange(7.0)
    est = REG(Recorder(), columns="g", sample_weight_mode="generate", store_augmented=True).fit(X, y)
    X_aug, y_aug, w = category_balance_augment(X, y, columns="g", sample_weight_mode="generate")
    (call,) = est.estimator_.calls_
    assert call.X.shape == (7, 3)
    np.testing.assert_array_equal(call.X, X_aug[:, [0, 1, 3]])
    np.testing.assert_array_equal(call.sample_weight, w)
    np.testing.assert_array_equal(w, [1, 1, 2, 1, 4, 2, 1])
    assert est.augmented_X_.shape == (7, 4) and est.augmented_y_ is call.y
    assert (est.n_features_in_, est.column_names_, est.column_indexes_) == (4, ["g"], [2])
    est.predict(X)
    np.testing.assert_array_equal(est.estimator_.predicted_, np.asarray(X)[:, [0, 1, 3]])
    # predict reads the mode when it runs.
    est.sample_weight_mode = "passthrough"
    est.predict(X)
    assert est.estimator_.predicted_ is X


def test_regressor_generate_with_every_column_grouped():
    X, y = numeric()
    with pytest.raises(ValueError, match="0 feature"):
        REG(LinearRegression(), columns=[0, 1, 2, 3], sample_weight_mode="generate").fit(X, y)


def test_classifier_generate_keeps_group_columns():
    X = frame()
    y = np.array([0, 1, 0, 1, 0, 1, 1])
    est = CLF(ClassRecorder(), columns=["g"], sample_weight_mode="generate").fit(X, y)
    (call,) = est.estimator_.calls_
    assert call.X.shape == (7, 4) and call.X.dtype == object and call.X[2, 2] == "b"
    np.testing.assert_array_equal(call.sample_weight, [1, 1, 2, 1, 4, 2, 1])
    est.predict(X)
    assert est.estimator_.predicted_ is X
    with pytest.raises(ValueError):
        CLF(ClassRecorder(), columns=0).fit(X, np.c_[y, y])


@pytest.mark.parametrize("cls", CLASSES)
def test_passthrough_frame_reaches_inner_fit(cls):
    X = frame()
    y = pd.Series([0, 1, 0, 1, 0, 1, 1])
    inner = ClassRecorder() if cls is CLF else Recorder()
    est = cls(inner, columns="g", random_state=2).fit(X, y, extra="kept")
    (call,) = est.estimator_.calls_
    X_aug, y_aug, _ = category_balance_augment(X, y, columns="g", random_state=2)
    pd.testing.assert_frame_equal(call.X, X_aug)
    pd.testing.assert_series_equal(call.y, y_aug)
    assert call.sample_weight is None and call.kw == {"extra": "kept"}
    est.predict(X)
    assert est.estimator_.predicted_ is X
    assert not hasattr(est, "augmented_X_") and not hasattr(est, "n_outputs_")
    assert not hasattr(est.estimator, "calls_")


def test_passthrough_ignores_sample_weight_and_says_so():
    X, y = numeric()
    with pytest.warns(UserWarning, match="sample_weight is ignored") as record:
        est = REG(NoFitParams(), columns=1).fit(X, y, sample_weight=-np.ones(3))
    assert record[0].filename == __file__
    (call,) = est.estimator_.calls_
    assert call.sample_weight is None


def test_generate_weights_times_sample_weight_and_bad_weights():
    X, y = numeric()
    sw = np.arange(1.0, 8.0)
    est = REG(Recorder(), columns=1, sample_weight_mode="generate").fit(X, y, sample_weight=sw)
    np.testing.assert_array_equal(est.estimator_.calls_[0].sample_weight, np.array([1, 1, 2, 1, 4, 2, 1]) * sw)
    for bad, message in [(np.ones((7, 1)), "should have shape"), (-sw, "non-negative")]:
        est = REG(Recorder(), columns=1, sample_weight_mode="generate")
        with pytest.raises(ValueError, match=message):
            est.fit(X, y, sample_weight=bad)
        assert not hasattr(est, "estimator_") and est.column_indexes_ == [1]


def test_retry_without_weights_warns():
    X, y = numeric()
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        est = REG(NoWeights(), columns=1, sample_weight_mode="generate").fit(X, y)
    assert est.estimator_.calls_[0].X.shape == (7, 3)
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        clf = CLF(NoWeights(), columns=1, sample_weight_mode="generate").fit(X, y)
    assert clf.estimator_.calls_[0].X.shape == (7, 4)
    # All-ones weights lose nothing: a silent retry.
    Xe = X[[0, 1, 2, 5]]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = REG(NoWeights(), columns=1, sample_weight_mode="generate").fit(Xe, y[:4])
    assert est.estimator_.calls_[0].sample_weight is None


def test_mode_is_normalised_once_without_validation():
    X = frame()
    y = np.arange(7.0)
    with sklearn.config_context(skip_parameter_validation=True):
        est = REG(Recorder(), columns="g", sample_weight_mode="Generate").fit(X, y)
    (call,) = est.estimator_.calls_
    assert call.X.shape == (7, 3)
    np.testing.assert_array_equal(call.sample_weight, [1, 1, 2, 1, 4, 2, 1])
    est.predict(X)
    assert est.estimator_.predicted_.shape == (7, 3)
    # With validation on, the decorator rejects the capital letter.
    with pytest.raises(ValueError, match="sample_weight_mode"):
        REG(Recorder(), columns="g", sample_weight_mode="Generate").fit(X, y)


def test_failure_order_and_fitted_state():
    X, y = numeric()
    est = REG(LinearRegression(), columns=9)
    with pytest.raises(IndexError, match="columns index out of bounds"):
        est.fit(X, y)
    assert est.n_features_in_ == 4 and not hasattr(est, "column_indexes_")
    with pytest.raises(NotFittedError):
        est.predict(X)
    est = REG(LinearRegression(), columns=1, balance_strength=0)
    with pytest.raises(ValueError, match="balance_strength"):
        est.fit(X, y)
    assert est.column_indexes_ == [1] and not hasattr(est, "estimator_")


def test_predict_does_not_check_width_and_unwrap():
    X, y = numeric()
    est = REG(Recorder(), columns=1).fit(X, y)
    assert est.n_features_in_ == 4
    est.predict(X[:, :2])
    assert est.estimator_.predicted_.shape == (7, 2)
    assert est.unwrap() is est.estimator_


def test_same_seed_same_duplicates_and_generators_continue():
    X, y = numeric()
    a = REG(Recorder(), columns=1, random_state=3, store_augmented=True).fit(X, y)
    b = clone(a).fit(X, y)
    np.testing.assert_array_equal(a.augmented_y_, b.augmented_y_)
    rng = np.random.RandomState(0)
    c = REG(Recorder(), columns=1, random_state=rng, store_augmented=True)
    first = c.fit(X, y).augmented_y_
    second = c.fit(X, y).augmented_y_
    assert len(first) == len(second) == 12 and not np.array_equal(first, second)



@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("kind", ["float", "bool", "one short", "inputs changed"])
def test_odd_generator_reaches_the_augmentation_steps(cls, kind):
    # The permutation, the last draw, is odd: fit stores (or raises) what the function's formulation gives.
    def fitted(X, y, random_state):
        est = cls(Recorder(), columns=1, random_state=random_state, store_augmented=True).fit(X, y)
        return est.augmented_X_, est.augmented_y_

    def formulation(X, y, random_state):
        return reference_category_balance_augment(X, y, columns=1, random_state=random_state)[:2]

    def run(function):
        X, y = numeric()
        return run_odd(function, dict(X=X, y=y), kind, 4, len(X), seed=4)

    ours, want = run(fitted), run(formulation)
    assert ours[2][-1][4] == "permutation"
    assert_same_runs(ours, want)


def test_pickle_and_model_selection():
    X, y = numeric()
    X = np.r_[X, X, X]
    y = np.r_[y, y, y]
    est = REG(LinearRegression(), columns=1, sample_weight_mode="generate").fit(X, y)
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_allclose(again.predict(X), est.predict(X))
    grid = GridSearchCV(REG(DecisionTreeRegressor(random_state=0), columns=1, random_state=0),
                        {"balance_strength": [0.5, 1.0]}, cv=3, n_jobs=2).fit(X, y)
    assert grid.best_params_["balance_strength"] in (0.5, 1.0)
    clf = CLF(LogisticRegression(), columns=1, random_state=0).fit(X, (y > 3).astype(int))
    assert clf.score(X, (y > 3).astype(int)) > 0.5
