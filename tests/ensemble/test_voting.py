import inspect
import pickle
import sys
from functools import partial

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import clone
from sklearn.datasets import make_regression
from sklearn.ensemble import VotingRegressor as SkVotingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import BayesianRidge, LinearRegression, Ridge
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor
from sklearn.utils._param_validation import InvalidParameterError
from sklearn.utils.estimator_checks import _NotAnArray

import voting_twin
from voting_members import Constant, Interrupting, NoPredict, fitted_constant

from dorv.ensemble import MixtureOfExpertsRegressor, VotingRegressor
from dorv.ensemble import _voting

X, y = make_regression(n_samples=60, n_features=4, noise=5.0, random_state=0)
METHODS = ["__init__", "fit", "assume_fitted", "add_models", "_compute_weighted_statistics", "predict_raw",
           "predict"]


def members():
    return [("lr", LinearRegression()), ("ridge", Ridge(alpha=3.0)), ("tree", DecisionTreeRegressor(random_state=0))]


def fitted_members():
    return [(name, est.fit(X, y)) for name, est in members()]


def outcome(f):
    try:
        return f()
    except BaseException as e:  # noqa: B902 - compared below
        return e


def chain(e):
    """The exception and its implicit contexts: (type, message, has cause, suppresses context)."""
    out = []
    while e is not None:
        out.append((type(e), str(e), e.__cause__ is not None, e.__suppress_context__))
        e = e.__context__
    return out


def same_outcome(make, act):
    """`act(est)` gives the same result or the same exception chain on dorv's class and on its Python twin."""
    ours = outcome(lambda: act(make(VotingRegressor)))
    theirs = outcome(lambda: act(make(voting_twin.VotingRegressor)))
    if isinstance(theirs, BaseException):
        assert chain(ours) == chain(theirs)
    else:
        assert not isinstance(ours, BaseException), ours
    return ours


# The class and its module


def test_module_namespace():
    names = [n for n in vars(_voting) if not n.startswith("__")]
    assert names == ["Real", "Callable", "List", "Optional", "Tuple", "Union", "np", "is_regressor",
                     "_BaseVotingRegressor", "validate_params", "check_is_fitted", "VotingRegressor"]
    assert _voting._BaseVotingRegressor is SkVotingRegressor and _voting.np is np
    assert not hasattr(_voting, "__all__") and "annotations" not in vars(_voting)


def test_class_shape():
    twin = voting_twin.VotingRegressor
    assert VotingRegressor.__bases__ == (SkVotingRegressor,) and type(VotingRegressor) is type(SkVotingRegressor)
    assert VotingRegressor.__module__ == "dorv.ensemble._voting"
    assert VotingRegressor.__qualname__ == VotingRegressor.__name__ == "VotingRegressor"
    assert VotingRegressor.__doc__ is None
    assert [k for k in vars(VotingRegressor) if k in METHODS] == METHODS
    assert list(vars(VotingRegressor)) == list(vars(twin))
    for name in METHODS:
        ours, theirs = getattr(VotingRegressor, name), getattr(twin, name)
        assert inspect.signature(ours) == inspect.signature(theirs), name
        assert ours.__annotations__ == theirs.__annotations__, name
        assert ours.__qualname__ == f"VotingRegressor.{name}" and ours.__doc__ is None
    assert VotingRegressor.assume_fitted.__annotations__["return"] == "VotingRegressor"
    assert VotingRegressor.predict.__annotations__["return_std"] is bool
    assert str(inspect.signature(VotingRegressor)) == str(inspect.signature(twin))
    assert VotingRegressor.__init__.__wrapped__.__qualname__ == "VotingRegressor.__init__"
    assert sorted(VotingRegressor._get_param_names()) == ["estimators", "n_jobs", "verbose", "weights"]


def test_metadata_requests_like_a_python_subclass():
    twin = voting_twin.VotingRegressor
    requests = [n for n in vars(twin) if n.startswith("set_") and n.endswith("_request")]
    assert requests and [n for n in vars(VotingRegressor) if n.endswith("_request")] == requests
    for name in requests:
        ours, theirs = (inspect.signature(getattr(cls, name)).parameters for cls in (VotingRegressor, twin))
        assert list(ours) == list(theirs)


# The constructor


def test_parameters_are_stored_unchanged():
    estimators, weights = members(), np.array([1.0, 2.0, 3.0])
    v = VotingRegressor(estimators, weights=weights, n_jobs=2, verbose=True)
    assert v.estimators is estimators and v.weights is weights and v.n_jobs == 2 and v.verbose is True
    assert v.get_params(deep=False) == {"estimators": estimators, "weights": weights, "n_jobs": 2, "verbose": True}
    assert not [k for k in vars(v) if k.endswith("_")]


@pytest.mark.parametrize("args, kwargs", [
    ((("a", Ridge()),), {}),
    (([],), {"weights": "heavy"}),
    (([],), {"weights": 3}),
    (([],), {"n_jobs": 2.0}),
    (([],), {"n_jobs": np.int64(2)}),
    (([],), {"verbose": 1}),
    (([],), {"verbose": "yes"}),
    ((), {}),
    (([], [1.0]), {}),
    (([],), {"voting": "soft"}),
], ids=["tuple-estimators", "string-weights", "scalar-weights", "float-n_jobs", "numpy-n_jobs", "int-verbose",
        "string-verbose", "missing-estimators", "positional-weights", "unknown-keyword"])
def test_constructor_checks_like_validate_params(args, kwargs):
    e = same_outcome(lambda cls: cls, lambda cls: cls(*args, **kwargs))
    assert isinstance(e, (InvalidParameterError, TypeError))
    if isinstance(e, InvalidParameterError):
        assert "VotingRegressor.__init__" in str(e)


@pytest.mark.parametrize("kwargs", [{}, {"weights": [1, 2.5]}, {"weights": np.ones(2)}, {"n_jobs": -1},
                                    {"n_jobs": True}, {"verbose": np.bool_(True)}],
                         ids=["defaults", "weights list", "weights array", "n_jobs -1", "n_jobs True",
                              "numpy bool verbose"])
def test_constructor_accepts(kwargs):
    v = VotingRegressor([("a", Ridge()), ("b", Ridge())], **kwargs)
    for key, value in kwargs.items():
        assert getattr(v, key) is value


def test_nested_validation_stays_on(monkeypatch):
    seen = []
    base_init = SkVotingRegressor.__init__

    def recording_init(self, *args, **kwargs):
        seen.append(sklearn.get_config()["skip_parameter_validation"])
        base_init(self, *args, **kwargs)

    monkeypatch.setattr(SkVotingRegressor, "__init__", recording_init)
    for cls in (VotingRegressor, voting_twin.VotingRegressor):
        clone(cls([("a", Ridge())]))
    assert seen == [False] * 4


# fit


def test_fit_matches_scikit_learn():
    w = np.linspace(0.5, 2.0, len(y))
    for kwargs in ({}, {"weights": [1, 2, 3]}):
        ours = VotingRegressor(members(), **kwargs).fit(X, y, sample_weight=w)
        theirs = SkVotingRegressor(members(), **kwargs).fit(X, y, sample_weight=w)
        assert ours.n_outputs_ == 1
        np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-12)
        np.testing.assert_allclose(ours.transform(X), theirs.transform(X), rtol=1e-12)
        assert list(ours.named_estimators_) == ["lr", "ridge", "tree"]


def test_fit_trains_clones_and_drops():
    est = [("a", Ridge()), ("gone", "drop"), ("b", LinearRegression())]
    v = VotingRegressor(est, weights=[1.0, 5.0, 3.0]).fit(X, y)
    assert len(v.estimators_) == 2 and v.estimators_[0] is not est[0][1]
    assert not hasattr(est[0][1], "coef_")
    P = np.column_stack([e.predict(X) for e in v.estimators_])
    np.testing.assert_array_equal(v.predict(X), np.average(P, axis=1, weights=[1.0, 3.0]))


@pytest.mark.filterwarnings("ignore:A column-vector y was passed")
@pytest.mark.parametrize("target, outputs", [
    (list(y), 1), (y, 1), (y.reshape(-1, 1), 1), (np.column_stack([y, y]), 2), (np.column_stack([y, y]).tolist(), 2),
    (pd.Series(y), 1), (_NotAnArray(y), 1), (_NotAnArray(np.column_stack([y, y])), 2), (None, None), (3.0, None),
], ids=["list", "1d", "one-column", "two-columns", "nested-list", "series", "no-array-function",
        "no-array-function-two-columns", "none", "scalar"])
def test_fit_records_the_outputs_first(target, outputs):
    ours = outcome(lambda: VotingRegressor(members()).fit(X, target))
    v = VotingRegressor(members())
    outcome(lambda: v.fit(X, target))
    assert getattr(v, "n_outputs_", None) == outputs  # a 0-d target sets nothing
    theirs = outcome(lambda: SkVotingRegressor(members()).fit(X, target))
    if isinstance(theirs, Exception):  # two columns or a 0-d target: the base refuses
        assert type(ours) is type(theirs) and str(ours) == str(theirs)
    else:
        np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-12)


# assume_fitted


def test_assume_fitted_adopts_without_refitting():
    est = [("a", fitted_constant(1.0)), ("b", fitted_constant(3.0))]
    v = VotingRegressor(est)
    assert v.assume_fitted() is v
    assert v.estimators_ == [est[0][1], est[1][1]] and v.estimators_ is not v.estimators
    assert all(e.fits_ == 1 for _, e in est)
    assert not hasattr(v, "n_outputs_")
    mean, std = v.predict(X[:4], return_std=True)
    assert mean.tolist() == [2.0] * 4 and std.tolist() == [1.0] * 4


def test_adopted_predictions_match_scikit_learn():
    fitted = fitted_members()
    theirs = SkVotingRegressor(members(), weights=[2, 1, 1]).fit(X, y)
    ours = VotingRegressor(fitted, weights=[2, 1, 1]).assume_fitted()
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-12)
    P = ours.predict_raw(X)
    mean, std = ours.predict(X, return_std=True)
    np.testing.assert_allclose(mean, theirs.predict(X), rtol=1e-12)
    w = np.array([2.0, 1.0, 1.0])
    np.testing.assert_allclose(std, np.sqrt(((P - mean[:, None]) ** 2) @ w / w.sum()), rtol=1e-10)


@pytest.mark.parametrize("estimators", [
    [("a", fitted_constant()), ("b", Constant())],
    [("a", fitted_constant()), ("d", "drop")],
    [("a", fitted_constant()), ("n", NoPredict())],
    [],
    [("a", fitted_constant()), ("a", fitted_constant())],
    [("a", fitted_constant()), ("x", object())],
    [("a", fitted_constant()), (3, fitted_constant())],
    [("d", "drop")],
], ids=["unfitted", "dropped", "without-predict", "empty", "duplicate-names", "not-an-estimator", "int-name",
        "all-dropped"])
def test_assume_fitted_failures(estimators):
    def act(v):
        v.estimators_ = "before"
        try:
            return v.assume_fitted()
        finally:
            assert v.estimators_ == "before"

    e = same_outcome(lambda cls: cls(list(estimators)), act)
    assert isinstance(e, ValueError) and str(e).startswith("Failed to validate estimators: ")
    assert e.__cause__ is None and e.__context__ is not None


def test_assume_fitted_messages():
    e = outcome(lambda: VotingRegressor([("a", fitted_constant()), ("b", Constant())]).assume_fitted())
    inner = e.__context__
    assert str(e) == "Failed to validate estimators: " + str(inner)
    assert str(inner) == "Estimator b is not fitted: " + str(inner.__context__)
    assert isinstance(inner.__context__, NotFittedError)
    e = outcome(lambda: VotingRegressor([("d", "drop"), ("a", fitted_constant())]).assume_fitted())
    assert str(e) == "Failed to validate estimators: Estimator d does not have a predict method"


def test_base_exceptions_pass_unwrapped():
    with pytest.raises(KeyboardInterrupt):
        VotingRegressor([("i", Interrupting())]).assume_fitted()


# add_models


def test_add_models_extends_the_callers_list():
    est = [("a", fitted_constant(1.0))]
    v = VotingRegressor(est)
    added = [("b", fitted_constant(2.0)), ("c", fitted_constant(6.0))]
    assert v.add_models(added) is v
    assert v.estimators is est and [n for n, _ in est] == ["a", "b", "c"]
    assert v.estimators_ == [e for _, e in est]
    assert v.predict(X[:2]).tolist() == [3.0, 3.0]
    v.add_models([("d", fitted_constant(3.0))])
    assert len(est) == 4 and v.predict(X[:1]).tolist() == [3.0]
    # a later fit trains whatever the list holds
    v.fit(X, y)
    assert len(v.estimators_) == 4 and all(e.fits_ == 1 for e in v.estimators_)


class Pairs(list):
    pass


@pytest.mark.parametrize("added", [
    (("b", fitted_constant()),),
    [("b", fitted_constant()), (3, fitted_constant())],
    [("b", fitted_constant()), ("c", fitted_constant(), "extra")],
    [("b", fitted_constant()), ("c",)],
    [("b", fitted_constant()), 7],
    [("b", fitted_constant()), ("x", StandardScaler())],
    [("b", fitted_constant()), ("o", object())],
    [("b", fitted_constant()), ("u", Constant())],
    [("b", fitted_constant()), ("a", fitted_constant())],
    [("i", Interrupting())],
], ids=["tuple", "int-name", "three-items", "one-item", "not-a-pair", "not-a-regressor", "not-an-estimator",
        "unfitted",
        "duplicate-name", "interrupted"])
def test_add_models_failures_leave_the_ensemble_unchanged(added):
    def act(v):
        before = list(v.estimators)
        v.estimators_ = "before"
        try:
            return v.add_models(added)
        finally:
            assert v.estimators is stored and v.estimators == before and v.estimators_ == "before"

    stored = None

    def make(cls):
        nonlocal stored
        stored = [("a", fitted_constant())]
        return cls(stored)

    e = same_outcome(make, act)
    assert isinstance(e, BaseException)


def test_add_models_messages():
    v = VotingRegressor([("a", fitted_constant())])
    cases = [
        ((("b", fitted_constant()),), ValueError, "estimators must be a list"),
        ([("b", fitted_constant()), (3, fitted_constant())], ValueError,
         "Estimator name must be a string, got <class 'int'>"),
        ([("c", fitted_constant(), 1)], ValueError, "too many values to unpack (expected 2)"),
        ([7], TypeError, "cannot unpack non-iterable int object"),
        ([("x", StandardScaler())], ValueError, "Estimator x is not a regressor"),
    ]
    for added, kind, message in cases:
        e = outcome(lambda: v.add_models(added))
        assert type(e) is kind and str(e) == message and e.__context__ is None
    e = outcome(lambda: v.add_models([("u", Constant())]))
    assert str(e).startswith("Failed to validate estimators: Estimator u is not fitted: ")


def test_add_models_accepts_a_list_subclass_and_keeps_weights():
    v = VotingRegressor([("a", fitted_constant(1.0)), ("b", fitted_constant(2.0))], weights=[1.0, 3.0])
    v.add_models(Pairs([("c", fitted_constant(5.0))]))
    assert v.weights == [1.0, 3.0] and len(v.estimators_) == 3
    with pytest.raises(ValueError, match="Shape of weights must be consistent"):
        v.predict(X[:2])


# predict_raw and predict


@pytest.mark.parametrize("shape, expected", [((), (5, 3)), ((2,), (5, 3, 2)), ((1,), (5, 3, 1))])
def test_predict_raw_shapes(shape, expected):
    v = VotingRegressor([(f"m{k}", fitted_constant(float(k), shape)) for k in range(3)]).assume_fitted()
    P = v.predict_raw(X[:5])
    assert P.shape == expected
    assert np.array_equal(P[0, :, ...].reshape(3, -1)[:, 0], [0.0, 1.0, 2.0])


def test_predict_raw_failures():
    v = VotingRegressor([("a", fitted_constant(0.0, (2, 2)))]).assume_fitted()
    with pytest.raises(ValueError, match=r"^Unsupported estimator prediction shape; expected 1D or 2D predictions$"):
        v.predict_raw(X[:3])
    v = VotingRegressor([("a", fitted_constant(0.0)), ("b", fitted_constant(0.0, (2,)))]).assume_fitted()
    same_outcome(lambda cls: cls([("a", fitted_constant(0.0)), ("b", fitted_constant(0.0, (2,)))]).assume_fitted(),
                 lambda v: v.predict_raw(X[:3]))
    with pytest.raises(NotFittedError):
        VotingRegressor([("a", fitted_constant())]).predict_raw(X)


def test_predict_params_reach_every_member():
    est = [("a", fitted_constant(1.0)), ("b", fitted_constant(2.0))]
    v = VotingRegressor(est).assume_fitted()
    v.predict(X[:2], False, None, level=3)
    v.predict_raw(X[:2], level=4)
    assert all(e.predict_calls_ == [{"level": 3}, {"level": 4}] for _, e in est)


def test_worked_predictions():
    v = VotingRegressor([("a", fitted_constant(1.0)), ("b", fitted_constant(3.0))]).assume_fitted()
    assert v.predict(X[:1]).tolist() == [2.0]
    assert [a.tolist() for a in v.predict(X[:1], True)] == [[2.0], [1.0]]
    v = VotingRegressor([("a", fitted_constant(0.0)), ("b", fitted_constant(4.0))], weights=[3, 1]).assume_fitted()
    mean, std = v.predict(X[:1], return_std=True)
    assert mean.tolist() == [1.0] and std.tolist() == [np.sqrt(3.0)]
    mean, std = VotingRegressor([("a", fitted_constant(7.0))]).assume_fitted().predict(X[:3], return_std=True)
    assert mean.tolist() == [7.0] * 3 and std.tolist() == [0.0] * 3


def test_multi_output_through_assume_fitted():
    Y = np.column_stack([y, 2 * y])
    est = [("lr", LinearRegression().fit(X, Y)), ("ridge", Ridge().fit(X, Y)),
           ("tree", DecisionTreeRegressor(random_state=0).fit(X, Y))]
    for weights in (None, [1.0, 2.0, 0.5]):
        v = VotingRegressor(est, weights=weights).assume_fitted()
        P = np.stack([e.predict(X) for _, e in est], axis=1)
        assert v.predict_raw(X).shape == (len(X), 3, 2)
        np.testing.assert_array_equal(v.predict_raw(X), P)
        mean, std = v.predict(X, return_std=True)
        assert mean.shape == std.shape == (len(X), 2)
        np.testing.assert_allclose(mean, np.average(P, axis=1, weights=weights), rtol=1e-12)
        w = np.ones(3) if weights is None else np.asarray(weights)
        spread = np.sqrt(np.einsum("k,nkj->nj", w, (P - mean[:, None, :]) ** 2) / w.sum())
        np.testing.assert_allclose(std, spread, rtol=1e-10)


@pytest.mark.parametrize("weights", [None, [1.0, 3.0, 2.0]], ids=["plain", "weighted"])
def test_scale_func_transforms_the_stack(weights):
    v = VotingRegressor(fitted_members(), weights=weights).assume_fitted()
    Xs = X / 100.0
    P = v.predict_raw(Xs) / 100.0
    mean, std = v.predict(Xs, return_std=True, scale_func=lambda p: np.exp(p / 100.0))
    np.testing.assert_allclose(mean, np.average(np.exp(P), axis=1, weights=weights), rtol=1e-12)
    assert not np.allclose(mean, np.exp(np.average(P, axis=1, weights=weights)))
    assert std.shape == mean.shape


@pytest.mark.parametrize("weights", [None, [1.0, 3.0]], ids=["plain", "weighted"])
@pytest.mark.parametrize("scale_func", [
    5, "exp", lambda p: 1 / 0, lambda p: p.tolist(), lambda p: [[1.0, 2.0]] * len(p), lambda p: (_ for _ in ()).throw(
        KeyboardInterrupt),
], ids=["int", "string", "raising", "list", "nested-list", "interrupting"])
@pytest.mark.parametrize("return_std", [False, True])
def test_scale_func_outcomes(scale_func, weights, return_std):
    def make(cls):
        return cls([("a", fitted_constant(1.0)), ("b", fitted_constant(2.0))], weights=weights).assume_fitted()

    result = same_outcome(make, lambda v: v.predict(X[:3], return_std, scale_func))
    if not isinstance(result, BaseException):
        theirs = make(voting_twin.VotingRegressor).predict(X[:3], return_std, scale_func)
        for a, b in zip(result if return_std else [result], theirs if return_std else [theirs]):
            np.testing.assert_array_equal(a, b)


def test_scale_func_is_checked_after_the_members_predict():
    est = [("a", fitted_constant(1.0))]
    v = VotingRegressor(est).assume_fitted()
    with pytest.raises(ValueError, match="^scale_func must be callable$"):
        v.predict(X[:2], scale_func=5)
    assert len(est[0][1].predict_calls_) == 1
    e = outcome(lambda: v.predict(X[:2], scale_func=lambda p: 1 / 0))
    assert str(e) == "scale_func failed: division by zero" and isinstance(e.__context__, ZeroDivisionError)
    assert e.__cause__ is None and not e.__suppress_context__


def test_caller_data_are_left_unchanged():
    Xc = X.copy()
    stack = []

    def keep(p):
        stack.append(p.copy())
        return p

    v = VotingRegressor(fitted_members(), weights=[1, 2, 3]).assume_fitted()
    v.predict(Xc, return_std=True, scale_func=keep)
    assert np.array_equal(Xc, X) and v.weights == [1, 2, 3]
    np.testing.assert_array_equal(stack[0], v.predict_raw(X))


# scikit-learn tools


def test_grid_search_over_weights():
    grid = {"weights": [[1, 1, 1], [3, 1, 1], [1, 1, 4]]}
    cv = KFold(3, shuffle=True, random_state=0)
    ours = GridSearchCV(VotingRegressor(members()), grid, cv=cv).fit(X, y)
    theirs = GridSearchCV(SkVotingRegressor(members()), grid, cv=cv).fit(X, y)
    assert ours.best_params_ == theirs.best_params_
    np.testing.assert_allclose(ours.cv_results_["mean_test_score"], theirs.cv_results_["mean_test_score"], rtol=1e-12)
    assert type(ours.best_estimator_) is VotingRegressor


def test_parallel_fit_with_processes():
    ours = VotingRegressor(members(), n_jobs=2).fit(X, y)
    theirs = SkVotingRegressor(members()).fit(X, y)
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=1e-12)


@pytest.mark.parametrize("how", ["fit", "assume_fitted"])
def test_pickle_round_trip(how, run_python):
    v = VotingRegressor(members(), weights=[1, 2, 3])
    v = v.fit(X, y) if how == "fit" else VotingRegressor(fitted_members(), weights=[1, 2, 3]).assume_fitted()
    expected = v.predict(X, return_std=True)
    blob = pickle.dumps(v)
    again = pickle.loads(blob)
    assert type(again) is VotingRegressor
    for a, b in zip(again.predict(X, return_std=True), expected):
        np.testing.assert_array_equal(a, b)
    out = run_python(f"""
        import pickle, numpy as np
        v = pickle.loads({blob!r})
        X = pickle.loads({pickle.dumps(X)!r})
        mean, std = v.predict(X, return_std=True)
        print(type(v).__module__, mean.tobytes().hex() == {expected[0].tobytes().hex()!r},
              std.tobytes().hex() == {expected[1].tobytes().hex()!r})
        """)
    assert out.split() == ["dorv.ensemble._voting", "True", "True"]


def test_clone_and_repr():
    v = VotingRegressor(members(), weights=[1, 2, 3], n_jobs=1)
    c = clone(v)
    assert type(c) is VotingRegressor and c.weights == [1, 2, 3] and c.estimators[0][1] is not v.estimators[0][1]
    assert repr(c).startswith("VotingRegressor(estimators=[('lr', LinearRegression())")
    assert c.get_params()["ridge__alpha"] == 3.0


def test_mixture_of_experts_as_member():
    moe = MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=4, split="random", random_state=0).fit(X, y)
    ridge = Ridge().fit(X, y)
    v = VotingRegressor([("ridge", ridge)]).add_models([("moe", moe)])
    assert v.estimators_ == [ridge, moe]
    P = np.column_stack([ridge.predict(X), moe.predict(X)])
    mean, std = v.predict(X, return_std=True)
    np.testing.assert_array_equal(mean, np.average(P, axis=1))
    np.testing.assert_array_equal(std, np.sqrt(np.var(P, axis=1)))


# threads and references


def test_concurrent_predictions_give_sequential_results(same_in_threads):
    v = VotingRegressor(fitted_members(), weights=[1, 2, 3]).assume_fitted()
    rng = np.random.default_rng(0)
    inputs = [rng.standard_normal((20_000, 4)) for _ in range(8)]
    same_in_threads([partial(v.predict, Xi, return_std=True) for Xi in inputs])


def test_no_references_are_leaked():
    member = fitted_constant(1.0)
    Xs = X[:5].copy()
    v = VotingRegressor([("a", member), ("b", fitted_constant(2.0))], weights=[1.0, 2.0]).assume_fitted()

    def rounds():
        for _ in range(200):
            v.predict(Xs, return_std=True)
            v.predict(Xs, True, np.exp)
            outcome(lambda: v.predict(Xs, scale_func=lambda p: 1 / 0))
            outcome(lambda: v.add_models([("u", Constant())]))
            v.assume_fitted()
        member.predict_calls_ = []

    rounds()
    before = sys.getrefcount(member), sys.getrefcount(Xs), sys.getrefcount(v)
    rounds()
    assert (sys.getrefcount(member), sys.getrefcount(Xs), sys.getrefcount(v)) == before
