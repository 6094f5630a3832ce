import copy

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import BayesianRidge

from _timing import Case
from reference import mixture_of_experts as ref

from dorv.ensemble import MixtureOfExpertsRegressor


class Lookup(RegressorMixin, BaseEstimator):
    """An expert whose predictions for the benchmark's rows are already known: the routing is all that is timed."""

    def __init__(self, mean=None, std=None):
        self.mean = mean
        self.std = std

    def fit(self, X, y):
        return self

    def predict(self, X, return_std=False):
        return (self.mean, self.std) if return_std else self.mean


class RowWise(RegressorMixin, BaseEstimator):
    """An expert whose means and stds come from each row alone by element-wise arithmetic: cheap, and the same
    whichever rows it predicts together, so the distance routing is compared bit for bit."""

    def __init__(self, scale=1.0, offset=0.0):
        self.scale = scale
        self.offset = offset

    def fit(self, X, y):
        return self

    def predict(self, X, return_std=False):
        mean = self.scale * (X[:, 0] * X[:, 0] - X[:, 1]) + self.offset
        return (mean, self.scale * (1.0 + X[:, 0] * X[:, 0])) if return_std else mean


class Linear(RegressorMixin, BaseEstimator):
    """A cheap expert: a least-squares plane, with a constant spread."""

    def fit(self, X, y):
        A = np.c_[X, np.ones(len(X))]
        self.coef_ = np.linalg.lstsq(A, y, rcond=None)[0]
        return self

    def predict(self, X, return_std=False):
        mean = X @ self.coef_[:-1] + self.coef_[-1]
        return (mean, np.ones(len(X))) if return_std else mean


class OwnMixture(MixtureOfExpertsRegressor):
    """Overrides only the mixture, which the "simple" and "inverse_variance" aggregations never reach."""

    def _mixture_aggregation(self, means, stds, weights=None):
        return super()._mixture_aggregation(means, stds, weights)


def fitted(experts, n_features, cls=MixtureOfExpertsRegressor, **params):
    est = cls(BayesianRidge(), n_estimators=len(experts), split="random", random_state=0)
    rng = np.random.default_rng(1)
    est.fit(rng.normal(size=(50, n_features)), rng.normal(size=50))
    est.estimators_ = experts
    return est.set_params(**params)


def near(ours, theirs):
    """An array epsilon broadcasts the weights' arithmetic otherwise, as the plain steps do: equal to about 1e-7."""
    return np.allclose(ours, theirs, rtol=0, atol=1e-6)


def close(ours, theirs):
    """Batched predictions may reach BLAS in another order than one row at a time."""
    return all(np.allclose(a, b, rtol=1e-12, atol=0) for a, b in zip(ours, theirs))


def cases():
    rng = np.random.default_rng(0)

    # Distance routing: 10 experts over regions of a 10 000-row input.
    X = rng.uniform(-3, 3, size=(10_000, 4))
    y = np.sin(X[:, 0]) + X[:, 1] + rng.normal(scale=0.1, size=len(X))
    est = MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=10, n_clusters=5, random_state=0,
                                    routing="distance").fit(X, y)
    for method in ("mixture", "simple"):
        est.set_params(aggregation_method=method)
        yield Case(f"distance routing 10_000 rows, 10 experts, {method}",
                   lambda e=copy.copy(est): e.predict(X, return_std=True), "one task per row (k predicts each)",
                   lambda e=copy.copy(est): ref.route_distance(e, X), check=close)

    # An epsilon that is not an exact number aggregates one row at a time: the ratio is that path's slowdown.
    Xr = rng.uniform(-3, 3, size=(20_000, 4))
    yr = np.sin(Xr[:, 0]) + Xr[:, 1] + rng.normal(scale=0.1, size=len(Xr))
    for expert in (BayesianRidge(), DummyRegressor(), Linear()):
        est = MixtureOfExpertsRegressor(expert, n_estimators=10, n_clusters=5, random_state=0,
                                        routing="distance").fit(Xr, yr)
        slow = copy.copy(est).set_params(epsilon=np.array([1e-6]))
        yield Case(f"distance routing 20_000 rows, 10 {type(expert).__name__}, eps=1e-6",
                   lambda e=est: e.predict(Xr), "the same with eps=np.array([1e-6]) (row at a time)",
                   lambda e=slow: e.predict(Xr), check=near)

    # Distance routing over row-wise experts: the aggregation of 8 of 10 experts per row is what is timed.
    Xd = rng.uniform(-3, 3, size=(2_000, 2))
    experts = [RowWise(s, o) for s, o in zip(10.0 ** rng.uniform(-2, 2, size=10), rng.normal(size=10))]
    centers = rng.uniform(-3, 3, size=(10, 2))
    for cls, method, eps in [(MixtureOfExpertsRegressor, "mixture", 1e-6), (MixtureOfExpertsRegressor, "mixture", 1),
                             (MixtureOfExpertsRegressor, "inverse_variance", 1e-6),
                             (MixtureOfExpertsRegressor, "inverse_variance", 1),
                             (MixtureOfExpertsRegressor, "simple", 1e-6),
                             (OwnMixture, "simple", 1e-6), (OwnMixture, "inverse_variance", 1e-6)]:
        est = fitted(experts, 2, cls, routing="distance", aggregation_method=method, n_active=8, epsilon=eps)
        est.estimator_centers_ = centers
        owner = "" if cls is MixtureOfExpertsRegressor else f" ({cls.__name__})"
        yield Case(f"distance routing 2_000 rows, k=8 of 10, {method}, eps={eps!r}{owner}",
                   lambda e=est: e.predict(Xd, return_std=True), "one task per row (k predicts each)",
                   lambda e=est: ref.route_distance(e, Xd))

    # Confidence routing: selection and aggregation over known expert predictions.
    for n, q, n_experts in [(100_000, None, 10), (20_000, 3, 10), (1_000, None, 10)]:
        shape = (n,) if q is None else (n, q)
        experts = [Lookup(rng.normal(size=shape), rng.uniform(0.1, 1.0, size=shape)) for _ in range(n_experts)]
        Xc = np.zeros((n, 2))
        for method in ("mixture", "inverse_variance", "simple"):
            est = fitted(experts, 2, aggregation_method=method, n_active=3)
            yield Case(f"confidence routing {shape}, {n_experts} experts, k=3, {method}",
                       lambda e=est: e._route_confidence(Xc), "selection and aggregation in NumPy",
                       lambda e=est: ref.route_confidence(e, Xc))
