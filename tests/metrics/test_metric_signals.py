"""A signal that arrives during one NumPy step of a metric is served before the next step starts."""
import signal

import numpy as np
import pytest
import sklearn.metrics as skm
from sklearn.linear_model import LinearRegression

import dorv.metrics as dm
from dorv.metrics import _balanced_scorer, _fvu, _log_metrics
from pending_signals import TRIPPED, StepProxy, assert_first_block_served, in_a_step, served

_rng = np.random.default_rng(0)
T = _rng.lognormal(size=40)
P = T * _rng.lognormal(0.0, 0.3, size=40)
W = _rng.random(40)
T_NAN = np.where(np.arange(40) % 7 == 0, np.nan, T)
# Long inputs are transformed by NumPy's own ufunc in blocks, with signals served between them.
T_LONG = _rng.lognormal(size=(300_007, 2))
P_LONG = T_LONG * _rng.lognormal(0.0, 0.3, size=T_LONG.shape)

# (call, module whose `np` is replaced, step whose call number `at` makes the signal pending)
CASES = {
    "log transform of y_true": (lambda: dm.mean_squared_log_error(T, P), _log_metrics, "log1p", 1),
    "log10 transform of y_true": (lambda: dm.log10_r2_score(T, P), _log_metrics, "log10", 1),
    "log transform of a long input": (lambda: dm.mean_squared_log_error(T_LONG, P_LONG), _log_metrics,
                                      "log1p", 1),
    "weight conversion": (lambda: dm.mean_squared_log_error(T, P, sample_weight=W), _log_metrics, "asarray", 1),
    "weight sum": (lambda: dm.log_r2_score(T, P, sample_weight=W), _log_metrics, "sum", 1),
    "residual sum": (lambda: dm.log_r2_score(T, P), _log_metrics, "sum", 1),
    "total sum": (lambda: dm.log_r2_score(T, P, sample_weight=W), _log_metrics, "sum", 3),
    "weighted mean": (lambda: dm.mean_absolute_log_error(T, P, sample_weight=W), _log_metrics, "average", 1),
    "transform under drop": (lambda: dm.mean_squared_log_error(T_NAN, P, nan_policy="drop"), _log_metrics,
                             "log1p", 1),
    "rows kept under drop": (lambda: dm.mean_squared_log_error(T_NAN, P, nan_policy="drop"), _log_metrics,
                             "compress", 1),
    "fvu weight conversion": (lambda: dm.fraction_of_variance_unexplained(T, P, sample_weight=W), _fvu,
                              "asarray", 1),
}


@pytest.mark.parametrize("call, module, step, at", CASES.values(), ids=CASES.keys())
def test_signal_is_served_before_the_next_step(monkeypatch, call, module, step, at):
    proxy = StepProxy(step, at)
    monkeypatch.setattr(module, "np", proxy)
    with served() as frames, pytest.raises(KeyboardInterrupt):
        call()
    assert len(frames) == 1 and not in_a_step(frames[0], __file__), frames[0]
    assert proxy.calls[-1] == TRIPPED  # no NumPy step started after it


def test_a_long_transform_serves_a_signal_after_its_first_block(monkeypatch):
    assert_first_block_served(monkeypatch, _log_metrics, np.log10,
                              lambda: dm.mean_squared_log10_error(T_LONG, P_LONG), T_LONG, __file__)


def test_an_input_resized_between_blocks_stops_the_transform(monkeypatch):
    # The handler frees the memory the next blocks would read: nothing is read through it.
    y = T_LONG.copy()
    proxy = StepProxy("empty")
    proxy.log10 = np.log10
    monkeypatch.setattr(_log_metrics, "np", proxy)
    previous = signal.signal(signal.SIGUSR1, lambda *_: y.resize((len(y) // 3, 2), refcheck=False))
    try:
        with pytest.raises(RuntimeError, match="^an input array was resized or reallocated during the call$"):
            dm.mean_squared_log10_error(y, P_LONG)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert y.shape == (len(T_LONG) // 3, 2)


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("family, metric", [(np.log1p, dm.root_mean_squared_log_error),
                                            (np.log10, dm.root_mean_squared_log10_error)])
def test_long_transform_has_the_values_of_one_call(family, metric, order):
    t, p = np.asarray(T_LONG, order=order), np.asarray(P_LONG, order=order)
    expected = skm.root_mean_squared_error(family(t), family(p), multioutput="raw_values")
    assert metric(t, p, multioutput="raw_values").tobytes() == expected.tobytes()


def test_scorer_serves_the_signal_before_scoring(monkeypatch):
    X = np.column_stack([np.arange(40) % 3, T])
    estimator = LinearRegression().fit(X, P)
    scored = []

    def score_func(y_true, y_pred, sample_weight=None):
        scored.append(True)
        return 0.0

    scorer = dm.make_categorical_balanced_scorer(score_func, columns=[0])
    proxy = StepProxy("asarray")
    monkeypatch.setattr(_balanced_scorer, "np", proxy)
    with served() as frames, pytest.raises(KeyboardInterrupt):
        scorer(estimator, X, P, sample_weight=list(W))
    assert len(frames) == 1 and not in_a_step(frames[0], __file__), frames[0]
    assert not scored and proxy.calls[-1] == TRIPPED
