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


def state_of(rng):
    """What a later draw depends on: the generator's state and the draws it was asked for."""
    name, keys, pos, has_gauss, cached = rng.get_state()
    return name, keys.tolist(), pos, has_gauss, cached, list(rng.calls)
