"""A signal handler that resizes the caller's input while a call runs: the call returns or raises, and
reads nothing that was freed (the sanitizer build reports any such read; the release build often faults).

The handler shrinks the input in place to a third of its rows (`refcheck=False`: NumPy reallocates the
memory). It fires at delays spread over one undisturbed call, so that it lands in the kernels' stretches,
at their serve points and between the steps.
"""
import signal
import time

import numpy as np
import pytest

from dorv.augmentation import (category_balance_augment, gaussian_augment, histogram_augment,
                               resample_augment, smote_augment)
from dorv.ensemble import MixtureOfExpertsRegressor, VotingRegressor
from dorv.metrics import (fraction_of_variance_unexplained, log_r2_score, mean_absolute_log_error,
                          mean_squared_log_error)
from dorv.metrics._balanced_scorer import _compute_balancing_weights
from dorv.preprocessing import LogarithmScaler

GUARD = "an input array was resized or reallocated during the call"
DELAYS = 12


def _inputs():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40_000, 10))
    return {
        "X": X,
        "y": rng.normal(size=40_000),
        "X_small": X[:2_000].copy(),
        "y_small": rng.normal(size=2_000),
        "X_categories": np.column_stack([rng.integers(0, 40, 100_000) ** 2 % 97, rng.normal(size=(100_000, 3))]),
        "y_categories": rng.normal(size=100_000),
        "t": rng.random(1_000_000),
        "p": rng.random(1_000_000),
        "S": rng.random((400_000, 4)) * 10,
        "P": rng.normal(size=(300_000, 8)),
        "M": rng.normal(size=(8, 300_000)),
        "D": rng.random((8, 300_000)) + 0.1,
        "keys": np.tile(np.arange(50.0), 4_000),
    }


# Each family's call on the named inputs; the first one named is the one the handler resizes.
CASES = {
    "resample": (("X", "y"), lambda X, y: resample_augment(X, y, factor=5.0, random_state=0)),
    "histogram": (("X", "y"), lambda X, y: histogram_augment(X, y, n_bins=64, x_bins=64, y_bins=64, target="xy",
                                                             factor=3.0, random_state=0)),
    "category-balance": (("X_categories", "y_categories"),
                         lambda X, y: category_balance_augment(X, y, columns=[0], random_state=0)),
    "gaussian": (("X", "y"), lambda X, y: gaussian_augment(X, y, 4.0, X_std=0.1, random_state=0)),
    "smote": (("X_small", "y_small"), lambda X, y: smote_augment(X, y, factor=50.0, random_state=0)),
    "voting-statistics": (("P",), lambda P: VotingRegressor([("a", None)])._compute_weighted_statistics(
        P, return_std=True)),
    "voting-weighted-statistics": (("P",), lambda P: VotingRegressor(
        [(str(k), None) for k in range(8)], weights=np.arange(1.0, 9.0))._compute_weighted_statistics(
        P, return_std=True)),
    "mixture-aggregation": (("M", "D"), lambda M, D: MixtureOfExpertsRegressor()._mixture_aggregation(M, D)),
    "mixture-weighted-aggregation": (("D", "M"), lambda D, M: MixtureOfExpertsRegressor()._mixture_aggregation(
        M, D, np.arange(1.0, 9.0))),
    "msle": (("t", "p"), mean_squared_log_error),
    "male-predictions": (("p", "t"), lambda p, t: mean_absolute_log_error(t, p)),
    "log-r2": (("t", "p"), log_r2_score),
    "fvu": (("t", "p"), fraction_of_variance_unexplained),
    "scaler": (("S",), lambda S: LogarithmScaler(mode="log1p", eps=1e-3).fit_transform(S)),
    "balancing-weights": (("keys",), lambda keys: _compute_balancing_weights(keys, 1.0)),
}

_INPUTS = _inputs()


def _fresh(names):
    # Arrays that own their memory, as resize(refcheck=False) needs.
    return [np.array(_INPUTS[name], order="K") for name in names]


def _shrink(a):
    a.resize((len(a) // 3,) + a.shape[1:], refcheck=False)


def call_with_shrinking_input(case, delay):
    """Runs the case with a handler that shrinks its first input after `delay` seconds; returns the
    exception the call raised, or None."""
    names, call = CASES[case]
    arrays = _fresh(names)

    def handler(signum, frame):
        _shrink(arrays[0])

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            call(*arrays)
        except Exception as e:  # the guard's error, or what NumPy raises on the shrunk input
            return e
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
        return None
    finally:
        signal.signal(signal.SIGALRM, previous)


def sweep(case, delays=DELAYS):
    """The outcomes of the case with the handler firing at `delays` points spread over one undisturbed call."""
    names, call = CASES[case]
    start = time.perf_counter()
    call(*_fresh(names))
    span = time.perf_counter() - start
    return [call_with_shrinking_input(case, span * (k + 0.5) / delays) for k in range(delays)]


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_a_handler_that_shrinks_an_input_stops_the_call_or_lets_it_finish(case):
    for outcome in sweep(case):
        if isinstance(outcome, RuntimeError):
            assert str(outcome) == GUARD



def test_an_input_shrunk_before_the_kernel_stops_it_with_the_guards_error(monkeypatch):
    # The handler runs while the voting kernel converts its weights, after it took the stack's buffer.
    from pending_signals import StepProxy, _TRIP

    from dorv.ensemble import _voting

    P = np.random.default_rng(2).normal(size=(30_000, 4))
    shrunk = []

    def handler(signum, frame):
        _shrink(P)
        shrunk.append(P.shape)

    monkeypatch.setattr(_voting, "np", StepProxy("asanyarray"))
    est = VotingRegressor([(str(k), None) for k in range(4)], weights=[1.0, 2.0, 3.0, 4.0])
    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        with pytest.raises(RuntimeError, match=GUARD):
            est._compute_weighted_statistics(P, return_std=True)
    finally:
        signal.signal(signal.SIGUSR1, previous)
        _TRIP.clear()
    assert shrunk == [(10_000, 4)]
