"""A signal during a long step is served at once, and an interrupted call keeps what it built as Python does.

A Python function's locals live as long as the traceback of an exception that leaves it, so a
KeyboardInterrupt reaches its caller before a million keys are released. dorv's calls that hold a
Python object per row do the same: their traceback entry's frame holds them, under the names the
plain steps give them.
"""
import numpy as np
import pytest

from dorv.augmentation import _category_balance_augmentation as cb
from dorv.augmentation import _histogram_augmentation, category_balance_augment, histogram_augment
from dorv.metrics import _balanced_scorer, make_categorical_balanced_scorer
from pending_signals import TRIPPED, StepProxy, in_a_step, served, tripping

_rng = np.random.default_rng(0)
X = _rng.normal(size=(600, 3))
y = _rng.exponential(size=600)
X_KEYS = np.column_stack([np.arange(600) % 4, X[:, 0]])

# (histogram_augment's keywords, NumPy step whose call number `at` trips): the signal comes during the
# shuffle that follows, which no bytecode serves.
SHUFFLES = {
    "more rows": (dict(factor=1.5), "arange", 2),
    "same size": (dict(factor=1.0), "arange", 1),
}


@pytest.mark.parametrize("kwargs, step, at", SHUFFLES.values(), ids=SHUFFLES.keys())
def test_histogram_serves_a_signal_after_the_shuffle(monkeypatch, kwargs, step, at):
    proxy = StepProxy(step, at)
    monkeypatch.setattr(_histogram_augmentation, "np", proxy)
    with served() as frames, pytest.raises(KeyboardInterrupt):
        histogram_augment(X, y, n_bins=8, random_state=0, **kwargs)
    assert len(frames) == 1 and not in_a_step(frames[0], __file__), frames[0]
    assert proxy.calls[-1] == TRIPPED, proxy.calls


def _frames(tb):
    while tb is not None:
        yield tb.tb_frame
        tb = tb.tb_next


def _scorer_call():
    class FirstColumn:
        def predict(self, X):
            return X[:, 1]

    scorer = make_categorical_balanced_scorer(lambda y_true, y_pred, sample_weight=None: 0.0, columns=0)
    return scorer(FirstColumn(), X_KEYS, y)


# (call, module, global wrapped so that its call number `at` trips, the interrupted function, its local
# holding the keys or the groups)
HELD = {
    "keys being made": (lambda: cb._resolve_columns_and_groups(X_KEYS, [0, 1]), cb, "_is_nan_scalar", 700,
                        "_resolve_columns_and_groups", "keys"),
    "augmentation after its groups": (
        lambda: category_balance_augment(X_KEYS, y, columns=0, random_state=0), cb, "_compute_group_indices",
        1, "category_balance_augment", "group_to_indices"),
    "scorer after its weights": (_scorer_call, _balanced_scorer, "_compute_balancing_weights", 1, "scorer",
                                 "keys"),
}


@pytest.mark.parametrize("call, module, name, at, function, local", HELD.values(), ids=HELD.keys())
def test_an_interrupted_call_keeps_its_rows_with_the_traceback(monkeypatch, call, module, name, at, function,
                                                               local):
    monkeypatch.setattr(module, name, tripping(getattr(module, name), at))
    with served(), pytest.raises(KeyboardInterrupt) as caught:
        call()
    held = [f.f_locals[local] for f in _frames(caught.value.__traceback__) if f.f_code.co_name == function]
    assert len(held) == 1, [f.f_code.co_name for f in _frames(caught.value.__traceback__)]
    assert len(held[0]) == (4 if local == "group_to_indices" else len(X_KEYS))
