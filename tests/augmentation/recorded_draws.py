"""Draws whose result runs Python code each time NumPy reads it, for comparing the order in which a call reads
its arrays with its plain formulation's order."""
import numpy as np

from odd_generators import OddRandomState


class RecordedIndex:
    """A drawn index array that NumPy reads through the sequence protocol: each read is logged, and the k-th
    read gives the positions rolled by k, so the rows of each indexed array show which read it got."""

    def __init__(self, values, log):
        self.values, self.log, self.reads = np.asarray(values), log, 0

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        if not isinstance(i, (int, np.integer)):
            self.log.append(("index", "item"))
            return self.values[i]
        if i == 0:
            self.reads += 1
            self.log.append(("index", self.reads))
        if not -len(self.values) <= i < len(self.values):
            raise IndexError(i)
        return self.values[(i + self.reads - 1) % len(self.values)]


class LoggedWeights:
    """Sample weights whose every conversion to an array is logged in the same log."""

    def __init__(self, values, log):
        self.values, self.log = np.asarray(values), log

    def __len__(self):
        return len(self.values)

    def __array__(self, dtype=None, copy=None):
        self.log.append(("weights",))
        return np.array(self.values, dtype=dtype, copy=True)


# The `at`-th draw returns this instead of its array.
def _as_tuple(result, log):
    return tuple(result.tolist())


def _recorded(result, log):
    return RecordedIndex(result, log)


RETURNS = {"tuple": _as_tuple, "recorded": _recorded}

# The `at`-th draw is a shuffle that leaves a position past the end in its array.
PAST_THE_END = "shuffled past the end"


def kinds_for(method):
    return [PAST_THE_END] if method == "shuffle" else list(RETURNS)


class RecordingRandomState(OddRandomState):
    """RandomState(seed) whose `at`-th draw returns what RETURNS[kind] makes of its array, or, a shuffle,
    leaves `n` in it. `log` holds the draws by name and the reads of the recorded index and of logged weights,
    in the order they happen."""

    def __init__(self, seed, kind=None, at=-1, n=0, log=None):
        super().__init__(seed)
        self.odd_kind, self.odd_at, self.n = kind, at, n
        self.log = [] if log is None else log

    def _draw(self, name, args, kwargs):
        i = len(self.calls)
        self.calls.append(name)
        self.log.append(("draw", name))
        result = getattr(np.random.RandomState, name)(self, *args, **kwargs)
        if i != self.odd_at:
            return result
        if self.odd_kind == PAST_THE_END:
            if isinstance(args[0], np.ndarray) and args[0].size:
                args[0].flat[0] = self.n
        elif isinstance(result, np.ndarray):
            result = RETURNS[self.odd_kind](result, self.log)
        return result
