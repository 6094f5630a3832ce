import inspect
import warnings

import numpy as np
import pytest
import sklearn
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.tree import DecisionTreeClassifier
from sklearn.utils._param_validation import InvalidParameterError, Interval, StrOptions

from fit_data import Xc, Xr, yc, yr
from inner_estimators import ClassRecorder, NoWeights, Recorder
from assertions import assert_identical
from odd_generators import assert_same_runs, odd_draws, run_odd
from smote_replay import class_shares, classifier_steps, regressor_steps
from reference.smote import smote_augment as reference_smote_augment

from dorv.augmentation import (SMOTEAugmentedClassifier, SMOTEAugmentedRegressor, UnwrapMetaEstimatorMixin,
                               smote_augment)



class NoPredict(BaseEstimator):
    def fit(self, X, y):
        return self

    def __str__(self):
        return "NoPredict!"


class ConfigSpy(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        self.skipped_ = sklearn.get_config()["skip_parameter_validation"]
        return self

    def predict(self, X):
        return np.zeros(len(X))


REG_SIG = ("(estimator, factor=10.0, k_neighbors=5, distance_weights=None, random_state=None, shuffle=True, "
           "algorithm='auto', n_jobs=None, extrapolation=0.0, sample_weight_mode='passthrough', "
           "store_augmented=False)")
CLF_SIG = REG_SIG.replace("factor=10.0", "factor=2.0").replace(" distance_weights=None,", "")


@pytest.mark.parametrize("cls, mixin, signature", [
    (SMOTEAugmentedRegressor, RegressorMixin, REG_SIG), (SMOTEAugmentedClassifier, ClassifierMixin, CLF_SIG)])
def test_class_shape(cls, mixin, signature):
    assert cls.__bases__ == (mixin, UnwrapMetaEstimatorMixin, BaseEstimator)
    assert cls.__module__ == "dorv.augmentation._smote_augmentation"
    assert cls.__qualname__ == cls.__name__ and cls.__doc__ is None
    assert [k for k in vars(cls) if not k.startswith("__") or k == "__init__"][:5] == [
        "_parameter_constraints", "__init__", "_validate_estimator", "fit", "predict"]
    assert str(inspect.signature(cls)) == signature
    assert str(inspect.signature(cls.fit)) == "(self, X, y, sample_weight=None)"
    assert str(inspect.signature(cls._validate_estimator)) == "(self)"
    assert str(inspect.signature(cls.predict)) == "(self, X)"
    assert cls.__init__.__annotations__ == {} and cls.fit.__qualname__ == f"{cls.__name__}.fit"
    c = cls._parameter_constraints
    assert list(c) == list(inspect.signature(cls).parameters)
    assert c["estimator"] == [object] and c["random_state"] == ["random_state"]
    assert c["shuffle"] == c["store_augmented"] == ["boolean"]
    for key, kind, left in [("factor", float, 1.0), ("k_neighbors", int, 1), ("extrapolation", float, 0.0)]:
        (interval,) = c[key]
        assert isinstance(interval, Interval) and (interval.left, interval.right, interval.closed) == (
            left, None, "left")
        assert type(interval.left) is kind
    assert c["algorithm"][0].options == {"auto", "brute", "ball_tree", "kd_tree"}
    assert c["sample_weight_mode"][0].options == {"consume", "passthrough"}
    assert all(isinstance(c[k][0], StrOptions) for k in ("algorithm", "sample_weight_mode"))
    assert c["n_jobs"][1] is None and c["n_jobs"][0].__name__ == "Integral"
    if cls is SMOTEAugmentedRegressor:
        assert c["distance_weights"] == ["array-like", None]


def test_regressor_fit_is_validated_with_nested_checks_on():
    assert inspect.isfunction(SMOTEAugmentedRegressor.fit) and hasattr(SMOTEAugmentedRegressor.fit, "__wrapped__")
    assert not hasattr(SMOTEAugmentedClassifier.fit, "__wrapped__")
    with pytest.raises(InvalidParameterError, match="'sample_weight' parameter"):
        SMOTEAugmentedRegressor(LinearRegression()).fit(Xr, yr, sample_weight="heavy")
    with pytest.raises(InvalidParameterError, match="'X' parameter"):
        SMOTEAugmentedRegressor(LinearRegression()).fit(object(), yr)
    # The wrapped estimator's own parameter checks stay on during the fit.
    est = SMOTEAugmentedRegressor(ConfigSpy(), factor=1.5, random_state=0).fit(Xr, yr)
    assert est.estimator_.skipped_ is False


def test_params_clone_repr_and_checks():
    est = SMOTEAugmentedRegressor(LinearRegression(), 3.0, 4, [1, 2, 3], 5)
    assert est.get_params(deep=False) == {
        "estimator": est.estimator, "factor": 3.0, "k_neighbors": 4, "distance_weights": [1, 2, 3],
        "random_state": 5, "shuffle": True, "algorithm": "auto", "n_jobs": None, "extrapolation": 0.0,
        "sample_weight_mode": "passthrough", "store_augmented": False}
    assert repr(est).startswith("SMOTEAugmentedRegressor(distance_weights=[1, 2, 3],")
    assert clone(est).get_params(deep=False)["distance_weights"] == [1, 2, 3]
    # Nothing is checked when constructed.
    SMOTEAugmentedClassifier(None, factor=-1, k_neighbors="x", sample_weight_mode=3)


@pytest.mark.parametrize("y", [yr, yr.reshape(-1, 1), np.c_[yr, -yr]], ids=["1-D", "column", "2 outputs"])
@pytest.mark.parametrize("shuffle", [True, False])
def test_regressor_fit_replays_smote_augment_and_its_own_shuffle(y, shuffle):
    w = np.linspace(1.0, 2.0, 40)
    est = SMOTEAugmentedRegressor(Recorder(), factor=2.5, k_neighbors=3, random_state=4, shuffle=shuffle,
                                  extrapolation=0.5, store_augmented=True).fit(Xr, y, sample_weight=w)
    rng = np.random.RandomState(4)
    X_aug, y_aug, sw_aug = smote_augment(Xr, y.reshape(-1, 1) if y.ndim == 1 else y, 2.5, 3, rng, shuffle=False,
                                         extrapolation=0.5, sample_weight=w)
    if shuffle:
        indices = np.arange(100)
        rng.shuffle(indices)
        X_aug, y_aug, sw_aug = X_aug[indices], y_aug[indices], sw_aug[indices]
    if y.ndim == 1:
        y_aug = y_aug.ravel()
    (X_fit, y_fit, sw_fit, _), = est.estimator_.calls_
    for actual, expected in [(X_fit, X_aug), (y_fit, y_aug), (sw_fit, sw_aug)]:
        assert_identical(actual, expected)
    assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
    assert (est.n_samples_, est.n_features_in_, est.n_outputs_, est.n_synthetic_) == (
        40, 3, 1 if y.ndim == 1 else y.shape[1], 60)
    assert est._y_was_1d is (y.ndim == 1)
    assert est.random_state_.randint(1 << 30) == rng.randint(1 << 30)
    assert not hasattr(est.estimator, "calls_")


def test_regressor_draw_sequence(recording_rng):
    rng = recording_rng(0)
    SMOTEAugmentedRegressor(Recorder(), factor=2.0, random_state=rng).fit(Xr, yr)
    assert [c[:2] for c in rng.summary()] == [("randint", (0, 40)), ("randint", (0, 5)), ("rand", (40,)),
                                          ("shuffle", ("array",))]
    rng = recording_rng(0)
    est = SMOTEAugmentedRegressor(Recorder(), factor=1.0, random_state=rng, sample_weight_mode="consume").fit(
        Xr, yr, sample_weight=np.arange(40.0))
    assert [c[0] for c in rng.calls] == ["shuffle"] and est.n_synthetic_ == 0
    (_, _, sw, _), = est.estimator_.calls_
    assert_identical(sw, np.ones(40))


def test_regressor_edge_cases():
    with pytest.warns(UserWarning, match="Not enough samples"):
        est = SMOTEAugmentedRegressor(Recorder(), factor=2.0).fit(Xr[:1], yr[:1])
    assert est.n_synthetic_ == 0
    est = SMOTEAugmentedRegressor(Recorder(), factor=0.5, random_state=0)
    with pytest.raises(ValueError, match=r"^factor must be >= 1.0 for SMOTE augmentation, got 0.5$"):
        est.fit(Xr, yr)
    assert hasattr(est, "random_state_") and est.n_features_in_ == 3 and not hasattr(est, "estimator_")
    with pytest.raises(AttributeError, match="estimator_"):
        est.predict(Xr)
    # Two fits sharing a generator differ; two with one seed agree.
    shared = np.random.RandomState(0)
    fits = [SMOTEAugmentedRegressor(Recorder(), factor=2.0, random_state=seed, store_augmented=True).fit(Xr, yr)
            for seed in (0, 0, shared, shared)]
    assert np.array_equal(fits[0].augmented_X_, fits[1].augmented_X_)
    assert not np.array_equal(fits[2].augmented_X_, fits[3].augmented_X_)
    # Without weights in passthrough, the inner fit gets no sample_weight keyword.
    (_, _, sw, kw), = fits[0].estimator_.calls_
    assert sw is None and kw == {}


@pytest.mark.parametrize("cls, X, y", [(SMOTEAugmentedRegressor, Xr, yr), (SMOTEAugmentedClassifier, Xc, yc)],
                         ids=["regressor", "classifier"])
def test_order_of_failures(cls, X, y):
    # check_X_y first, then the estimator, then the generator, then the factor.
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        cls(NoPredict(), random_state="seed", factor=0.5).fit(X, y[:5])
    with pytest.raises(ValueError, match="^estimator NoPredict! does not have a 'predict' method$"):
        cls(NoPredict(), random_state="seed", factor=0.5).fit(X, y)
    with pytest.raises(ValueError, match="^estimator 3 does not have a 'fit' method$"):
        cls(3).fit(X, y)
    est = cls(LinearRegression(), random_state="seed", factor=0.5)
    with pytest.raises(ValueError, match="cannot be used to seed"):
        est.fit(X, y)
    assert not hasattr(est, "n_features_in_")
    est = cls(LinearRegression(), factor=0.5)
    with pytest.raises(ValueError, match="^factor must be >= 1.0 for SMOTE augmentation"):
        est.fit(X, y)
    assert est.n_features_in_ == 3


@pytest.mark.parametrize("cls", [SMOTEAugmentedRegressor, SMOTEAugmentedClassifier])
def test_retry_without_weights_warns_only_when_weights_matter(cls):
    y = yr if cls is SMOTEAugmentedRegressor else yc
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        est = cls(NoWeights(), factor=2.0, random_state=0).fit(Xr, y, sample_weight=np.arange(40))
    (_, _, sw, _), = est.estimator_.calls_
    assert sw is None


@pytest.mark.parametrize("cls", [SMOTEAugmentedRegressor, SMOTEAugmentedClassifier])
def test_predict_and_unwrap(cls):
    y = yr if cls is SMOTEAugmentedRegressor else yc
    inner = LinearRegression() if cls is SMOTEAugmentedRegressor else LogisticRegression()
    est = cls(inner, factor=2.0, random_state=0).fit(Xr if cls is SMOTEAugmentedRegressor else Xc, y)
    X = Xr if cls is SMOTEAugmentedRegressor else Xc
    np.testing.assert_array_equal(est.predict(X), est.estimator_.predict(X))
    assert est.unwrap() is est.estimator_
    with pytest.raises(ValueError, match="^X has 4 features, but this estimator was fitted with 3 features$"):
        est.predict(np.c_[X, X[:, 0]])
    with pytest.raises(NotFittedError):
        cls(inner).predict(X)


# --- the classifier's allocation and synthesis ---------------------------------------------------------


@pytest.mark.parametrize("counts, factor, shares", [
    ([6, 4], 2.0, [6, 4]),
    ([5, 5], 1.5, [3, 2]),               # 2.5 and 2.5 round to 2: the missing row goes to the lower label
    ([13, 13, 24], 1.2, [3, 2, 5]),      # 3, 3, 5 overshoot: floors 2, 2, 4 and the largest parts .8, .6
    ([4, 15, 15, 6], 1.1, [0, 2, 1, 1]),  # 0, 2, 2, 1 overshoot; no share goes below zero
    ([1] * 10, 1.05, [1] + [0] * 9),
    ([3, 3, 3], 2.0, [3, 3, 3]),
], ids=["6-4", "5-5", "13-13-24", "4-15-15-6", "ten singles", "even"])
def test_allocation_table(counts, factor, shares):
    n = sum(counts)
    target = int(round(n * (factor - 1.0)))
    assert class_shares(counts, n, target) == shares and sum(shares) == target
    X = np.random.default_rng(0).normal(size=(n, 2))
    y = np.repeat(np.arange(len(counts)), counts)
    est = SMOTEAugmentedClassifier(ClassRecorder(), factor=factor, random_state=0, shuffle=False).fit(X, y)
    (_, y_fit, _, _), = est.estimator_.calls_
    made = [s if c > 1 else 0 for s, c in zip(shares, counts)]
    np.testing.assert_array_equal(y_fit, np.r_[y, np.repeat(np.arange(len(counts)), made)])


@pytest.mark.parametrize("kwargs", [{}, {"shuffle": False}, {"extrapolation": 1.0, "k_neighbors": 2},
                                    {"sample_weight_mode": "CONSUME"}, {"sample_weight_mode": "consume"},
                                    {"k_neighbors": 10**100}],
                         ids=["defaults", "unshuffled", "extrapolated", "CONSUME", "consume", "huge k"])
@pytest.mark.parametrize("labels", [np.array([0, 1, 2]), np.array(["bird", "cat", "dog"]),
                                    np.array([0.5, 1.5, -2.0])], ids=["int", "str", "float"])
@pytest.mark.parametrize("weighted", [False, True])
def test_classifier_replays_its_per_class_interpolation(kwargs, labels, weighted, recording_rng):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(60, 3)) * [1, 10, 100]
    y = labels[rng.choice(3, size=60, p=[0.6, 0.3, 0.1])]
    w = rng.random(60) + 0.1 if weighted else None
    rec = recording_rng(7)
    est = SMOTEAugmentedClassifier(ClassRecorder(), factor=2.7, random_state=rec, store_augmented=True,
                                   **kwargs).fit(X, y, sample_weight=w)
    ref = np.random.RandomState(7)
    expected = classifier_steps(X, y, 2.7, random_state=ref, **kwargs, sample_weight=w)
    (X_fit, y_fit, sw_fit, _), = est.estimator_.calls_
    for actual, want in zip((X_fit, y_fit, sw_fit), expected):
        assert_identical(actual, want)
    assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
    consume = kwargs.get("sample_weight_mode", "").lower() == "consume"
    assert [c[0] for c in rec.calls] == [
        "choice" if consume and weighted else "randint", "randint", "rand"] * 3 + (
        [] if kwargs.get("shuffle") is False else ["permutation"])
    assert rec.randint(1 << 30) == ref.randint(1 << 30)
    assert not hasattr(est, "n_outputs_") and not hasattr(est, "classes_") and est.n_features_in_ == 3


def test_classifier_rows_lie_on_segments_within_their_class():
    rng = np.random.default_rng(3)
    X = np.r_[rng.normal(size=(12, 2)), rng.normal(size=(2, 2)) + 20, rng.normal(size=(6, 2)) - 20]
    y = np.repeat([0, 1, 2], [12, 2, 6])
    k, e = 2, 0.4
    est = SMOTEAugmentedClassifier(ClassRecorder(), factor=6.0, k_neighbors=k, extrapolation=e, random_state=0,
                                   shuffle=False).fit(X, y)
    (X_fit, y_fit, _, _), = est.estimator_.calls_
    from sklearn.neighbors import NearestNeighbors
    for label in range(3):
        X_c = X[y == label]
        kk = min(k, len(X_c) - 1)
        neigh = NearestNeighbors(n_neighbors=kk + 1).fit(X_c).kneighbors(X_c)[1][:, 1:]
        for row in X_fit[20:][y_fit[20:] == label]:
            ok = False
            for i in range(len(X_c)):
                for j in neigh[i]:
                    d = X_c[j] - X_c[i]
                    t = np.dot(row - X_c[i], d) / np.dot(d, d)
                    ok |= bool(np.allclose(X_c[i] + t * d, row) and -e / 2 - 1e-9 <= t < 1 + e / 2 + 1e-9)
            assert ok


def rows_of(X_fit, X):
    return [int(np.flatnonzero((X == row).all(axis=1))[0]) for row in X_fit]


@pytest.mark.parametrize("mode", ["passthrough", "consume"])
@pytest.mark.parametrize("factor, X, y, shuffled", [
    (1.0, Xc, yc, True),
    (1.04, Xc[:10], yc[:10], True),                      # no growth: as at factor 1.0
    (1.05, np.arange(20.0).reshape(10, 2), np.arange(10), True),  # every class skipped
], ids=["factor 1", "no growth", "all skipped"])
def test_classifier_unchanged_size_keeps_the_callers_weights(mode, factor, X, y, shuffled, recording_rng):
    w = np.arange(1.0, len(X) + 1)
    rec = recording_rng(0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est = SMOTEAugmentedClassifier(ClassRecorder(), factor=factor, random_state=rec, sample_weight_mode=mode,
                                       store_augmented=True).fit(X, y, sample_weight=w)
    (X_fit, y_fit, sw_fit, _), = est.estimator_.calls_
    rows = rows_of(X_fit, X)
    assert sorted(rows) == list(range(len(X))) and rows != list(range(len(X)))
    np.testing.assert_array_equal(sw_fit, w[rows])
    np.testing.assert_array_equal(y_fit, y[rows])
    assert [c[0] for c in rec.calls] == ["permutation"]
    # The retry drops the weights, and says so.
    with pytest.warns(UserWarning, match="fitted without sample weights"):
        SMOTEAugmentedClassifier(NoWeights(), factor=factor, random_state=0,
                                 sample_weight_mode=mode).fit(X, y, sample_weight=w)
    est = SMOTEAugmentedClassifier(ClassRecorder(), factor=factor, shuffle=False).fit(X, y, sample_weight=list(w))
    (X_fit, _, sw_fit, _), = est.estimator_.calls_
    assert rows_of(X_fit, X) == list(range(len(X)))
    np.testing.assert_array_equal(sw_fit, w)


def test_classifier_weights_when_rows_are_made():
    w = np.arange(1.0, 41.0)
    est = SMOTEAugmentedClassifier(ClassRecorder(), random_state=0, shuffle=False).fit(Xc, yc, sample_weight=w)
    (_, _, sw_fit, _), = est.estimator_.calls_
    assert_identical(sw_fit, np.r_[w, np.ones(40)])
    est = SMOTEAugmentedClassifier(ClassRecorder(), random_state=0, sample_weight_mode="Consume").fit(
        Xc, yc, sample_weight=w)
    (_, _, sw_fit, _), = est.estimator_.calls_
    assert sw_fit is None
    # Consumed weights: rows of larger weight are drawn more often as base rows, within their class.
    heavy = np.where(np.arange(40) == np.flatnonzero(yc == 0)[0], 1000.0, 1e-9)
    heavy[yc == 1] = 1.0
    est = SMOTEAugmentedClassifier(ClassRecorder(), k_neighbors=1, random_state=0, shuffle=False,
                                   sample_weight_mode="consume").fit(Xc, yc, sample_weight=heavy)
    (X_fit, y_fit, _, _), = est.estimator_.calls_
    base = Xc[np.flatnonzero(yc == 0)[0]]
    X_c = Xc[yc == 0]
    partner = X_c[np.argsort(((X_c - base) ** 2).sum(axis=1))[1]]
    synthetic = X_fit[40:][y_fit[40:] == 0]
    t = (synthetic - base)[:, 0] / (partner - base)[0]
    np.testing.assert_allclose(base + t[:, None] * (partner - base), synthetic)


@pytest.mark.parametrize("kwargs, sw, message", [
    ({"sample_weight_mode": "consume"}, np.where(yc == 1, 0.0, 1.0), "^Sum of sample_weight must be positive$"),
    ({"sample_weight_mode": "consume"}, np.where(yc == 0, np.nan, 1.0), "^Sum of sample_weight must be positive$"),
    ({"sample_weight_mode": "consumed"}, None, r"^sample_weight_mode must be one of \{'passthrough','consume'\}$"),
    ({"sample_weight_mode": None, "factor": 1.0}, None, "^sample_weight_mode must be one of"),
    ({}, np.ones(39), r"^sample_weight should have shape \(40,\), got \(39,\)$"),
    ({"factor": 1.0, "shuffle": False}, np.ones(41), r"^sample_weight should have shape \(40,\), got \(41,\)$"),
    ({"algorithm": "nope"}, None, "algorithm"),
    ({"k_neighbors": 0.5}, None, "n_neighbors"),
], ids=["zero class", "nan class", "mode typo", "mode None", "short weights", "long weights", "algorithm",
        "k_neighbors"])
def test_classifier_errors(kwargs, sw, message):
    with pytest.raises((ValueError, TypeError), match=message):
        SMOTEAugmentedClassifier(ClassRecorder(), random_state=0, **kwargs).fit(Xc, yc, sample_weight=sw)


def test_classifier_skipped_classes_are_not_searched():
    # Every class skipped: neither the algorithm nor the weights of a skipped class are looked at.
    X, y = np.arange(20.0).reshape(10, 2), np.arange(10)
    SMOTEAugmentedClassifier(ClassRecorder(), factor=1.05, algorithm="nope", random_state=0,
                             sample_weight_mode="consume").fit(X, y, sample_weight=np.zeros(10))
    SMOTEAugmentedClassifier(ClassRecorder(), k_neighbors=0, algorithm="nope", random_state=0).fit(Xc, yc)
    # However many rows are allotted.
    est = SMOTEAugmentedClassifier(ClassRecorder(), factor=1e300, k_neighbors=0, shuffle=False).fit(Xc, yc)
    assert_identical(est.estimator_.calls_[0].X, Xc)


# The three classes of 3, 3 and 7 rows share the rows unevenly: NumPy's MemoryError shows the first share.
@pytest.mark.parametrize("factor, expected", [
    (1e300, ValueError("Maximum allowed dimension exceeded")), (2.0**63, ValueError("Maximum allowed dimension exceeded")),
    (10**100, ValueError("Maximum allowed dimension exceeded")), (1e15, None), (1e17, None), (1e18, None),
    (float("inf"), OverflowError("cannot convert float infinity to integer")),
], ids=["1e300", "2**63", "10**100", "1e15", "1e17", "1e18", "inf"])
def test_huge_factors_fail_as_the_formulation(factor, expected, same_as_formulation):
    X, y, yr13 = Xc[:13], np.repeat([0, 1, 2], [3, 3, 7]), yr[:13]
    same_as_formulation(lambda: SMOTEAugmentedClassifier(ClassRecorder(), factor=factor, random_state=0).fit(X, y),
               expected or (lambda: classifier_steps(X, y, factor=factor, random_state=0)))
    same_as_formulation(lambda: SMOTEAugmentedRegressor(Recorder(), factor=factor, random_state=0).fit(X, yr13),
               lambda: reference_smote_augment(X, yr13, factor=factor, random_state=0))


def test_classifier_structured_labels_fail_where_classes_are_grouped(same_as_formulation):
    X, y = Xc[:6], np.array([(1.0, 1), (2.0, 2)] * 3, dtype=[("a", "f8"), ("b", "i8")])
    est = SMOTEAugmentedClassifier(ClassRecorder(), random_state=0)
    same_as_formulation(lambda: est.fit(X, y), lambda: {c: 0 for c in np.unique(y)})
    assert not hasattr(est, "estimator_")
    # Without synthetic rows nothing is grouped: the labels reach the inner fit.
    for factor in (1.0, 1.04):
        est = SMOTEAugmentedClassifier(ClassRecorder(), factor=factor, shuffle=False).fit(X, y)
        assert_identical(est.estimator_.calls_[0].y, y)


def test_classifier_searches_each_class_with_three_keywords(neighbour_searches):
    y = np.repeat([0, 1, 2], [30, 3, 7])
    SMOTEAugmentedClassifier(ClassRecorder(), k_neighbors=4, algorithm="kd_tree", n_jobs=1, random_state=0).fit(
        Xc, y)
    assert neighbour_searches == [{"n_neighbors": 5, "algorithm": "kd_tree", "n_jobs": 1},
                     {"n_neighbors": 3, "algorithm": "kd_tree", "n_jobs": 1},
                     {"n_neighbors": 5, "algorithm": "kd_tree", "n_jobs": 1}]


def test_classifier_dtypes_and_labels():
    X = (Xc * 100).astype(np.int64)
    est = SMOTEAugmentedClassifier(ClassRecorder(), random_state=0, store_augmented=True).fit(X, yc.astype(np.int8))
    assert est.augmented_X_.dtype == np.float64 and est.augmented_y_.dtype == np.int8
    expected = classifier_steps(X, yc.astype(np.int8), random_state=0)
    assert_identical(est.augmented_X_, expected[0])
    with pytest.raises(ValueError):
        SMOTEAugmentedClassifier(ClassRecorder()).fit(Xc, np.c_[yc, yc])


def test_classifier_floating_point_conditions_are_numpys():
    X = np.array([[1e308], [-1e308], [1e308], [1.0], [2.0], [3.0]])
    y = np.array([0, 0, 0, 1, 1, 1])
    with pytest.warns(RuntimeWarning, match="overflow"):
        est = SMOTEAugmentedClassifier(ClassRecorder(), factor=3.0, random_state=0, store_augmented=True).fit(X, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = classifier_steps(X, y, 3.0, random_state=0)
    assert_identical(est.augmented_X_, expected[0])
    ours, ref = np.random.RandomState(1), np.random.RandomState(1)
    with np.errstate(over="raise"), pytest.raises(FloatingPointError):
        SMOTEAugmentedClassifier(ClassRecorder(), factor=3.0, random_state=ours).fit(X, y)
    ref.randint(0, 3, size=6), ref.randint(0, 2, size=6), ref.rand(6)
    assert ours.randint(1 << 30) == ref.randint(1 << 30)


def test_model_selection_and_threads(same_in_threads):
    grid = GridSearchCV(SMOTEAugmentedClassifier(DecisionTreeClassifier(random_state=0), random_state=0),
                        {"k_neighbors": [2, 5], "extrapolation": [0.0, 0.5]}, cv=3, n_jobs=2).fit(Xc, yc)
    assert grid.best_params_["k_neighbors"] in (2, 5)
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(3000, 5)), rng.choice(3, size=3000, p=[0.7, 0.2, 0.1])

    def fit():
        est = SMOTEAugmentedClassifier(ClassRecorder(), factor=4.0, random_state=3, store_augmented=True)
        return est.fit(X, y).augmented_X_

    same_in_threads([fit] * 4)


def test_classifier_falls_back_to_numpy_from_the_class_that_would_overflow():
    # Class 0 is interpolated quietly, class 1 would overflow: both end up as NumPy computes them.
    rng = np.random.default_rng(0)
    X = np.r_[rng.normal(size=(20, 2)), np.sign(rng.normal(size=(10, 2))) * 1e308, rng.normal(size=(8, 2))]
    y = np.repeat([0, 1, 2], [20, 10, 8])
    with pytest.warns(RuntimeWarning, match="overflow encountered in subtract"):
        est = SMOTEAugmentedClassifier(ClassRecorder(), factor=3.0, random_state=0, store_augmented=True).fit(X, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = classifier_steps(X, y, 3.0, random_state=0)
    assert_identical(est.augmented_X_, expected[0])
    assert_identical(est.augmented_y_, expected[1])


# --- generators whose draws are odd ---------------------------------------------------------------------------

ODD_N = 12
TREE = "kd_tree"  # searched on the calling thread: quick for these small tables


def odd_inputs():
    """Fresh arrays for each run: an odd draw may change the caller's arrays in place."""
    X = np.random.RandomState(0).rand(ODD_N, 3)
    return dict(X=X, labels=np.repeat([0, 1, 2], [6, 4, 2]), y=np.arange(ODD_N, dtype=float),
                y2=np.column_stack([np.arange(ODD_N, dtype=float), X[:, 0]]), sw=np.linspace(1.0, 2.0, ODD_N),
                sw_list=np.linspace(1.0, 2.0, ODD_N).tolist())


def fitted(cls, params):
    """What fit hands to the inner estimator, which is also what it stores."""

    def fit(X, y, sample_weight=None, random_state=None):
        inner = ClassRecorder() if cls is SMOTEAugmentedClassifier else Recorder()
        est = cls(inner, random_state=random_state, store_augmented=True, algorithm=TREE, **params)
        est.fit(X, y, sample_weight=sample_weight)
        (X_fit, y_fit, sw_fit, _), = est.estimator_.calls_
        assert est.augmented_X_ is X_fit and est.augmented_y_ is y_fit
        return X_fit, y_fit, sw_fit

    return fit


def replayed(steps, params):
    return lambda X, y, sample_weight=None, random_state=None: steps(
        X, y, random_state=random_state, sample_weight=sample_weight, algorithm=TREE, **params)


# (id, class, its formulation, estimator parameters, {fit argument: input name})
ODD_ROWS = [
    ("classifier, weights", SMOTEAugmentedClassifier, classifier_steps, dict(k_neighbors=2),
     dict(X="X", y="labels", sample_weight="sw")),
    ("classifier, consume, extrapolation, no shuffle", SMOTEAugmentedClassifier, classifier_steps,
     dict(k_neighbors=3, extrapolation=0.5, sample_weight_mode="consume", shuffle=False),
     dict(X="X", y="labels", sample_weight="sw")),
    ("classifier, listed weights", SMOTEAugmentedClassifier, classifier_steps, dict(k_neighbors=2),
     dict(X="X", y="labels", sample_weight="sw_list")),
    ("classifier, consume, listed weights", SMOTEAugmentedClassifier, classifier_steps,
     dict(k_neighbors=2, sample_weight_mode="consume"), dict(X="X", y="labels", sample_weight="sw_list")),
    ("classifier, factor 1", SMOTEAugmentedClassifier, classifier_steps, dict(factor=1.0),
     dict(X="X", y="labels", sample_weight="sw")),
    ("classifier, every class skipped", SMOTEAugmentedClassifier, classifier_steps, dict(k_neighbors=0),
     dict(X="X", y="labels", sample_weight="sw")),
    ("regressor, weights", SMOTEAugmentedRegressor, regressor_steps, dict(factor=2.5, k_neighbors=3),
     dict(X="X", y="y", sample_weight="sw")),
    ("regressor, consume, two outputs, no shuffle", SMOTEAugmentedRegressor, regressor_steps,
     dict(factor=2.0, k_neighbors=3, sample_weight_mode="consume", shuffle=False),
     dict(X="X", y="y2", sample_weight="sw")),
    ("regressor, factor 1", SMOTEAugmentedRegressor, regressor_steps, dict(factor=1.0),
     dict(X="X", y="y", sample_weight="sw")),
    ("regressor, listed weights", SMOTEAugmentedRegressor, regressor_steps, dict(factor=2.0, k_neighbors=3),
     dict(X="X", y="y", sample_weight="sw_list")),
    ("regressor, consume, listed weights", SMOTEAugmentedRegressor, regressor_steps,
     dict(factor=2.0, k_neighbors=3, sample_weight_mode="consume"), dict(X="X", y="y", sample_weight="sw_list")),
]


def odd_run(function, data, kind=None, at=-1):
    inputs = odd_inputs()
    return run_odd(function, {key: inputs[name] for key, name in data.items()}, kind, at, ODD_N)


def odd_cases():
    for name, cls, steps, params, data in ODD_ROWS:
        draws = odd_run(replayed(steps, params), data)[2][-1]
        assert draws, name
        for at, method, kind in odd_draws(draws):
            yield pytest.param(cls, steps, params, data, kind, at, id=f"{name}: {method} #{at} {kind}")


@pytest.mark.parametrize("cls, steps, params, data, kind, at", list(odd_cases()))
def test_meta_estimators_follow_their_steps_under_odd_draws(cls, steps, params, data, kind, at):
    assert_same_runs(odd_run(fitted(cls, params), data, kind, at), odd_run(replayed(steps, params), data, kind, at))
