"""Subclasses that override a method the classes route a step through, and values with array behaviour of their
own: the override takes effect as in the plain formulation, also where the class's own methods take a fast path."""
import numpy as np
import pytest
from outcomes import outcome
from reference import logarithm_scaler as ref_scaler
from reference import voting as ref_voting
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression
from sklearn.neural_network import MLPRegressor

from dorv.augmentation import ResampleAugmentedRegressor, SMOTEAugmentedRegressor
from dorv.ensemble import VotingRegressor
from dorv.neural_network import LinearScalingMLPRegressor
from dorv.preprocessing import LogarithmScaler


def assert_same(got, want):
    if isinstance(want, np.ndarray):
        assert type(got) is type(want)
        np.testing.assert_array_equal(got, want, strict=True)
    elif isinstance(want, (tuple, list)):
        assert type(got) is type(want) and len(got) == len(want)
        for a, b in zip(got, want):
            assert_same(a, b)
    else:
        assert type(got) is type(want) and got == want


# --- values with array behaviour of their own


class DuckWeights:
    """Array-like weights that answer NumPy's functions themselves."""

    def __init__(self, values):
        self.values = np.asarray(values, dtype=float)

    def __array__(self, dtype=None, copy=None):
        return self.values

    def __len__(self):
        return len(self.values)

    def __array_function__(self, func, types, args, kwargs):
        return ("answered by the weights", func.__name__)


class TaggedArray(np.ndarray):
    """An ndarray subclass whose NumPy functions also count their calls."""

    calls = []

    def __array_function__(self, func, types, args, kwargs):
        TaggedArray.calls.append(func.__name__)
        return super().__array_function__(func, types, args, kwargs)


class ArrayList(list):
    """A list whose array form is not its items."""

    def __array__(self, dtype=None, copy=None):
        return np.array([3.0, 1.0, 2.0])


class ShiftedBound(float):
    """A float bound whose ufuncs (np.clip's) add one to their result."""

    def __array_ufunc__(self, ufunc, method, *inputs, **kwargs):
        plain = [float(x) if isinstance(x, ShiftedBound) else x for x in inputs]
        return getattr(ufunc, method)(*plain, **kwargs) + 1.0


class MethodLike:
    """Stands in for a bound method (same __func__ and __self__) but runs its own __call__."""

    def __init__(self, method):
        self.__func__, self.__self__ = method.__func__, method.__self__

    def __call__(self, Z):
        return self.__func__(self.__self__, Z) + 100.0


# --- LogarithmScaler: dorv's class and the plain formulation get the same override

SCALER_X = np.array([[0.5, 3.0, 100.0], [-2.0, 0.01, 7.0]])


def scaler_case(members=None, patch=None, params=None):
    """transform of both classes, subclassed with `members` and/or patched on the instance by patch(scaler)."""

    def run(base):
        cls = type("Sub", (base,), dict(members or {}))
        scaler = cls(**(params or {})).fit(SCALER_X)
        if patch:
            patch(scaler)
        return scaler.transform(-SCALER_X if (params or {}).get("inverted") else SCALER_X)

    return (lambda: run(LogarithmScaler)), (lambda: run(ref_scaler.LogarithmScaler))


def set_attr(name, make):
    return lambda scaler: setattr(scaler, name, make(scaler))


SCALER_CASES = {
    "_forward overridden": scaler_case(
        {"_forward": lambda self, Z: super(type(self), self)._forward(Z) * 2.0 + Z}, params={"inverted": True}),
    "_forward overridden, bound": scaler_case(
        {"_forward": lambda self, Z: super(type(self), self)._forward(Z) + Z}, params={"vmin": 0.5}),
    "_forward on the instance": scaler_case(
        patch=set_attr("_forward", lambda s: lambda Z: Z + 1.0), params={"inverted": True}),
    "_forward on the instance, method-like": scaler_case(
        patch=set_attr("_forward", lambda s: MethodLike(s._forward)), params={"vmin": 0.5}),
    "_forward of another scaler": scaler_case(
        patch=set_attr("_forward", lambda s: type(s)(mode="log")._forward), params={"inverted": True}),
    "_lower_bound overridden": scaler_case({"_lower_bound": lambda self: 2.0}),
    "_lower_bound overridden, inverted": scaler_case({"_lower_bound": lambda self: 0.25}, params={"inverted": True}),
    "_lower_bound an int": scaler_case({"_lower_bound": lambda self: 1}, params={"mode": "log"}),
    "_lower_bound a float with ufuncs": scaler_case({"_lower_bound": lambda self: ShiftedBound(0.5)}),
    "_lower_bound NaN": scaler_case({"_lower_bound": lambda self: float("nan")}, params={"inverted": True}),
    "_lower_bound on the instance": scaler_case(patch=set_attr("_lower_bound", lambda s: lambda: 5.0)),
}


@pytest.mark.parametrize("case", SCALER_CASES.values(), ids=SCALER_CASES.keys())
def test_scaler_overrides(case):
    ours, formulation = case
    got, got_warnings = outcome(ours)
    want, want_warnings = outcome(formulation)
    assert_same(got, want)
    assert got_warnings == want_warnings


# --- VotingRegressor


class Member(RegressorMixin, BaseEstimator):
    def __init__(self, value=0.0):
        self.value = value

    def fit(self, X, y):
        self.fitted_ = True
        return self

    def predict(self, X):
        return np.asarray(X, dtype=float)[:, 0] + self.value


VOTING_X = np.array([[0.0], [1.0], [2.5], [-4.0]])
MEMBER_VALUES = [0.0, 4.0, 1.5]


def voting(members=None, weights=None):
    cls = type("Sub", (VotingRegressor,), dict(members or {}))
    return cls([(f"m{k}", Member(v).fit(None, None)) for k, v in enumerate(MEMBER_VALUES)], weights=weights)


def stack():
    return ref_voting.predict_raw([Member(v) for v in MEMBER_VALUES], VOTING_X)


def weights_case(weights, return_std=True):
    """predict when _weights_not_none gives `weights()`: the formulation's statistics with those weights."""
    ours = lambda: voting({"_weights_not_none": property(lambda self: weights())}).assume_fitted().predict(
        VOTING_X, return_std=return_std)
    return ours, lambda: ref_voting.weighted_statistics(stack(), weights(), return_std=return_std)


def masked_stack(self, X):
    P = ref_voting.predict_raw(self.estimators_, X)
    return np.ma.masked_array(P, mask=P > 3.0)


def own_statistics(self, predictions, return_std=False):
    return "stats", predictions.shape, return_std


def stored_members(self):
    return ["only"], [self.estimators[1][1]]


VOTING_CASES = {
    "_weights_not_none answering NumPy": weights_case(lambda: DuckWeights([1.0, 2.0, 3.0])),
    "_weights_not_none answering NumPy, mean": weights_case(lambda: DuckWeights([1.0, 2.0, 3.0]), False),
    "_weights_not_none an ndarray subclass": weights_case(
        lambda: np.array([1.0, 2.0, 3.0]).view(TaggedArray)),
    "_weights_not_none a list with its own array form": weights_case(lambda: ArrayList([1.0, 2.0])),
    "_weights_not_none a list": weights_case(lambda: [3, 1, 2]),
    "_weights_not_none a tuple": weights_case(lambda: (0.5, 0.25, 0.25)),
    "_compute_weighted_statistics overridden": (
        lambda: voting({"_compute_weighted_statistics": own_statistics}).assume_fitted().predict(
            VOTING_X, return_std=1),
        lambda: ("stats", (4, 3), 1)),
    "predict_raw a masked array": (
        lambda: voting({"predict_raw": masked_stack}).assume_fitted().predict(VOTING_X, return_std=True),
        lambda: ref_voting.weighted_statistics(np.ma.masked_array(stack(), mask=stack() > 3.0), None, True)),
    "predict_raw a masked array, weighted": (
        lambda: voting({"predict_raw": masked_stack}, weights=[1.0, 2.0, 1.0]).assume_fitted().predict(VOTING_X),
        lambda: ref_voting.weighted_statistics(np.ma.masked_array(stack(), mask=stack() > 3.0), [1.0, 2.0, 1.0])),
    "_validate_estimators overridden": (
        lambda: [m.value for m in voting({"_validate_estimators": stored_members}).assume_fitted().estimators_],
        lambda: [4.0]),
    "assume_fitted overridden": (
        lambda: voting({"assume_fitted": lambda self: ("adopted", len(self.estimators))}).add_models(
            [("extra", Member().fit(None, None))]),
        lambda: ("adopted", 4)),
}


@pytest.mark.parametrize("case", VOTING_CASES.values(), ids=VOTING_CASES.keys())
def test_voting_overrides(case):
    ours, formulation = case
    TaggedArray.calls = []
    got, got_warnings = outcome(ours)
    ours_calls, TaggedArray.calls = TaggedArray.calls, []
    want, want_warnings = outcome(formulation)
    assert_same(got, want)
    assert got_warnings == want_warnings
    assert ours_calls == TaggedArray.calls


# --- perceptrons and augmentation meta-estimators: the methods their fit and unwrap call

FIT_X = np.arange(24.0).reshape(12, 2)
FIT_Y = FIT_X[:, 0] - FIT_X[:, 1] ** 2


class TwoTargets:
    """_validate_input that hands two target columns on."""

    def _validate_input(self, X, y, incremental, reset):
        self.validated_with_ = (incremental, reset)
        X, y = super()._validate_input(X, y, incremental=incremental, reset=reset)
        return X, np.column_stack([y, -y])


class RecordingBaseFit(MLPRegressor):
    """The base class's fit as the perceptron's fit reaches it through super()."""

    def fit(self, X, y, *args, **kwargs):
        self.base_fit_with_ = (X.shape, y.shape, args, kwargs, self.hidden_layer_sizes)
        return "base fit"


def mlp(before=(), after=()):
    cls = type("Sub", before + (LinearScalingMLPRegressor,) + after, {})
    return cls(3, 10, 1.0, max_iter=5, random_state=0)


def widths(sizes):
    return [int(w) for w in sizes]


def fitted(est):
    return est.fit(FIT_X, FIT_Y)


class RefusingCheck:
    def _validate_estimator(self):
        raise ValueError("refused by the subclass")


class Inner(LinearRegression):
    def fit(self, X, y, sample_weight=None):
        self.fit_shapes_ = (X.shape, y.shape, sample_weight is None)
        return super().fit(X, y)

    def predict(self, X):
        return np.full(len(X), 7.0)


class NotUnwrappable:
    _unwrappable = False


class OwnUnwrap(Inner):
    _unwrappable = True

    def unwrap(self, deep=True):
        return ("unwrapped by the inner estimator", deep)


def meta(cls, *bases, estimator=None, **params):
    sub = type("Sub", bases + (cls,), {})
    return sub(estimator if estimator is not None else Inner(), factor=2.0, random_state=0, **params)


FIT_CASES = {
    "_validate_input overridden": (
        lambda: (lambda m: (m.validated_with_, widths(m.hidden_layer_sizes_)))(fitted(mlp(before=(TwoTargets,)))),
        ((False, True), [10, 6, 2])),
    "base fit through super()": (
        lambda: (lambda m: (m.fit(FIT_X, FIT_Y, 1, extra=2), m.base_fit_with_[:4],
                            widths(m.base_fit_with_[4])))(mlp(after=(RecordingBaseFit,))),
        ("base fit", ((12, 2), (12,), (1,), {"extra": 2}), [10, 6, 1])),
    "_validate_estimator overridden": (
        lambda: fitted(meta(SMOTEAugmentedRegressor, RefusingCheck)),
        (ValueError, "refused by the subclass")),
    "inner fit and predict overridden": (
        lambda: (lambda m: (m.estimator_.fit_shapes_, m.predict(FIT_X[:3]).tolist()))(
            fitted(meta(ResampleAugmentedRegressor))),
        (((24, 2), (24,), True), [7.0, 7.0, 7.0])),
    "_unwrappable overridden": (
        lambda: fitted(meta(ResampleAugmentedRegressor, NotUnwrappable)).unwrap(),
        (ValueError, "Sub is not unwrappable")),
    "inner unwrap overridden": (
        lambda: fitted(meta(ResampleAugmentedRegressor, estimator=OwnUnwrap())).unwrap(),
        ("unwrapped by the inner estimator", True)),
}


@pytest.mark.parametrize("case", FIT_CASES.values(), ids=FIT_CASES.keys())
def test_fit_overrides(case):
    ours, want = case
    got, _ = outcome(ours)
    assert_same(got, want)
