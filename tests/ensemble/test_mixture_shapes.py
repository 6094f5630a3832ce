"""The mixture's prediction against its plain formulation for inputs of unusual shapes."""
import itertools
import warnings

import numpy as np
import pytest

from experts import LinearStd
from reference import mixture_of_experts as plain

from dorv.ensemble import MixtureOfExpertsRegressor as MoE

METHODS = ["mixture", "inverse_variance", "simple"]
ROUTES = {"confidence": plain.route_confidence, "distance": plain.route_distance}

rng = np.random.default_rng(5)
X = rng.uniform(-3, 3, size=(12, 2))
Y = np.c_[X[:, 0] + X[:, 1] ** 2, X[:, 0]]
X_test = rng.uniform(-3, 3, size=(5, 2))


def outcome(fn):
    """fn()'s result, or its exception's (class, message); and the set of its warnings."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = fn()
        except Exception as e:
            result = (type(e), str(e))
    return result, sorted({(w.category.__name__, str(w.message)) for w in caught})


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
    """Scalars of several kinds, then arrays of one to four dimensions, each of length 1, n_outputs or the rows."""
    yield from [1e-3, 1, np.float32(1e-3), np.array(1e-3)]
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
