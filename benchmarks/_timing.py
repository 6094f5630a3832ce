"""Side-by-side timing: each case runs dorv and its comparison interleaved in one process."""
import time


def best_time(fn, number, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def compare(ours, theirs, budget=0.2, repeat=7):
    """Best per-call time of `ours` and `theirs`, measured alternately."""
    ours(), theirs()  # warm up (imports, caches)
    t = max(best_time(ours, 1, 1), best_time(theirs, 1, 1), 1e-7)
    number = max(1, int(budget / repeat / t))
    a = b = float("inf")
    for _ in range(repeat):
        a = min(a, best_time(ours, number, 1))
        b = min(b, best_time(theirs, number, 1))
    return a, b


class Case:
    def __init__(self, name, ours, baseline, theirs):
        self.name, self.ours, self.baseline, self.theirs = name, ours, baseline, theirs


def assert_same(ours, theirs):
    """Fails unless two results are equal: arrays (dtype and shape included), frames, None, or tuples of them."""
    if isinstance(theirs, tuple):
        assert isinstance(ours, tuple) and len(ours) == len(theirs)
        for a, b in zip(ours, theirs):
            assert_same(a, b)
    elif theirs is None:
        assert ours is None
    elif hasattr(theirs, "iloc"):
        import pandas.testing

        assert type(ours) is type(theirs)
        check = pandas.testing.assert_frame_equal if theirs.ndim == 2 else pandas.testing.assert_series_equal
        check(ours, theirs, check_exact=True)
    else:
        import numpy as np

        np.testing.assert_array_equal(ours, theirs, strict=True)
