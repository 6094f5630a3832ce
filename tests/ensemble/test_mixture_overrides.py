"""Subclasses that override a method the mixture calls, epsilons of scalar subclasses with arithmetic of their own,
the layout of the mixture's weights and generators whose draws are odd: each gives what the plain formulation gives
when it reaches the same methods with the same arguments."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.utils import check_random_state, check_X_y
from sklearn.utils.validation import FLOAT_DTYPES

from experts import LinearStd, RowWise
from outcomes import outcome
from reference import mixture_of_experts as plain
from test_mixture_shapes import differences

from dorv.ensemble import MixtureOfExpertsRegressor as MoE

AGGREGATIONS = ["_aggregate_predictions", "_simple_aggregation", "_inverse_variance_aggregation",
                "_mixture_aggregation"]
HELPERS = ["_fit_random_split", "_fit_kmeans_split", "_get_n_samples", "_route_confidence", "_route_distance"]
METHODS = ["mixture", "inverse_variance", "simple"]
ROUTES = {"confidence": plain.route_confidence, "distance": plain.route_distance}

rng = np.random.default_rng(7)
X = rng.uniform(-3, 3, size=(12, 2))
Y = np.c_[X[:, 0] + X[:, 1] ** 2, X[:, 0]]
X_test = rng.uniform(-3, 3, size=(5, 2))


def overriding(names, calls):
    """A subclass whose methods `names` record each call (name, copies of the arguments, keyword names) in
    `calls`; the aggregations then shift what the mixture's own method gives, the others return it."""

    def override(name):
        def method(self, *args, **kwargs):
            calls.append((name, [None if a is None else np.array(a, copy=True) for a in args], sorted(kwargs)))
            result = getattr(super(cls, self), name)(*args, **kwargs)
            if name not in AGGREGATIONS:
                return result
            mean, std = result
            return mean + 100.0, std * 3.0

        return method

    cls = type("Overriding", (MoE,), {name: override(name) for name in names})
    return cls


def call_differences(ours, theirs):
    """Why two lists of recorded calls differ ("" when they agree)."""
    if [c[0] for c in ours] != [c[0] for c in theirs]:
        return f"calls {[c[0] for c in ours]} != {[c[0] for c in theirs]}"
    for (name, args, keywords), (_, other_args, other_keywords) in zip(ours, theirs):
        if keywords != other_keywords or len(args) != len(other_args):
            return f"{name}: {len(args)} arguments {keywords} != {len(other_args)} arguments {other_keywords}"
        for a, b in zip(args, other_args):
            if (a is None) != (b is None):
                return f"{name}: {a} != {b}"
            if a is not None and (a.shape != b.shape or a.dtype != b.dtype
                                  or not np.allclose(a, b, rtol=1e-12, atol=0, equal_nan=True)):
                return f"{name}: {a.dtype}{a.shape} {a} != {b.dtype}{b.shape} {b}"
    return ""


def formulation(est, routing, X):
    """The plain routing of `est` with every aggregation reached through est's methods where the formulation
    reaches them: all rows' at once in the confidence routing, one row's at a time in the distance routing."""
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(plain, "aggregate", lambda e, means, stds: e._aggregate_predictions(means, stds))
        mp.setattr(plain, "mixture_aggregation",
                   lambda means, stds, eps, weights: est._mixture_aggregation(means, stds, weights))
        return outcome(lambda: ROUTES[routing](est, X))


def override_outcomes(name, routing, method, n_active, eps, n_outputs):
    """(outcome, calls) of a mixture whose `name` is overridden, and the same of its formulation."""
    calls = []
    est = overriding([name], calls)(LinearStd(), n_estimators=4, split="random", random_state=0)
    est.fit(X, Y[:, 0] if n_outputs == 1 else Y)
    est.set_params(routing=routing, aggregation_method=method, n_active=n_active, epsilon=eps)
    ours = outcome(lambda: est.predict(X_test, return_std=True)), list(calls)
    calls.clear()
    return ours, (formulation(est, routing, X_test), list(calls))


@pytest.mark.parametrize("n_outputs", [1, 2], ids=["1-output", "2-outputs"])
@pytest.mark.parametrize("eps", [1e-3, np.array([1e-3])], ids=["float-epsilon", "array-epsilon"])
@pytest.mark.parametrize("n_active", [1, 2], ids=lambda k: f"n_active={k}")
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("routing", list(ROUTES))
@pytest.mark.parametrize("name", AGGREGATIONS)
def test_overridden_aggregations_are_called_as_the_formulation_calls_them(name, routing, method, n_active, eps,
                                                                          n_outputs):
    (ours, our_calls), (theirs, their_calls) = override_outcomes(name, routing, method, n_active, eps, n_outputs)
    assert not differences(ours, theirs), differences(ours, theirs)
    assert not call_differences(our_calls, their_calls), call_differences(our_calls, their_calls)


@pytest.mark.parametrize("routing, method, n_active, calls", [
    ("confidence", "mixture", 2, ["_aggregate_predictions", "_mixture_aggregation"]),
    ("confidence", "simple", 2, ["_aggregate_predictions", "_simple_aggregation"]),
    ("distance", "mixture", 2, ["_mixture_aggregation"] * len(X_test)),
    ("distance", "mixture", 1, ["_aggregate_predictions", "_mixture_aggregation"] * len(X_test)),
    ("distance", "inverse_variance", 2, ["_aggregate_predictions", "_inverse_variance_aggregation"] * len(X_test)),
])
@pytest.mark.parametrize("split", ["random", "kmeans"])
def test_every_method_overridden_is_called_in_the_formulations_order(split, routing, method, n_active, calls):
    recorded = []
    est = overriding(AGGREGATIONS + HELPERS, recorded)(LinearStd(), n_estimators=4, n_clusters=3, split=split,
                                                         routing=routing, aggregation_method=method,
                                                         n_active=n_active, random_state=0)
    est.fit(X, Y)
    assert [c[0] for c in recorded] == [f"_fit_{split}_split", "_get_n_samples"]
    np.testing.assert_array_equal(recorded[0][1][0], X)
    np.testing.assert_array_equal(recorded[0][1][1], Y)
    np.testing.assert_array_equal(recorded[1][1][0], X)
    recorded.clear()
    est.predict(X_test, return_std=True)
    assert [c[0] for c in recorded] == [f"_route_{routing}"] + calls
    np.testing.assert_array_equal(recorded[0][1][0], X_test)


# The methods that the distance routing's rows never reach under the aggregation (the mixture's first: k > 1 calls
# it alone) leave the rows aggregated all at once: never called, and the formulation's results to the bit.
@pytest.mark.parametrize("n_outputs", [None, 2], ids=["1-output", "2-outputs"])
@pytest.mark.parametrize("name, method, n_active", [
    ("_mixture_aggregation", "simple", 9),
    ("_mixture_aggregation", "inverse_variance", 9),
    ("_simple_aggregation", "inverse_variance", 9),
    ("_simple_aggregation", "mixture", 9),
    ("_simple_aggregation", "mixture", 1),
    ("_inverse_variance_aggregation", "simple", 9),
    ("_inverse_variance_aggregation", "mixture", 9),
    ("_inverse_variance_aggregation", "mixture", 1),
    ("_aggregate_predictions", "mixture", 9),
    ("_simple_aggregation", "median", 9),  # the dispatcher rejects the method before any aggregation
    ("_mixture_aggregation", "median", 1),
])
def test_overrides_the_rows_never_reach_are_never_called(same_as_formulation, name, method, n_active, n_outputs):
    calls = []
    est = overriding([name], calls)(LinearStd(), n_estimators=10, split="random", routing="distance", random_state=0)
    est.fit(X, Y[:, 0])
    scales = 10.0 ** np.linspace(-3, 3, 10)
    est.estimators_ = [RowWise(s, -s, n_outputs) for s in scales]  # a row's sums over them show their order
    est.set_params(aggregation_method=method, n_active=n_active, epsilon=1e-3)
    same_as_formulation(lambda: est.predict(X_test, return_std=True), lambda: plain.route_distance(est, X_test))
    assert calls == []


@pytest.mark.parametrize("split", ["random", "kmeans"])
def test_samples_come_from_the_generator_that_get_n_samples_leaves(recording_rng, split):
    replacement = recording_rng(5)

    class Replacing(MoE):
        def _get_n_samples(self, X):
            self.random_state_ = replacement
            return super()._get_n_samples(X)

    Replacing(LinearStd(), n_estimators=3, n_clusters=2, split=split, random_state=0).fit(X, Y)
    assert [c[0] for c in replacement.calls] == ["choice"] * 3


# --- epsilon --------------------------------------------------------------------------------------------------------

def adds_twice(base):
    """A subclass of `base` whose sums with arrays add twice its value; NumPy defers to it."""

    def radd(self, other):
        return other + 2 * base(self)

    return type(f"AddsTwice_{base.__name__}", (base,), {"__array_priority__": 100.0, "__radd__": radd,
                                                        "__add__": radd})


EPSILONS = [1e-3, 1, np.float64(1e-3), np.float32(1e-3), adds_twice(float)(1e-3), adds_twice(np.float64)(1e-3),
            adds_twice(int)(1)]


@pytest.mark.parametrize("n_outputs", [1, 2], ids=["1-output", "2-outputs"])
@pytest.mark.parametrize("eps", EPSILONS, ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("n_active", [1, 2], ids=lambda k: f"n_active={k}")
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("routing", list(ROUTES))
def test_epsilon_arithmetic_as_the_formulation(routing, method, n_active, eps, n_outputs):
    est = MoE(LinearStd(), n_estimators=4, split="random", random_state=0).fit(X, Y[:, 0] if n_outputs == 1 else Y)
    est.set_params(routing=routing, aggregation_method=method, n_active=n_active, epsilon=eps)
    why = differences(outcome(lambda: est.predict(X_test, return_std=True)),
                      outcome(lambda: ROUTES[routing](est, X_test)))
    assert not why, why


def test_kmeans_sampling_weights_take_the_epsilons_arithmetic():
    # The sampling weights 1 / (distances + epsilon): this epsilon adds as twice its value does.
    fits = [MoE(LinearStd(), n_estimators=4, n_clusters=3, random_state=0, epsilon=eps).fit(X, Y)
            for eps in (adds_twice(float)(0.5), 1.0)]
    for a, b in zip(*(f.estimator_train_indices_ for f in fits)):
        np.testing.assert_array_equal(a, b)


# --- the mixture's weights: one per expert, along the first axis ------------------------------------------------------

STACK = np.arange(6.0).reshape(2, 3)


@pytest.mark.parametrize("means", [STACK, STACK[:, :1], np.dstack([STACK, -STACK])], ids=["(2, 3)", "(2, 1)",
                                                                                            "(2, 3, 2)"])
@pytest.mark.parametrize("weights", [[1.0, 3.0], [[1.0, 3.0]], [2.0], [1.0, 2.0, 3.0], np.ones((2, 3)), None],
                         ids=["2", "(1, 2)", "1", "3", "(2, 3)", "none"])
def test_mixture_weights_laid_out_one_per_expert(same_as_formulation, means, weights):
    est = MoE(epsilon=1e-3)
    same_as_formulation(lambda: est._mixture_aggregation(means, means / 4, weights),
                        lambda: plain.mixture_aggregation(means, means / 4, 1e-3, weights))


@pytest.mark.parametrize("shape", [(len(X_test), 1), (3, 1), (1, 1), (1, 2)])
def test_epsilon_set_after_fit_that_widens_the_distance_weights(shape):
    est = MoE(LinearStd(), n_estimators=4, split="random", routing="distance", random_state=0).fit(X, Y[:, 0])
    est.set_params(epsilon=np.full(shape, 1e-3))
    why = differences(outcome(lambda: est.predict(X_test, return_std=True)),
                      outcome(lambda: plain.route_distance(est, X_test)))
    assert not why, why


# --- the random split with generators of other draws -----------------------------------------------------------------

class OddChoice(np.random.RandomState):
    """A seeded RandomState whose choice gives `odd(self, draw)`; `X` is an array it may change."""

    def __init__(self, seed, odd, X):
        super().__init__(seed)
        self.odd, self.X, self.buffer = odd, X, None

    def choice(self, *args, **kwargs):
        return self.odd(self, super().choice(*args, **kwargs))


def rewritten(rng, draw):
    """One array for every draw, rewritten at the next."""
    if rng.buffer is None:
        rng.buffer = draw.copy()
    rng.buffer[...] = draw
    return rng.buffer


def changes_X(rng, draw):
    rng.X[draw[0]] += 1.0
    return draw


ODD_DRAWS = {
    "list": lambda rng, draw: draw.tolist(),
    "float-positions": lambda rng, draw: draw.astype(float),
    "one-short": lambda rng, draw: draw[:-1],
    "one-long": lambda rng, draw: np.r_[draw, draw[:1]],
    "rewritten-at-next-draw": rewritten,
    "changes-X": changes_X,
}


def random_split(est, X, y):
    """What fit with the random split leaves: (X_train_, estimator_train_indices_, estimator_centers_, the
    experts' coefficients), drawn and fitted as the formulation does."""
    X, y = check_X_y(X, y, dtype=FLOAT_DTYPES, multi_output=True)
    rng = check_random_state(est.random_state)
    X_train = X.copy()
    m = max(1, round(len(X) / est.n_estimators * est.sampling_factor))
    centers = np.zeros((est.n_estimators, X.shape[1]))
    sampled_data = []
    for _ in range(est.n_estimators):
        sample_indices = rng.choice(len(X), size=m, replace=True)
        sampled_data.append((X[sample_indices], y[sample_indices], sample_indices))
    coefs = []
    for i, (X_sample, y_sample, _) in enumerate(sampled_data):
        coefs.append(clone(est.estimator).fit(X_sample, y_sample).coef_)
        centers[i] = np.mean(X_sample, axis=0)
    return X_train, [data[2] for data in sampled_data], centers, coefs


@pytest.mark.parametrize("odd", list(ODD_DRAWS))
def test_random_split_with_odd_draws_as_the_formulation(same_as_formulation, odd):
    def fit_with(split):
        X_own = X.copy()
        est = MoE(LinearStd(), n_estimators=3, split="random",
                  random_state=OddChoice(0, ODD_DRAWS[odd], X_own))
        return split(est, X_own, Y)

    def dorv_split(est, X, y):
        est.fit(X, y)
        return (est.X_train_, est.estimator_train_indices_, est.estimator_centers_,
                [e.coef_ for e in est.estimators_])

    result = same_as_formulation(lambda: fit_with(dorv_split), lambda: fit_with(random_split))
    want = outcome(lambda: fit_with(random_split))[0]
    if not isinstance(want[0], type):
        for got, expected in zip(result[1], want[1]):
            assert type(got) is type(expected)
            np.testing.assert_array_equal(got, expected)
