"""RandomState subclasses whose draws are odd in one way at one draw, for comparing a call with its plain
formulation under the same odd generator.

Every draw method counts, nested calls included (RandomState's `choice` calls `randint` or `permutation`
through the instance), so both sides see the same sequence."""
import warnings

import numpy as np

DRAWS = ("choice", "permutation", "randint", "rand", "normal", "shuffle")


def _quietly(change):
    """Runs change() with NumPy's deprecation of in-place shape and dtype changes silenced."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        change()


def _set(a, value):
    if a.size:
        a.flat[0] = value


def _reinterpret(a):
    """The same bytes read as floats (integer draws) or as integers (float draws)."""
    if a.dtype.itemsize == 8:
        _quietly(lambda: setattr(a, "dtype", np.int64 if a.dtype.kind == "f" else np.float64))


def _reshape(a):
    _quietly(lambda: setattr(a, "shape", (a.size,) if a.ndim > 1 else (1, a.size)))


def _nan(a):
    if a.dtype.kind == "f":
        _set(a, np.nan)


def _read_only(r):
    r = np.array(r)
    r.flags.writeable = False
    return r


def _as_float(r):
    return r.astype(np.float32 if r.dtype.kind == "f" else np.float64)


def _with_axis(r):
    return r.reshape(-1, 1) if r.ndim == 1 else r[np.newaxis]


# The `at`-th draw's result, kept and changed in place at the start of the next draw.
REWRITES = {
    "rewritten past the end": lambda a, n: _set(a, n),
    "rewritten negative": lambda a, n: _set(a, -(n + 1)),
    "rewritten as the other kind": lambda a, n: _reinterpret(a),
    "rewritten reshaped": lambda a, n: _reshape(a),
    "rewritten NaN": lambda a, n: _nan(a),
}

# The `at`-th draw returns this instead of its result (draws that return an array).
RETURNS = {
    "list": lambda r: r.tolist(),
    "read-only": _read_only,
    "float": _as_float,
    "uint64": lambda r: r.astype(np.uint64),
    "bool": lambda r: r.astype(bool),
    "one short": lambda r: r[:-1],
    "one long": lambda r: np.concatenate([r, r[:1]]),
    "2-d": _with_axis,
}

# The `at`-th draw is a shuffle that leaves this in its array.
SHUFFLES = {
    "shuffled past the end": lambda a, n: _set(a, n),
    "shuffled negative": lambda a, n: _set(a, -(n + 1)),
}

# The `at`-th draw first changes the caller's arrays and lists in place: their rows reversed.
INPUTS_CHANGED = "inputs changed"


def kinds_for(name, last):
    """The odd kinds that can show at a draw of method `name` (`last`: no draw follows it)."""
    kinds = [INPUTS_CHANGED]
    if not last:
        kinds += list(REWRITES)
    kinds += list(SHUFFLES if name == "shuffle" else RETURNS)
    return kinds


class OddRandomState(np.random.RandomState):
    """RandomState(seed) whose `at`-th draw is odd as `kind` says. `n` is the size of the first axis of the
    inputs (what "past the end" means), `inputs` the caller's arrays that INPUTS_CHANGED reverses."""

    def __init__(self, seed, kind=None, at=-1, n=0, inputs=()):
        super().__init__(seed)
        self.kind, self.at, self.n, self.inputs = kind, at, n, list(inputs)
        self.calls, self.kept = [], None

    def _draw(self, name, args, kwargs):
        if self.kept is not None:
            kept, self.kept = self.kept, None
            REWRITES[self.kind](kept, self.n)
        i = len(self.calls)
        self.calls.append(name)
        odd = i == self.at
        if odd and self.kind == INPUTS_CHANGED:
            for a in self.inputs:
                if isinstance(a, list):
                    a.reverse()
                else:
                    a[...] = a[::-1].copy()
        result = getattr(super(), name)(*args, **kwargs)
        if not odd:
            return result
        target = args[0] if name == "shuffle" else result
        if self.kind in REWRITES and isinstance(target, np.ndarray):
            self.kept = target
        elif self.kind in SHUFFLES and isinstance(target, np.ndarray):
            SHUFFLES[self.kind](target, self.n)
        elif self.kind in RETURNS and isinstance(result, np.ndarray):
            result = RETURNS[self.kind](result)
        return result

    def choice(self, *args, **kwargs):
        return self._draw("choice", args, kwargs)

    def permutation(self, *args, **kwargs):
        return self._draw("permutation", args, kwargs)

    def randint(self, *args, **kwargs):
        return self._draw("randint", args, kwargs)

    def rand(self, *args, **kwargs):
        return self._draw("rand", args, kwargs)

    def normal(self, *args, **kwargs):
        return self._draw("normal", args, kwargs)

    def shuffle(self, *args, **kwargs):
        return self._draw("shuffle", args, kwargs)


class WeightsReversingRandomState(np.random.RandomState):
    """Reverses the list `weights` in place whenever `method` is asked for a draw, before drawing."""

    def __init__(self, seed, method, weights):
        super().__init__(seed)
        self.method, self.weights = method, weights

    def _reversing(self, name, draw, *args, **kwargs):
        if name == self.method:
            self.weights.reverse()
        return draw(*args, **kwargs)

    def choice(self, *args, **kwargs):
        return self._reversing("choice", super().choice, *args, **kwargs)

    def permutation(self, *args, **kwargs):
        return self._reversing("permutation", super().permutation, *args, **kwargs)

    def normal(self, *args, **kwargs):
        return self._reversing("normal", super().normal, *args, **kwargs)


def state_of(rng):
    """What a later draw depends on: the generator's state and the draws it was asked for."""
    name, keys, pos, has_gauss, cached = rng.get_state()
    return name, keys.tolist(), pos, has_gauss, cached, list(rng.calls)


def run_odd(function, kwargs, kind=None, at=-1, n=0, seed=5):
    """function(**kwargs) under OddRandomState(seed, kind, at, n): its outcome (result or exception), the
    warnings, the generator's state afterwards, and the arrays and lists of n rows that went in (those an
    INPUTS_CHANGED draw reverses)."""
    changed = [v for v in kwargs.values() if isinstance(v, (np.ndarray, list)) and len(v) == n]
    rng = OddRandomState(seed, kind, at, n, changed if kind == INPUTS_CHANGED else ())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            outcome = function(**kwargs, random_state=rng)
        except Exception as e:  # compared by assert_same_runs
            outcome = e
    return outcome, [(w.category, str(w.message)) for w in caught], state_of(rng), changed


def odd_draws(draws):
    """(at, method, kind): every draw of a plain run's sequence with every oddity it can show."""
    for at, method in enumerate(draws):
        for kind in kinds_for(method, at == len(draws) - 1):
            yield at, method, kind


def assert_same_outcome(ours, want):
    """The same exception class and message, or results of the same types: arrays with equal values, dtype,
    shape and C/F layout, frames and series exactly equal."""
    import pandas as pd

    if isinstance(want, BaseException) or isinstance(ours, BaseException):
        assert (type(ours), str(ours)) == (type(want), str(want))
    elif isinstance(want, tuple):
        assert type(ours) is tuple and len(ours) == len(want)
        for a, b in zip(ours, want):
            assert_same_outcome(a, b)
    elif isinstance(want, np.ndarray):
        np.testing.assert_array_equal(ours, want, strict=True)
        assert (ours.flags.c_contiguous, ours.flags.f_contiguous) == \
            (want.flags.c_contiguous, want.flags.f_contiguous)
    elif isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(ours, want, check_exact=True)
    elif isinstance(want, pd.Series):
        pd.testing.assert_series_equal(ours, want, check_exact=True)
    else:
        assert type(ours) is type(want) and ours == want


def assert_same_runs(ours, want):
    """Two run_odd results agree: outcome, warnings, generator state and the inputs afterwards."""
    assert_same_outcome(ours[0], want[0])
    assert ours[1] == want[1]
    assert ours[2] == want[2]
    for a, b in zip(ours[3], want[3]):
        assert type(a) is type(b)
        np.testing.assert_array_equal(a, b, strict=True)
