import re
import sys
import warnings
from functools import partial

import numpy as np
import pytest
from scipy.spatial.distance import cdist
from sklearn.exceptions import NotFittedError

from experts import Fixed, LinearStd, ThreeValues

from dorv.ensemble import MixtureOfExpertsRegressor as MoE

EPS = 1e-09
METHODS = ["mixture", "inverse_variance", "simple"]

rng = np.random.default_rng(0)
X = rng.uniform(-3, 3, size=(80, 2))
y = np.sin(X[:, 0]) * 3 + X[:, 1] + rng.normal(scale=0.2, size=80)
Y = np.c_[y, X[:, 0] ** 2]
X_test = rng.uniform(-3, 3, size=(37, 2))


# --- NumPy oracles, as the aggregations and routings are defined ----------------------------------------------------

def numpy_aggregate(method, means, stds, eps=EPS, weights=None):
    means, stds = np.asarray(means), np.asarray(stds)
    if method == "simple":
        return np.mean(means, axis=0), np.sqrt(np.mean(stds ** 2, axis=0))
    if method == "inverse_variance":
        inv = 1.0 / (stds ** 2 + eps)
        w = inv / np.sum(inv, axis=0, keepdims=True)
        return np.sum(w * means, axis=0), np.sqrt(1.0 / np.sum(inv, axis=0))
    w = np.ones(len(means)) / len(means) if weights is None else np.asarray(weights) / np.sum(weights)
    w = w.reshape((len(means),) + (1,) * (means.ndim - 1))
    mean = np.sum(w * means, axis=0)
    variance = np.sum(w * (stds ** 2 + (means - mean) ** 2), axis=0)
    return mean, np.sqrt(np.maximum(variance, eps))


def numpy_confidence(est, X):
    outs = [e.predict(X, return_std=True) for e in est.estimators_]
    P, S = np.array([o[0] for o in outs]), np.array([o[1] for o in outs])
    if S.ndim == 3:
        idx = np.argsort(np.mean(S, axis=2), axis=0)[:est.n_active, :][:, :, None]
    else:
        idx = np.argsort(S, axis=0)[:est.n_active]
    return numpy_aggregate(est.aggregation_method, np.take_along_axis(P, idx, axis=0),
                           np.take_along_axis(S, idx, axis=0), est.epsilon)


def per_row_distance(est, X):
    """The distance routing one row at a time: k one-row predict calls per row."""
    mask = est.distance_cols_
    distances = cdist(X[:, mask], est.estimator_centers_[:, mask])
    active = np.argsort(distances, axis=1)[:, :est.n_active]
    example, _ = est.estimators_[active[0, 0]].predict(X[0:1], return_std=True)
    multi = np.ndim(example) == 2
    preds = np.zeros((len(X), example.shape[1]) if multi else len(X))
    stds = np.zeros_like(preds)
    for i in range(len(X)):
        outs = [est.estimators_[j].predict(X[i].reshape(1, -1), return_std=True) for j in active[i]]
        if multi:
            P, S = np.stack([o[0] for o in outs], axis=0), np.stack([o[1] for o in outs], axis=0)
        else:
            P, S = np.array([o[0] for o in outs]).reshape(-1, 1), np.array([o[1] for o in outs]).reshape(-1, 1)
        weights = None
        if est.aggregation_method == "mixture" and len(outs) > 1:
            weights = 1.0 / (distances[i, active[i]] + est.epsilon)
            weights = weights / np.sum(weights)
        p, s = numpy_aggregate(est.aggregation_method, P, S, est.epsilon, weights)
        preds[i], stds[i] = p[0], s[0]
    return preds, stds


@pytest.fixture(scope="module", params=[1, 2], ids=["1-output", "2-outputs"])
def fitted(request):
    target = y if request.param == 1 else Y
    est = MoE(LinearStd(), n_estimators=5, n_clusters=3, random_state=0).fit(X, target)
    est.estimator_centers_[4] = est.estimator_centers_[1]  # a tie in every row's distances
    return est


def with_experts(experts, centers, **params):
    """A fitted mixture whose experts and centres are the given ones, its parameters set after the fit."""
    est = MoE(LinearStd(), n_estimators=len(experts), n_active=1, split="random", random_state=0)
    est.fit(np.c_[np.arange(4.0), np.arange(4.0)][:, :len(centers[0])], np.arange(4.0))
    est.estimators_, est.estimator_centers_ = list(experts), np.asarray(centers, dtype=float)
    return est.set_params(**{"n_active": 2, **params})


# --- routings against the oracles -------------------------------------------------------------------------------------

@pytest.mark.parametrize("n_active", [1, 2, 5, 7, -1], ids=lambda k: f"n_active={k}")
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("routing", ["confidence", "distance"])
def test_routing_matches_its_definition(fitted, routing, method, n_active):
    est = fitted.set_params(routing=routing, aggregation_method=method, n_active=n_active)
    preds, stds = est.predict(X_test, return_std=True)
    assert preds.shape == stds.shape == (len(X_test),) + Y.shape[1:][:est.y_train_.ndim - 1]
    assert preds.dtype == stds.dtype == np.float64
    if routing == "confidence":
        want = numpy_confidence(est, X_test)
        np.testing.assert_array_equal(preds, want[0])
        np.testing.assert_array_equal(stds, want[1])
    else:
        want = per_row_distance(est, X_test)
        np.testing.assert_allclose(preds, want[0], rtol=1e-12, atol=0)
        np.testing.assert_allclose(stds, want[1], rtol=1e-12, atol=0)


@pytest.mark.parametrize("routing", ["confidence", "distance"])
@pytest.mark.parametrize("method", METHODS)
def test_one_row_and_return_std_false(fitted, routing, method):
    est = fitted.set_params(routing=routing, aggregation_method=method, n_active=2)
    preds, stds = est.predict(X_test[:1], return_std=True)
    assert preds.shape == stds.shape == (1,) + est.y_train_.shape[1:]
    only = est.predict(X_test[:1])
    assert isinstance(only, np.ndarray)
    np.testing.assert_array_equal(only, preds)


# --- the aggregations --------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("method, mean, std", [
    ("simple", 2.0, np.sqrt(0.05)),
    ("inverse_variance", 1.2, 0.0948683),
    ("mixture", 2.0, np.sqrt(1.05)),
], ids=METHODS[::-1])
def test_two_experts_by_confidence(method, mean, std):
    est = with_experts([Fixed(1.0, 0.1), Fixed(3.0, 0.3)], [[0.0], [1.0]], aggregation_method=method)
    preds, stds = est.predict([[0.5], [2.0]], return_std=True)
    np.testing.assert_allclose(preds, mean, rtol=1e-6)
    np.testing.assert_allclose(stds, std, rtol=1e-6)
    got = est._aggregate_predictions([[1.0], [3.0]], [[0.1], [0.3]])
    np.testing.assert_allclose(got, [[mean], [std]], rtol=1e-6)


@pytest.mark.parametrize("method, std", [
    ("simple", 0.25), ("inverse_variance", np.sqrt(0.25 ** 2 + EPS)), ("mixture", 0.25),
], ids=METHODS[::-1])
def test_single_selected_expert(method, std):
    est = with_experts([Fixed(1.0, 0.5), Fixed(7.0, 0.25)], [[0.0], [9.0]], aggregation_method=method, n_active=1)
    for routing in ("confidence", "distance"):
        preds, stds = est.set_params(routing=routing).predict([[8.0], [10.0]], return_std=True)
        np.testing.assert_array_equal(preds, [7.0, 7.0])
        np.testing.assert_allclose(stds, std, rtol=1e-15)


@pytest.mark.parametrize("method, std", [
    ("simple", 0.0), ("inverse_variance", np.sqrt(EPS / 2)), ("mixture", np.sqrt(EPS)),
], ids=METHODS[::-1])
def test_agreeing_certain_experts(method, std):
    got = with_experts([Fixed(1.0, 0.0)] * 2, [[0.0], [1.0]], aggregation_method=method)._aggregate_predictions(
        np.ones((2, 3)), np.zeros((2, 3)))
    np.testing.assert_allclose(got[0], 1.0)
    np.testing.assert_allclose(got[1], std, rtol=1e-12)


def test_mixture_variance_does_not_cancel_at_large_means():
    est = with_experts([Fixed(1e8, 1.0), Fixed(1e8, 1.0)], [[0.0], [1.0]])
    for routing in ("confidence", "distance"):
        _, stds = est.set_params(routing=routing).predict([[0.2], [3.0]], return_std=True)
        np.testing.assert_allclose(stds, 1.0, rtol=1e-12)


def test_mixture_normalises_given_weights():
    est = MoE()
    means, stds = np.array([[1.0], [3.0]]), np.array([[0.0], [0.0]])
    got = est._mixture_aggregation(means, stds, [1, 3])
    np.testing.assert_allclose(got[0], [2.5])
    np.testing.assert_allclose(got[1], [np.sqrt(0.75)])
    np.testing.assert_array_equal(means, [[1.0], [3.0]])


def test_distance_weights():
    est = with_experts([Fixed(1.0, 0.0), Fixed(3.0, 0.0), Fixed(50.0, 0.0)], [[0.0], [4.0], [100.0]],
                       routing="distance")
    preds, stds = est.predict([[1.0]], return_std=True)
    np.testing.assert_allclose(preds, [1.5], rtol=1e-9)
    np.testing.assert_allclose(stds, [np.sqrt(0.75)], rtol=1e-9)
    # A row on a centre takes that expert's prediction.
    preds, stds = est.predict([[4.0]], return_std=True)
    np.testing.assert_allclose(preds, [3.0], rtol=1e-8)
    # Other aggregations let the distances choose, not weigh.
    for method, std in [("simple", 0.0), ("inverse_variance", np.sqrt(EPS / 2))]:
        preds, stds = est.set_params(aggregation_method=method).predict([[1.0]], return_std=True)
        np.testing.assert_allclose(preds, [2.0])
        np.testing.assert_allclose(stds, [std], rtol=1e-12)


def test_multi_output_weights_apply_to_every_output():
    est = with_experts([Fixed([1.0, 10.0], [0.0, 1.0]), Fixed([3.0, 30.0], [0.0, 1.0])], [[0.0], [4.0]],
                       routing="distance")
    preds, stds = est.predict([[1.0], [3.0]], return_std=True)
    np.testing.assert_allclose(preds, [[1.5, 15.0], [2.5, 25.0]], rtol=1e-9)
    np.testing.assert_allclose(stds[0], np.sqrt([0.75, 1 + 0.75 * 25 + 0.25 * 225]), rtol=1e-9)


@pytest.mark.parametrize("routing, method, n_active, outputs, eps, fails", [
    ("distance", "mixture", 2, 1, np.ones((1, 1)), True),
    ("distance", "mixture", 1, 1, np.ones((1, 1)), True),
    ("distance", "mixture", 2, 2, np.ones((1, 1)), False),
    ("distance", "mixture", 2, 1, np.ones(1), False),
    ("distance", "mixture", 2, 1, np.float32(1e-3), False),
    ("distance", "inverse_variance", 2, 1, np.ones((1, 1)), False),
    ("distance", "simple", 2, 1, np.ones((1, 1)), False),
    ("confidence", "mixture", 2, 1, np.ones((1, 1)), False),
], ids=["distance-mixture", "distance-mixture-one-expert", "distance-mixture-2-outputs",
        "distance-mixture-1d", "distance-mixture-float32", "distance-inverse-variance", "distance-simple",
        "confidence-mixture"])
def test_array_epsilon_as_the_rows_are_written(routing, method, n_active, outputs, eps, fails):
    mean, std = ([1.0, 10.0], [0.1, 1.0]) if outputs == 2 else (1.0, 0.1)
    experts = [Fixed(np.multiply(mean, j + 1), np.multiply(std, j + 1)) for j in range(3)]
    est = with_experts(experts, [[0.0], [1.0], [2.0]], routing=routing, aggregation_method=method,
                       n_active=n_active, epsilon=eps)
    rows = np.array([[0.2], [1.7], [2.5], [0.9]])
    oracle = per_row_distance if routing == "distance" else numpy_confidence
    if fails:
        # The per-row results are written into one element each; a row's std of shape (1,) does not fit one.
        with pytest.raises(ValueError) as want:
            oracle(est, rows)
        with pytest.raises(ValueError, match=f"^{re.escape(str(want.value))}$"):
            est.predict(rows, return_std=True)
        return
    preds, stds = est.predict(rows, return_std=True)
    want = oracle(est, rows)
    assert preds.shape == want[0].shape and stds.shape == want[1].shape
    np.testing.assert_allclose(preds, want[0], rtol=1e-12, atol=0)
    np.testing.assert_allclose(stds, want[1], rtol=1e-12, atol=0)


def outcome(fn):
    """The result, the warning texts and the error under np.errstate(all='raise') of fn()."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fn()
    try:
        with np.errstate(all="raise"):
            fn()
        raised = None
    except FloatingPointError as e:
        raised = str(e)
    return result, sorted({str(w.message) for w in caught}), raised


@pytest.mark.parametrize("means, stds, eps", [
    (np.ones((2, 4)), np.full((2, 4), 1e200), EPS),
    (np.ones((2, 4)), np.full((2, 4), 1e-170), EPS),
    (np.ones((3, 2, 2)), np.zeros((3, 2, 2)), 0.0),
    (np.array([[1.0, np.nan], [np.inf, 2.0]]), np.ones((2, 2)), EPS),
    (np.array([[1e308, 1.0], [1e308, 2.0]]), np.ones((2, 2)), EPS),
    (np.ones((2, 3), dtype=np.float32), np.full((2, 3), 0.5, dtype=np.float32), EPS),
    (np.ones((9, 1)), np.linspace(0.1, 1, 9).reshape(9, 1), EPS),
    (np.arange(9.0), np.linspace(0.1, 1, 9), 1),
], ids=["overflow", "underflow", "zero-division", "nan-inf", "sum-overflow", "float32", "lone-position", "1-d"])
@pytest.mark.parametrize("method", METHODS)
def test_aggregation_reports_what_numpy_reports(method, means, stds, eps):
    est = MoE(aggregation_method=method, epsilon=eps)
    kept = means.copy(), stds.copy()
    ours = outcome(lambda: est._aggregate_predictions(means, stds))
    theirs = outcome(lambda: numpy_aggregate(method, means, stds, eps))
    for a, b in zip(ours[0], theirs[0]):
        assert type(a) is type(b) and a.dtype == b.dtype
        np.testing.assert_array_equal(a, b)
    assert ours[1:] == theirs[1:]
    np.testing.assert_array_equal(means, kept[0])
    np.testing.assert_array_equal(stds, kept[1])


def test_distance_mixture_reports_what_numpy_reports():
    est = with_experts([Fixed(1.0, 1e200), Fixed(2.0, 1.0)], [[0.0], [4.0]], routing="distance")
    with pytest.warns(RuntimeWarning, match="overflow"):
        _, stds = est.predict([[1.0], [2.0]], return_std=True)
    assert np.isinf(stds).all()
    with np.errstate(all="raise"), pytest.raises(FloatingPointError):
        est.predict([[1.0]])


# --- the interface and its failures ------------------------------------------------------------------------------------

@pytest.mark.parametrize("routing", ["confidence", "distance"])
def test_experts_get_return_std_then_the_callers_keywords(routing):
    experts = [Fixed(1.0, 0.1), Fixed(2.0, 0.2), Fixed(3.0, 0.3)]
    est = with_experts(experts, [[0.0], [1.0], [2.0]], routing=routing)
    preds = est.predict([[0.0], [1.9], [0.2]], extra=5)
    assert preds.shape == (3,)
    calls = [call for e in experts for call in getattr(e, "calls_", [])]
    assert calls and all(list(kw.items()) == [("return_std", True), ("extra", 5)] for _, kw in calls)
    rows = sum(n for e in experts for n, _ in getattr(e, "calls_", []))
    # Confidence: every expert sees every row; distance: the probe row, then each row once per selected expert.
    assert rows == (9 if routing == "confidence" else 1 + 3 * 2)


def test_unknown_routing_and_aggregation():
    experts = [Fixed(1.0, 0.1), Fixed(2.0, 0.2)]
    est = with_experts(experts, [[0.0], [1.0]], routing="nearest")
    with pytest.raises(ValueError, match="^Unknown routing strategy: nearest$"):
        est.predict([[0.0]])
    assert not any(hasattr(e, "calls_") for e in experts)
    est.set_params(routing="confidence", aggregation_method="median")
    with pytest.raises(ValueError, match="^Unknown aggregation method: median$"):
        est.predict([[0.0]])
    assert all(len(e.calls_) == 1 for e in experts)
    with pytest.raises(ValueError, match="^Unknown aggregation method: median$"):
        est.set_params(routing="distance").predict([[0.0]])


def test_not_fitted_comes_before_input_checks():
    with pytest.raises(NotFittedError):
        MoE().predict("not an array")
    est = with_experts([Fixed(), Fixed()], [[0.0], [1.0]])
    with pytest.raises(ValueError, match="Found array with 0 sample"):
        est.predict(np.empty((0, 1)))


def test_distance_probe_needs_exactly_two_values():
    est = with_experts([ThreeValues(), ThreeValues()], [[0.0], [1.0]], routing="distance")
    with pytest.raises(ValueError, match=r"^too many values to unpack \(expected 2\)$"):
        est.predict([[0.0]])
    # The confidence routing takes the first two.
    np.testing.assert_array_equal(est.set_params(routing="confidence").predict([[0.0]]), [0.0])


def test_distance_mask_falls_back_to_the_parameter():
    experts = [Fixed(1.0, 0.1), Fixed(2.0, 0.1)]
    centers = [[0.0, 10.0], [1.0, -10.0]]
    row = [[0.9, 9.0]]
    est = with_experts(experts, centers, routing="distance", n_active=1)
    assert est.predict(row)[0] == 1.0  # both columns: the first centre is nearer
    del est.distance_cols_
    for distance_cols, want in [(None, 1.0), ([True, False, True], 1.0), ([True, False], 2.0)]:
        assert est.set_params(distance_cols=distance_cols).predict(row)[0] == want
    est.distance_cols_ = np.array([True, False])
    assert est.predict(row)[0] == 2.0


def test_threads_predict_like_one_thread(fitted, same_in_threads):
    fitted.set_params(n_active=2, aggregation_method="mixture")

    def predict(routing):
        est = MoE(**fitted.get_params())
        est.__dict__.update({k: v for k, v in vars(fitted).items() if k.endswith("_")})
        return est.set_params(routing=routing).predict(X_test, return_std=True)

    same_in_threads([partial(predict, r) for r in ("confidence", "distance") * 3], repeat=5)


def test_calls_keep_no_references(fitted):
    X_copy = X_test.copy()
    # An array epsilon takes the distance routing's rows one at a time.
    for routing, eps in [("confidence", EPS), ("distance", EPS), ("distance", np.full(1, EPS))]:
        fitted.set_params(routing=routing, epsilon=eps)
        fitted.predict(X_copy, return_std=True)
        before = sys.getrefcount(X_copy), sys.getrefcount(fitted), [sys.getrefcount(e) for e in fitted.estimators_]
        for _ in range(5):
            fitted.predict(X_copy, return_std=True)
        assert (sys.getrefcount(X_copy), sys.getrefcount(fitted),
                [sys.getrefcount(e) for e in fitted.estimators_]) == before
    fitted.set_params(epsilon=EPS)
    means, stds = np.ones((3, 10)), np.ones((3, 10))
    before = sys.getrefcount(means), sys.getrefcount(stds)
    for method in METHODS:
        fitted.set_params(aggregation_method=method)._aggregate_predictions(means, stds)
    assert (sys.getrefcount(means), sys.getrefcount(stds)) == before
