"""Side-by-side timing: each case runs dorv and its comparison interleaved in one process."""
import threading
import time

import numpy as np
from threadpoolctl import threadpool_limits


def best_time(fn, number, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def one_blas_thread(f):
    """f with BLAS on one thread: predictions of linear models then time steadily beside each other."""
    def run():
        with threadpool_limits(1):
            return f()
    return run


def same_result(a, b):
    """Whether two results are the same: arrays (dtype, shape and bits), frames, tuples, scalars."""
    if isinstance(a, (tuple, list)) and isinstance(b, (tuple, list)):
        return len(a) == len(b) and all(same_result(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):  # groupings: the same groups in the same order
        return len(a) == len(b) and same_result(list(a.values()), list(b.values()))
    if hasattr(a, "to_numpy") and hasattr(b, "to_numpy"):
        return same_result(a.to_numpy(), b.to_numpy())
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        if a.dtype != b.dtype or a.shape != b.shape:
            return False
        if a.dtype.hasobject:
            return all(same_result(x, y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist()))
        return np.ascontiguousarray(a).tobytes() == np.ascontiguousarray(b).tobytes()
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return a == b


def compare(ours, theirs, budget=0.2, repeat=7, case_budget=20.0, min_repeat=3, check=True):
    """Best per-call time of `ours` and `theirs`, measured alternately.

    A short call runs `number` times a timing, so that each side's `repeat` timings take about `budget`
    seconds. A call too long for that runs once a timing, in as many pairs as fit in `case_budget`
    seconds, at least `min_repeat` and at most `repeat`: a 20 s call is timed 3 times a side, not 7.
    `check`: True to require equal results first (same_result), a callable(ours, theirs) to
    check them otherwise, False for a comparison that computes something else (a peer).
    """
    a, b = ours(), theirs()  # warm up (imports, caches)
    if check is True and not same_result(a, b):
        raise AssertionError("dorv's result differs from the comparison's")
    if callable(check) and not check(a, b):
        raise AssertionError("dorv's result fails the case's check against the comparison")
    del a, b
    a, b = best_time(ours, 1, 1), best_time(theirs, 1, 1)
    number = max(1, int(budget / repeat / max(a, b, 1e-7)))
    if number == 1:  # the pair just timed is the first of the timings
        pairs = min(repeat, max(min_repeat, int(case_budget / (a + b))))
        for _ in range(pairs - 1):
            a = min(a, best_time(ours, 1, 1))
            b = min(b, best_time(theirs, 1, 1))
        return a, b
    a = b = float("inf")
    for _ in range(repeat):
        a = min(a, best_time(ours, number, 1))
        b = min(b, best_time(theirs, number, 1))
    return a, b


class Case:
    def __init__(self, name, ours, baseline, theirs, check=True):
        self.name, self.ours, self.baseline, self.theirs = name, ours, baseline, theirs
        self.check = check


class Spinner:
    """One thread running a Python loop until stopped."""

    def __enter__(self):
        self.done = False
        self.thread = threading.Thread(target=self._spin, daemon=True)
        self.thread.start()
        return self

    def _spin(self):
        n = 0
        while not self.done:
            n += 1

    def __exit__(self, *exc):
        self.done = True
        self.thread.join()
