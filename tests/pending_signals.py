"""A signal made pending as one step of a call returns, and the frame in which the interpreter served it.

`tripping(real, at)` wraps a step: its call number `at` makes SIGUSR1 pending just before it returns
into the caller, with no bytecode after it that would serve the signal; `StepProxy` stands in for a
module's `np` and hands out every NumPy function so wrapped. Under `served()`, the handler records the
frame it interrupted and raises KeyboardInterrupt as the default SIGINT handler does. A signal served
between two steps interrupts no step: not a wrapper of this module, nor NumPy's or scikit-learn's
Python code, nor the test itself.
"""
import _thread
import collections
import contextlib
import functools
import os
import signal
import types

import numpy as np
import pytest
import sklearn

# Subscripting a missing key calls the factory from C: the signal is tripped with no frame run after it.
_TRIP = collections.defaultdict(functools.partial(_thread.interrupt_main, signal.SIGUSR1))
_PACKAGES = tuple(os.path.dirname(m.__file__) + os.sep for m in (np, sklearn))


TRIPPED = "<tripped>"


def tripping(real, at=1, calls=None):
    """`real` wrapped: each call is appended to `calls` as it starts; call number `at` appends TRIPPED and
    trips SIGUSR1 as it returns."""
    calls = [] if calls is None else calls
    name = getattr(real, "__name__", repr(real))

    def step(*args, **kwargs):
        calls.append(name)
        n = len(calls)
        is_trip = calls.count(name) == at
        result = real(*args, **kwargs)
        if is_trip:
            calls.append(TRIPPED)
            _TRIP[n]  # noqa: B018  (the subscript is the trip; nothing after it serves signals)
        return result

    return step


class StepProxy(types.SimpleNamespace):
    """NumPy for a module's `np` global: its functions wrapped (looked up without running Python code),
    the call number `at` of `name` tripping."""

    def __init__(self, name, at=1):
        self.calls = []
        for attr in dir(np):
            real = getattr(np, attr)
            if callable(real) and not isinstance(real, type):
                real = tripping(real, at if attr == name else 0, self.calls)
            setattr(self, attr, real)


def in_a_step(frame, test_file):
    """Whether `frame` is code of a step: a wrapper here, NumPy's or scikit-learn's Python, or the test."""
    filename = frame.f_code.co_filename
    return filename in (__file__, test_file) or filename.startswith(_PACKAGES)


@contextlib.contextmanager
def served():
    """SIGUSR1 handled by a handler that records the interrupted frame and raises KeyboardInterrupt."""
    frames = []

    def handler(signum, frame):
        frames.append(frame)
        signal.default_int_handler(signum, frame)

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        yield frames
    finally:
        signal.signal(signal.SIGUSR1, previous)
        _TRIP.clear()


def assert_first_block_served(monkeypatch, module, ufunc, call, x, test_file):
    """`call()`, whose long transform of `x` by NumPy's own `ufunc` (the blocks need it) writes into an
    array that the module's `np.empty` makes NaN and that trips the signal as it is made, is interrupted
    after its first block: only the first rows are written, with the values of one call."""
    proxy = StepProxy("full")
    setattr(proxy, ufunc.__name__, ufunc)
    made = []
    proxy.empty = tripping(lambda shape, dtype=None: made.append(np.full(shape, np.nan, dtype)) or made[-1])
    monkeypatch.setattr(module, "np", proxy)
    with served() as frames, pytest.raises(KeyboardInterrupt):
        call()
    assert len(frames) == 1 and not in_a_step(frames[0], test_file), frames[0]
    rows_done = (~np.isnan(made[0]).any(axis=1)).sum()
    assert 0 < rows_done < len(x)
    np.testing.assert_array_equal(made[0][:rows_done], ufunc(x[:rows_done]))
