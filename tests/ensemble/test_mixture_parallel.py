import logging
import os
import pickle
from functools import partial

import joblib
import numpy as np
import pytest
from sklearn.base import clone

from children import DEADLINE
from experts import LinearStd, PidRidge

from dorv.ensemble import MixtureOfExpertsRegressor as MoE
from dorv.ensemble import _mixture_of_experts as moe_module

rng = np.random.default_rng(3)
X = rng.normal(size=(90, 3))
y = X @ [1.0, 2.0, -1.0] + np.sin(3 * X[:, 0]) + rng.normal(scale=0.1, size=90)
X_test = rng.normal(size=(25, 3))


def assert_same_fit(a, b):
    assert len(a.estimators_) == len(b.estimators_)
    for ea, eb in zip(a.estimators_, b.estimators_):
        np.testing.assert_array_equal(ea.coef_, eb.coef_)
    np.testing.assert_array_equal(a.estimator_centers_, b.estimator_centers_)
    for ia, ib in zip(a.estimator_train_indices_, b.estimator_train_indices_):
        np.testing.assert_array_equal(ia, ib)


@pytest.mark.parametrize("split, workers", [("random", "threads"), ("kmeans", "processes")])
def test_two_jobs_fit_and_predict_like_one(split, workers):
    one = MoE(PidRidge(), n_estimators=4, n_clusters=2, split=split, random_state=0).fit(X, y)
    two = clone(one).set_params(n_jobs=2).fit(X, y)
    assert_same_fit(one, two)
    pids = {e.fit_pid_ for e in two.estimators_}
    assert (os.getpid() not in pids) == (workers == "processes")
    for routing in ("confidence", "distance"):
        for est in (one, two):
            est.set_params(routing=routing)
        want, got = one.predict(X_test, return_std=True), two.predict(X_test, return_std=True)
        np.testing.assert_array_equal(want[0], got[0])
        np.testing.assert_array_equal(want[1], got[1])


def test_kmeans_job_pickles_and_rebuilds(monkeypatch):
    seen = []

    def recording_delayed(fn):
        seen.append(fn)
        return joblib.delayed(fn)

    monkeypatch.setattr(moe_module, "delayed", recording_delayed)
    est = MoE(LinearStd(), n_estimators=2, n_clusters=2, random_state=0).fit(X, y)
    (job,) = seen
    assert job.__qualname__ == "MixtureOfExpertsRegressor._fit_kmeans_split.<locals>._fit_single_expert_kmeans"
    assert job.__module__ == "dorv.ensemble._mixture_of_experts"
    twin = pickle.loads(pickle.dumps(job))
    assert twin is not job and twin.__qualname__ == job.__qualname__
    idx = est.estimator_train_indices_[0]
    expert, center, indices = twin((X[idx], y[idx], idx))
    np.testing.assert_array_equal(expert.coef_, est.estimators_[0].coef_)
    np.testing.assert_array_equal(center, est.estimator_centers_[0])
    assert indices is idx


def test_dask_workers_fit_the_same_experts():
    distributed = pytest.importorskip("distributed")
    sequential = MoE(PidRidge(), n_estimators=4, n_clusters=2, random_state=0).fit(X, y)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=logging.ERROR,
                                  death_timeout=DEADLINE) as cluster, \
            distributed.Client(cluster, timeout=DEADLINE) as client:
        client.wait_for_workers(2, timeout=DEADLINE)
        worker_pids = set(client.run(os.getpid).values())
        with joblib.parallel_backend("dask", wait_for_workers_timeout=DEADLINE):
            remote = clone(sequential).fit(X, y)
    assert_same_fit(sequential, remote)
    assert {e.fit_pid_ for e in remote.estimators_} <= worker_pids and os.getpid() not in worker_pids


def test_fitted_mixture_pickles_into_a_fresh_process(run_python, tmp_path):
    est = MoE(PidRidge(), n_estimators=3, n_clusters=2, random_state=0, routing="distance").fit(X, y)
    path = tmp_path / "mixture.pkl"
    path.write_bytes(pickle.dumps((est, X_test)))
    out = run_python(f"""
        import pickle, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        import numpy as np
        est, X = pickle.loads(open({str(path)!r}, "rb").read())
        assert "dorv.ensemble._mixture_of_experts" in sys.modules
        preds, stds = est.predict(X, return_std=True)
        np.save({str(tmp_path / "preds.npy")!r}, np.stack([preds, stds]))
        print(type(est).__module__, est.routing)
    """)
    assert out.split() == ["dorv.ensemble._mixture_of_experts", "distance"]
    np.testing.assert_array_equal(np.load(tmp_path / "preds.npy"), np.stack(est.predict(X_test, return_std=True)))


def test_fits_in_threads_equal_sequential_ones(same_in_threads):
    base = MoE(LinearStd(), n_estimators=4, n_clusters=3, random_state=7)

    def fit(split):
        return clone(base).set_params(split=split).fit(X, y)

    same_in_threads([partial(fit, split) for split in ("kmeans", "random") * 4],
                    check=lambda got, want: assert_same_fit(want, got))
