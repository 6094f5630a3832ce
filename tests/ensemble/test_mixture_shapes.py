"""The mixture's prediction against its plain formulation for inputs of unusual shapes: epsilon of any
dimension, zero rows or outputs, and positions rewritten by a Python call."""
import itertools
import types

import numpy as np
import pytest

from experts import Fixed, LinearStd
from outcomes import outcome
from reference import mixture_of_experts as plain

from dorv.ensemble import MixtureOfExpertsRegressor as MoE
from dorv.ensemble import _mixture_of_experts as moe_module

METHODS = ["mixture", "inverse_variance", "simple"]
ROUTES = {"confidence": plain.route_confidence, "distance": plain.route_distance}

rng = np.random.default_rng(5)
X = rng.uniform(-3, 3, size=(12, 2))
Y = np.c_[X[:, 0] + X[:, 1] ** 2, X[:, 0]]
X_test = rng.uniform(-3, 3, size=(5, 2))


def differences(ours, theirs):
    """Why two outcomes differ ("" when they agree): the same error, or arrays of equal shape, dtype and values."""
    (a, a_warned), (b, b_warned) = ours, theirs
    if a_warned != b_warned:
        return f"warnings {a_warned} != {b_warned}"
    a_failed, b_failed = (isinstance(o, tuple) and isinstance(o[0], type) for o in (a, b))
    if a_failed or b_failed:
        return "" if a_failed and b_failed and a == b else f"{a} != {b}"
    for p, q in zip(a, b):
        if p.shape != q.shape or p.dtype != q.dtype:
            return f"{p.dtype}{p.shape} != {q.dtype}{q.shape}"
        if not np.allclose(p, q, rtol=1e-12, atol=0, equal_nan=True):
            return f"{p} != {q}"
    return ""


def epsilons(n_outputs):
    """Scalars of several kinds, a list, then arrays of one to four dimensions, each of length 1, n_outputs or
    the rows."""
    yield from [1e-3, 1, np.float32(1e-3), np.array(1e-3), [1e-3]]
    lengths = sorted({1, n_outputs, len(X_test)})
    for ndim in range(1, 5):
        for shape in itertools.product(lengths, repeat=ndim):
            yield np.full(shape, 1e-3)


@pytest.fixture(scope="module", params=[1, 2], ids=["1-output", "2-outputs"])
def fitted(request):
    target = Y[:, 0] if request.param == 1 else Y
    return MoE(LinearStd(), n_estimators=4, split="random", routing="distance", random_state=0).fit(X, target)


@pytest.mark.parametrize("n_active", [1, 2], ids=lambda k: f"n_active={k}")
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("routing", list(ROUTES))
def test_every_epsilon_shape_as_the_formulation(fitted, routing, method, n_active):
    mismatches = []
    for eps in epsilons(fitted.y_train_.ndim):
        est = fitted.set_params(routing=routing, aggregation_method=method, n_active=n_active, epsilon=eps)
        why = differences(outcome(lambda: est.predict(X_test, return_std=True)),
                          outcome(lambda: ROUTES[routing](est, X_test)))
        if why:
            mismatches.append(f"{type(eps).__name__}{np.shape(eps)}: {why}")
    assert not mismatches, "\n".join(mismatches)


@pytest.mark.parametrize("rows", [0, 3])
@pytest.mark.parametrize("mean", [1.0, [1.0, 2.0], np.zeros(0)], ids=["1-output", "2-outputs", "0-outputs"])
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("routing", list(ROUTES))
def test_zero_rows_and_outputs(monkeypatch, routing, method, mean, rows):
    # A lenient check lets rows through that check_array refuses.
    monkeypatch.setattr(moe_module, "check_array", lambda X, **kw: np.asarray(X, dtype=float))
    est = MoE(LinearStd(), n_estimators=2, split="random", random_state=0).fit(X, Y[:, 0])
    est.estimators_ = [Fixed(mean, 0.5), Fixed(np.multiply(mean, 2), 0.25)]
    est.set_params(routing=routing, aggregation_method=method)
    X_rows = X_test[:rows]
    why = differences(outcome(lambda: est.predict(X_rows, return_std=True)),
                      outcome(lambda: ROUTES[routing](est, X_rows)))
    assert not why


@pytest.mark.parametrize("shape", [(2, 0), (0, 3), (2, 0, 3), (2, 3, 0), (0, 3, 2), (2**59, 0), (3, 2**58, 0),
                                   (2**40, 1, 0), (2, 0, 2**58)])
@pytest.mark.parametrize("method", METHODS)
def test_empty_stacks(method, shape):
    est = MoE(aggregation_method=method)
    stack = np.ones(shape)
    why = differences(outcome(lambda: est._aggregate_predictions(stack, stack)),
                      outcome(lambda: plain.aggregate(est, stack, stack)))
    assert not why


@pytest.mark.parametrize("position", [4, 10**11, -10**11], ids=["past-the-end", "far-past", "negative"])
@pytest.mark.parametrize("n_outputs", [1, 2])
def test_positions_rewritten_by_a_python_call(monkeypatch, n_outputs, position):
    # The module's np is looked up at call time; this one rewrites the positions it is given after taking rows.
    def take(a, indices, *args, **kwargs):
        rows = np.take(a, indices, *args, **kwargs)
        np.asarray(indices)[...] = position
        return rows

    target = Y[:, 0] if n_outputs == 1 else Y
    est = MoE(LinearStd(), n_estimators=4, split="random", routing="distance", random_state=0).fit(X, target)
    monkeypatch.setattr(moe_module, "np", types.SimpleNamespace(**{**vars(np), "take": take}))
    for method in METHODS:
        est.set_params(aggregation_method=method)
        got = est.predict(X_test[:4], return_std=True)
        want = plain.route_distance(est, X_test[:4])
        for a, b in zip(got, want):
            np.testing.assert_allclose(a, b, rtol=1e-12, atol=0)


@pytest.mark.parametrize("extra", [1, -1], ids=["a row more", "a row less"])
def test_expert_results_of_another_row_count_fail(extra):
    class Miscounting(Fixed):
        def predict(self, X, **kwargs):
            return super().predict(np.ones((max(len(X) + extra, 0), 1)), **kwargs)

    est = MoE(LinearStd(), n_estimators=2, split="random", routing="distance", random_state=0).fit(X, Y[:, 0])
    est.estimators_ = [Miscounting(1.0, 0.5), Miscounting(2.0, 0.25)]
    with pytest.raises(ValueError, match="shape mismatch"):
        est.predict(X_test, return_std=True)
