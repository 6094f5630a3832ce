import inspect

import numpy as np
import pytest
from scipy.spatial.distance import cdist
from sklearn.base import BaseEstimator, RegressorMixin, clone, is_regressor
from sklearn.cluster import KMeans
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import BayesianRidge, LinearRegression

from experts import FailingFit, Interrupt, LinearStd

from dorv.ensemble import MixtureOfExpertsRegressor as MoE
from dorv.ensemble import _mixture_of_experts as moe_module

rng = np.random.default_rng(0)
X = rng.normal(size=(60, 3))
y = X @ [1.0, -2.0, 0.5] + rng.normal(scale=0.1, size=60)
SIGNATURE = ("(estimator=None, n_estimators=10, split='kmeans', sampling_factor=2.0, n_clusters=5, "
             "random_state=None, routing='confidence', n_active=2, aggregation_method='mixture', "
             "copy_X_y_train=True, epsilon=1e-09, n_jobs=None, distance_cols=None)")


def test_module_shape():
    names = [k for k in vars(moe_module) if not k.startswith("__")]
    assert names == ["np", "Parallel", "delayed", "cdist", "BaseEstimator", "RegressorMixin", "clone", "KMeans",
                     "check_array", "check_random_state", "check_X_y", "FLOAT_DTYPES", "check_is_fitted",
                     "MixtureOfExpertsRegressor"]


def test_class_shape():
    assert MoE.__bases__ == (RegressorMixin, BaseEstimator)
    assert is_regressor(MoE())
    assert MoE.__module__ == "dorv.ensemble._mixture_of_experts"
    assert MoE.__qualname__ == "MixtureOfExpertsRegressor" and MoE.__doc__ is None
    assert str(inspect.signature(MoE)) == SIGNATURE
    methods = {"fit": "(self, X, y)", "_get_n_samples": "(self, X)", "_fit_random_split": "(self, X, y)",
               "_fit_kmeans_split": "(self, X, y)", "predict": "(self, X, return_std=False, **kwargs)",
               "_route_confidence": "(self, X, **kwargs)", "_route_distance": "(self, X, **kwargs)",
               "_aggregate_predictions": "(self, means, stds, weights=None)",
               "_simple_aggregation": "(self, means, stds)", "_inverse_variance_aggregation": "(self, means, stds)",
               "_mixture_aggregation": "(self, means, stds, weights=None)"}
    for name, signature in methods.items():
        fn = vars(MoE)[name]
        assert str(inspect.signature(fn)) == signature
        assert fn.__qualname__ == f"MixtureOfExpertsRegressor.{name}" and fn.__doc__ is None
    assert "_parameter_constraints" not in vars(MoE)


def test_constructor_stores_and_clones(python_twin):
    base = BayesianRidge()
    est = MoE(base, 3, "random", 1.5, 2, 7, "distance", 1, "simple", False, 1e-6, 2, [True, False, True])
    assert est.get_params(deep=False) == dict(
        estimator=base, n_estimators=3, split="random", sampling_factor=1.5, n_clusters=2, random_state=7,
        routing="distance", n_active=1, aggregation_method="simple", copy_X_y_train=False, epsilon=1e-6, n_jobs=2,
        distance_cols=[True, False, True])
    assert repr(est) == repr(python_twin("MixtureOfExpertsRegressor", SIGNATURE)(**est.get_params(deep=False)))
    twin = clone(est)
    assert twin.distance_cols == [True, False, True] and twin.estimator is not base
    # Nothing is checked before fit.
    assert MoE(n_estimators=-5, split=object()).n_estimators == -5


BAD_X = np.ones((4, 2, 2))


@pytest.mark.parametrize("params, data, message", [
    (dict(estimator=None), (BAD_X, np.ones(4)), "Found array with dim 3"),
    (dict(estimator=None, n_estimators=0), None, "estimator must be provided"),
    (dict(n_estimators=0, n_active=0), None, "n_estimators must be positive, got 0"),
    (dict(n_active=0, split="x"), None, "n_active must be positive, got 0"),
    (dict(n_estimators=1), None, "n_active cannot exceed n_estimators, got 2 > 1"),
    (dict(split="x", routing="y"), None, "split must be 'random' or 'kmeans', got x"),
    (dict(routing="y", aggregation_method="z"), None, "routing must be 'confidence' or 'distance', got y"),
    (dict(aggregation_method="z", sampling_factor=0), None,
     "aggregation_method must be 'mixture', 'inverse_variance', or 'simple', got z"),
    (dict(sampling_factor=0, n_clusters=0), None, "sampling_factor must be positive, got 0.000000"),
    (dict(n_clusters=0, epsilon=0), None, "n_clusters must be positive, got 0"),
    (dict(epsilon=-1e-09, n_clusters=500), None, "epsilon must be positive, got -0.000000"),
    (dict(n_clusters=50, distance_cols=[False] * 3), (X[:20], y[:20]),
     "n_clusters (50) cannot exceed number of samples (20)"),
    (dict(distance_cols=[True] * 4), None, "distance_cols mask length must equal n_features (3), got 4"),
    (dict(distance_cols=[0, 0, 0], split="random"), None, "distance_cols must select at least one column"),
], ids=["check_X_y-first", "estimator", "n_estimators", "n_active", "n_active>n_estimators", "split", "routing",
        "aggregation", "sampling_factor", "n_clusters", "epsilon", "n_clusters>rows", "mask-length", "mask-empty"])
def test_checks_in_order(params, data, message):
    est = MoE(**{"estimator": LinearStd(), **params})
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        est.fit(*(data or (X, y)))
    mask_check = "distance_cols" in message and "n_clusters" not in message
    assert hasattr(est, "random_state_") == mask_check
    assert not hasattr(est, "estimators_") and not hasattr(est, "distance_cols_")
    if mask_check:
        assert est.estimator_train_indices_ == [] and est.X_train_.shape == X.shape


@pytest.mark.parametrize("params, expected", [
    (dict(n_active=10**100), ValueError(f"n_active cannot exceed n_estimators, got {10**100} > 10")),
    (dict(n_clusters=2**63), ValueError("n_clusters (9223372036854775808) cannot exceed number of samples (60)")),
    # The k-means split draws the experts' clusters first, the random split allocates their centres first.
    (dict(n_estimators=10**100, n_active=1), lambda: np.random.RandomState(0).choice(5, 10**100)),
    (dict(n_estimators=2.0**63, n_active=1), lambda: np.random.RandomState(0).choice(5, 2.0**63)),
    (dict(n_estimators=10**100, n_active=1, split="random"), lambda: np.zeros((10**100, 3))),
    (dict(n_estimators=2**62, n_active=1, split="random"), lambda: np.zeros((2**62, 3))),
    (dict(sampling_factor=1e300), lambda: np.random.RandomState(0).choice(60, size=round(60 / 10 * 1e300))),
    (dict(sampling_factor=1e17, split="random"),
     lambda: np.random.RandomState(0).choice(60, size=round(60 / 10 * 1e17))),
], ids=["n_active", "n_clusters", "10**100 experts", "2**63 experts", "10**100 random experts",
        "2**62 random experts", "1e300 sampling", "1e17 sampling"])
@pytest.mark.filterwarnings("ignore:invalid value encountered in cast:RuntimeWarning")
def test_huge_sizes_fail_as_the_formulation(params, expected, same_as_formulation):
    est = MoE(**{"estimator": LinearStd(), "random_state": 0, **params})
    same_as_formulation(lambda: est.fit(X, y), expected)
    assert not hasattr(est, "estimators_")


def test_n_clusters_need_only_be_positive_for_the_random_split():
    est = MoE(LinearStd(), split="random", n_clusters=50, random_state=0).fit(X[:20], y[:20])
    assert len(est.estimators_) == 10 and not hasattr(est, "kmeans_")


@pytest.mark.parametrize("n, n_estimators, factor, expected", [
    (100, 10, 2.0, 20), (25, 10, 1.0, 2), (35, 10, 1.0, 4), (3, 10, 1.0, 1), (10, 4, 0.5, 1)],
    ids=["defaults", "half-down", "half-up", "floor", "1.25"])
def test_sample_size(n, n_estimators, factor, expected):
    Xn = np.random.default_rng(1).normal(size=(n, 2))
    est = MoE(LinearRegression(), n_estimators=n_estimators, sampling_factor=factor, split="random",
              n_active=1, random_state=0)
    assert est._get_n_samples(Xn) == expected and type(est.n_samples_) is int
    est.set_params(estimator=LinearStd()).fit(Xn, Xn[:, 0])
    assert est.n_samples_ == expected and all(len(i) == expected for i in est.estimator_train_indices_)


def replay_random(seed, n_estimators, m):
    rs = np.random.RandomState(seed)
    return [rs.choice(len(X), size=m, replace=True) for _ in range(n_estimators)]


def assert_experts_fitted_on(est, samples, Xs=X, ys=y):
    assert len(est.estimators_) == len(samples)
    for expert, center, idx in zip(est.estimators_, est.estimator_centers_, samples):
        reference = clone(est.estimator).fit(Xs[idx], ys[idx])
        np.testing.assert_allclose(expert.coef_, reference.coef_, rtol=1e-12)
        np.testing.assert_array_equal(center, np.mean(Xs[idx], axis=0))
    assert est.estimator_centers_.dtype == np.float64


@pytest.mark.parametrize("n_jobs", [None, 2], ids=["sequential", "threads"])
def test_random_split_replays_its_draws(n_jobs):
    est = MoE(LinearStd(), n_estimators=4, split="random", random_state=3, n_jobs=n_jobs).fit(X, y)
    samples = replay_random(3, 4, est.n_samples_)
    assert est.n_samples_ == 30
    for got, want in zip(est.estimator_train_indices_, samples):
        np.testing.assert_array_equal(got, want)
    assert_experts_fitted_on(est, samples)
    np.testing.assert_array_equal(est.X_train_, X)
    assert est.X_train_ is not X and est.distance_cols_.dtype == bool and est.distance_cols_.all()


def test_random_state_instance_is_the_generator():
    rs = np.random.RandomState(5)
    est = MoE(LinearStd(), n_estimators=2, split="random", random_state=rs).fit(X, y)
    assert est.random_state_ is rs
    samples = replay_random(5, 2, est.n_samples_)
    np.testing.assert_array_equal(est.estimator_train_indices_[1], samples[1])


def replay_kmeans(seed, Xs, mask, n_clusters, n_estimators, m, eps=1e-09):
    rs = np.random.RandomState(seed)
    km = KMeans(n_clusters=n_clusters, random_state=rs, n_init="auto").fit(Xs[:, mask])
    targets = rs.choice(n_clusters, n_estimators)
    w = 1.0 / (cdist(Xs[:, mask], km.cluster_centers_) + eps)
    w = w / np.sum(w, axis=0, keepdims=True)
    return km, targets, [rs.choice(len(Xs), size=m, replace=True, p=w[:, t]) for t in targets]


@pytest.mark.parametrize("distance_cols, mask", [(None, [True] * 3), ([1, 0, 1], [True, False, True])],
                         ids=["all-columns", "int-mask-as-truth"])
def test_kmeans_split_replays_its_draws(distance_cols, mask):
    est = MoE(LinearStd(), n_estimators=6, n_clusters=3, random_state=11, distance_cols=distance_cols).fit(X, y)
    km, targets, samples = replay_kmeans(11, X, mask, 3, 6, est.n_samples_)
    np.testing.assert_array_equal(est.distance_cols_, mask)
    np.testing.assert_array_equal(est.target_clusters_, targets)
    np.testing.assert_array_equal(est.kmeans_.labels_, km.labels_)
    assert est.cluster_centers_masked_ is est.kmeans_.cluster_centers_
    for got, want in zip(est.estimator_train_indices_, samples):
        np.testing.assert_array_equal(got, want)
    assert_experts_fitted_on(est, samples)
    # The same seed gives the same draws on a refit.
    first = [i.copy() for i in est.estimator_train_indices_]
    est.fit(X, y)
    for a, b in zip(first, est.estimator_train_indices_):
        np.testing.assert_array_equal(a, b)


def test_row_on_its_own_centre_dominates_its_cluster():
    Xs = np.r_[np.random.default_rng(2).normal(scale=0.1, size=(30, 2)), [[50.0, 50.0]]]
    ys = Xs.sum(axis=1)
    est = MoE(LinearStd(), n_estimators=8, n_clusters=2, random_state=0).fit(Xs, ys)
    lone = est.kmeans_.labels_[-1]
    assert np.sum(est.kmeans_.labels_ == lone) == 1
    chosen = [idx for idx, t in zip(est.estimator_train_indices_, est.target_clusters_) if t == lone]
    assert chosen and all(np.mean(idx == 30) > 0.9 for idx in chosen)


def test_without_training_copies_and_refit_keeps_what_it_does_not_set():
    est = MoE(LinearStd(), n_estimators=3, n_clusters=2, random_state=0).fit(X, y)
    kmeans, X_train = est.kmeans_, est.X_train_
    est.set_params(split="random", copy_X_y_train=False).fit(X[:30], y[:30])
    assert est.kmeans_ is kmeans and est.X_train_ is X_train and len(est.estimator_train_indices_) == 3
    fresh = MoE(LinearStd(), n_estimators=3, split="random", copy_X_y_train=False, random_state=0).fit(X, y)
    assert not any(hasattr(fresh, a) for a in ("X_train_", "y_train_", "estimator_train_indices_"))
    assert not hasattr(fresh, "n_features_in_") and not hasattr(fresh, "n_outputs_")


def test_inputs_are_not_modified_and_multi_output_is_kept():
    Y = np.c_[y, -y]
    X0, Y0 = X.copy(), Y.copy()
    est = MoE(LinearStd(), n_estimators=3, n_clusters=2, random_state=0).fit(X, Y)
    np.testing.assert_array_equal(X, X0)
    np.testing.assert_array_equal(Y, Y0)
    assert est.y_train_.shape == (60, 2) and est.estimators_[0].coef_.shape == (4, 2)


@pytest.mark.parametrize("split", ["random", "kmeans"])
def test_expert_failure(split):
    est = MoE(FailingFit(ValueError("boom")), n_estimators=3, n_clusters=2, split=split, random_state=0)
    with pytest.raises(RuntimeError, match="^Expert failed to fit: boom$") as info:
        est.fit(X, y)
    assert isinstance(info.value.__context__, ValueError) and info.value.__cause__ is None
    # A failed fit does not look fitted.
    assert not hasattr(est, "estimators_") and not hasattr(est, "estimator_centers_")
    with pytest.raises(NotFittedError):
        est.predict(X)
    assert est.n_samples_ == 40 and hasattr(est, "target_clusters_") == (split == "kmeans")
    # A failed refit keeps the previous experts.
    est.set_params(estimator=LinearStd()).fit(X, y)
    experts, centers = est.estimators_, est.estimator_centers_
    with pytest.raises(RuntimeError, match="Expert failed to fit"):
        est.set_params(estimator=FailingFit(KeyError("k"))).fit(X, y)
    assert est.estimators_ is experts and est.estimator_centers_ is centers
    with pytest.raises(Interrupt):
        est.set_params(estimator=FailingFit(Interrupt())).fit(X, y)


class BrokenKMeans:
    def __init__(self, error=None, **params):
        self.error = error

    def fit(self, X):
        raise self.error


class CentrelessKMeans:
    def __init__(self, **params):
        pass

    def fit(self, X):
        return self

    @property
    def cluster_centers_(self):
        raise AttributeError("no centres")


def test_kmeans_failure(monkeypatch):
    est = MoE(LinearStd(), n_estimators=3, n_clusters=2, random_state=0)
    monkeypatch.setattr(moe_module, "KMeans", lambda **kw: BrokenKMeans(ValueError("bad data"), **kw))
    with pytest.raises(RuntimeError, match="^K-means clustering failed: bad data$") as info:
        est.fit(X, y)
    assert isinstance(info.value.__context__, ValueError) and info.value.__cause__ is None
    assert not hasattr(est, "kmeans_") and not hasattr(est, "estimators_")
    assert hasattr(est, "random_state_") and hasattr(est, "distance_cols_") and hasattr(est, "X_train_")
    monkeypatch.setattr(moe_module, "KMeans", CentrelessKMeans)
    with pytest.raises(RuntimeError, match="^K-means clustering failed: no centres$"):
        est.fit(X, y)
    assert isinstance(est.kmeans_, CentrelessKMeans)
    monkeypatch.setattr(moe_module, "KMeans", lambda **kw: BrokenKMeans(Interrupt(), **kw))
    with pytest.raises(Interrupt):
        est.fit(X, y)


def test_other_errors_propagate_unchanged():
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        MoE(LinearStd(), n_estimators=2.5, split="random", random_state=0).fit(X, y)
