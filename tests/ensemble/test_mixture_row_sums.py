"""The distance routing aggregates all rows at once as each row's own stack of experts is aggregated alone: NumPy
sums a one-output row's experts pairwise from eight of them on, one expert after another with several outputs, and
the batch must sum them in the same order, bit for bit, whatever the epsilon's kind."""
import itertools

import numpy as np
import pytest

from experts import RowWise
from reference import mixture_of_experts as plain

from dorv.ensemble import MixtureOfExpertsRegressor as MoE

N_EXPERTS = 12
METHODS = ["simple", "inverse_variance", "mixture"]
EPSILONS = [1e-3, 1, np.float64(1e-3), np.float32(1e-3), np.float16(1e-3), np.int64(1), np.int32(1),
            np.longdouble(1e-3)]

rng = np.random.default_rng(3)
SCALES = 10.0 ** rng.uniform(-4, 4, size=N_EXPERTS)
OFFSETS = rng.normal(size=N_EXPERTS) * 10.0 ** rng.uniform(-3, 3, size=N_EXPERTS)
CENTERS = rng.uniform(-3, 3, size=(N_EXPERTS, 2))
X_test = rng.uniform(-3, 3, size=(40, 2))


class PerRow(MoE):
    """Overrides every aggregation by the class's own: the distance routing then aggregates one row at a time."""

    def _aggregate_predictions(self, means, stds, weights=None):
        return super()._aggregate_predictions(means, stds, weights)

    def _simple_aggregation(self, means, stds):
        return super()._simple_aggregation(means, stds)

    def _inverse_variance_aggregation(self, means, stds):
        return super()._inverse_variance_aggregation(means, stds)

    def _mixture_aggregation(self, means, stds, weights=None):
        return super()._mixture_aggregation(means, stds, weights)


def routed(cls, n_outputs, scale=1.0, dtype=float, **params):
    """A fitted distance-routing mixture of class `cls` whose experts predict each row on its own, at magnitudes
    spread over eight decades so that the order of every sum over them shows."""
    est = cls(RowWise(), n_estimators=N_EXPERTS, split="random", routing="distance", random_state=0)
    est.fit(np.c_[np.arange(4.0), np.arange(4.0)], np.arange(4.0))
    est.estimators_ = [RowWise(s * scale, o * scale, n_outputs, dtype) for s, o in zip(SCALES, OFFSETS)]
    est.estimator_centers_ = CENTERS.copy()
    return est.set_params(**params)


def assert_same(ours, theirs):
    for a, b in zip(ours, theirs):
        np.testing.assert_array_equal(a, b, strict=True)


@pytest.mark.parametrize("eps", EPSILONS, ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("n_outputs", [None, 2], ids=["1-output", "2-outputs"])
@pytest.mark.parametrize("n_active", range(1, N_EXPERTS + 1), ids=lambda k: f"n_active={k}")
def test_batch_sums_each_rows_experts_as_the_row_alone(n_active, n_outputs, method, eps):
    params = dict(n_active=n_active, aggregation_method=method, epsilon=eps)
    ours = routed(MoE, n_outputs, **params).predict(X_test, return_std=True)
    assert_same(ours, plain.route_distance(routed(MoE, n_outputs, **params), X_test))
    assert_same(ours, routed(PerRow, n_outputs, **params).predict(X_test, return_std=True))


# Experts of one output as (n, 1), and stacks that the kernels leave to NumPy's own steps: float32 predictions, or
# magnitudes beyond the kernels' range.
@pytest.mark.parametrize("experts", [{}, dict(dtype=np.float32), dict(scale=1e50)], ids=["float64", "float32", "huge"])
@pytest.mark.parametrize("method, eps", list(itertools.product(METHODS, [1e-3, 1])))
@pytest.mark.parametrize("n_outputs", [None, 1, 2], ids=["1-output", "(n, 1)", "2-outputs"])
@pytest.mark.parametrize("n_active", [1, 8, 9, 12], ids=lambda k: f"n_active={k}")
def test_other_stacks_sum_each_rows_experts_as_the_row_alone(n_active, n_outputs, method, eps, experts):
    params = dict(n_active=n_active, aggregation_method=method, epsilon=eps)
    ours = routed(MoE, n_outputs, **experts, **params).predict(X_test, return_std=True)
    assert_same(ours, plain.route_distance(routed(MoE, n_outputs, **experts, **params), X_test))
