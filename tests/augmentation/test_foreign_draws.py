"""Generators whose draws are not what RandomState gives (check_random_state passes any subclass through):
every family gives what its plain formulation gives, and never reads outside its inputs."""
import warnings

import numpy as np
import pytest

from reference import category_balance as reference_category_balance
from reference import gaussian as reference_gaussian
from reference import histogram as reference_histogram
from reference import resample as reference_resample
from reference import smote as reference_smote

from dorv.augmentation import (category_balance_augment, gaussian_augment, histogram_augment, resample_augment,
                               smote_augment)

DRAWS = ("choice", "permutation", "randint", "rand", "normal", "shuffle")


class RewritingRandomState(np.random.RandomState):
    """Keeps the array that the `occurrence`-th call of `method` returns and, at the start of the next draw
    (of any method), writes `value` into its first element."""

    def __init__(self, seed, method, value, occurrence=0):
        super().__init__(seed)
        self.method, self.value, self.occurrence = method, value, occurrence
        self.seen, self.kept = 0, None

    def __getattribute__(self, name):
        attr = super().__getattribute__(name)
        if name not in DRAWS:
            return attr

        def draw(*args, **kwargs):
            if self.kept is not None:
                self.kept[0], self.kept = self.value, None
            result = attr(*args, **kwargs)
            if name == self.method:
                if self.seen == self.occurrence and isinstance(result, np.ndarray):
                    self.kept = result
                self.seen += 1
            return result

        return draw


N = 50
X = np.random.RandomState(0).rand(N, 3)
X_int = np.arange(N * 3, dtype=np.int32).reshape(N, 3)
y = np.arange(N, dtype=float)
sw = np.linspace(1.0, 2.0, N)
groups = np.repeat([0.0, 1.0, 2.0], [30, 15, 5])
X_groups = np.column_stack([groups, X[:, 1]])

# Past the end, far past, far below (IndexError in NumPy's indexing); -1 wraps; 3 is just another row.
VALUES = [N, 10**11, -10**11, -1, 3]

# (family, function, formulation, arguments, rewritten draw (method, occurrence))
CASES = [
    ("gaussian noise", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X, y=y, factor=3, X_std=0.1), ("randint", 0)),
    ("gaussian noise, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X, y=y, factor=3, X_std=0.1, sample_weight=sw), ("randint", 0)),
    ("gaussian noise on y, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X, y=y, factor=3, X_std=0.1, y_std=0.2, sample_weight=sw), ("randint", 0)),
    ("gaussian relative noise", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X, y=y, factor=3, X_std=0.1, rel_std=True, shuffle=False), ("randint", 0)),
    ("gaussian copies, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X_int, y=y, factor=3, sample_weight=sw), ("randint", 0)),
    ("gaussian consume", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X, y=y, factor=3, X_std=0.1, sample_weight=sw, sample_weight_mode="consume"), ("choice", 0)),
    ("gaussian shrink, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X=X, y=y, factor=0.5, sample_weight=sw), ("choice", 0)),
    ("resample", resample_augment, reference_resample.resample_augment,
     dict(X=X, y=y, factor=2.0), ("choice", 0)),
    ("resample, weights", resample_augment, reference_resample.resample_augment,
     dict(X=X, y=y, factor=2.0, sample_weight=sw), ("choice", 0)),
    ("resample shrink, weights", resample_augment, reference_resample.resample_augment,
     dict(X=X, y=y, factor=0.5, sample_weight=sw), ("choice", 0)),
    ("smote, base rows", smote_augment, reference_smote.smote_augment,
     dict(X=X, y=y, factor=3.0), ("randint", 0)),
    ("smote, weights", smote_augment, reference_smote.smote_augment,
     dict(X=X, y=y, factor=3.0, sample_weight=sw), ("randint", 1)),
    ("smote, factors", smote_augment, reference_smote.smote_augment,
     dict(X=X, y=y, factor=3.0, sample_weight=sw), ("rand", 0)),
    ("histogram grow", histogram_augment, reference_histogram.histogram_augment,
     dict(X=X, y=y, factor=3.0), ("choice", 0)),
    ("histogram grow, non-native", histogram_augment, reference_histogram.histogram_augment,
     dict(X=X.astype(">f8"), y=y, factor=3.0), ("choice", 0)),
    ("histogram shrink", histogram_augment, reference_histogram.histogram_augment,
     dict(X=X, y=y, factor=0.5), ("choice", 0)),
    ("histogram shrink, weights", histogram_augment, reference_histogram.histogram_augment,
     dict(X=X, y=y, factor=0.5, sample_weight=sw), ("choice", 0)),
    ("category balance", category_balance_augment, reference_category_balance.category_balance_augment,
     dict(X=X_groups, y=y, columns=[0]), ("choice", 0)),
]


@pytest.mark.parametrize("value", VALUES)
@pytest.mark.parametrize("family, function, formulation, kwargs, rewritten", CASES, ids=[c[0] for c in CASES])
def test_rewritten_draws_give_the_formulation(same_as_formulation, family, function, formulation, kwargs,
                                              rewritten, value):
    method, occurrence = rewritten

    def call(f):
        return lambda: f(**kwargs, random_state=RewritingRandomState(7, method, value, occurrence))

    same_as_formulation(call(function), call(formulation))


@pytest.mark.parametrize("value", [N, 10**11, -10**11])
def test_rewritten_draws_fail_as_numpy_indexing_does(value):
    """The known case: the drawn rows' weights are read after the noise draw, where the position is out of
    bounds."""
    rng = RewritingRandomState(0, "randint", value)
    with pytest.raises(IndexError, match=f"^index {value} is out of bounds for axis 0 with size {N}$"):
        gaussian_augment(X, y, factor=3, X_std=0.1, sample_weight=sw, random_state=rng)


class ShortDrawsRandomState(np.random.RandomState):
    """Draws at most `N + 5` values along the first axis, whatever size is asked for."""

    def _short(self, size):
        if size is None:
            return None
        size = (size,) if np.isscalar(size) else tuple(size)
        return (min(size[0], 5),) + size[1:]

    def randint(self, low, high=None, size=None, dtype=int):
        return super().randint(low, high, size=self._short(size), dtype=dtype)

    def choice(self, a, size=None, replace=True, p=None):
        return super().choice(a, size=self._short(size), replace=replace, p=p)

    def normal(self, loc=0.0, scale=1.0, size=None):
        return super().normal(loc, scale, size=self._short(size))

    def permutation(self, x):
        return super().permutation(min(x, N + 5) if np.isscalar(x) else x)


@pytest.mark.parametrize("factor", [2.0**63 / N, 2.0**64 / N, 1e300])
@pytest.mark.parametrize("kwargs", [dict(), dict(X_std=0.1), dict(shuffle=False, sample_weight=sw),
                                    dict(X_std=0.1, sample_weight=sw, sample_weight_mode="consume")])
def test_row_counts_past_the_index_range(same_as_formulation, factor, kwargs):
    """n_samples + n_new beyond what an index holds: the steps as written, which ask the generator for it."""

    def call(f):
        return lambda: f(X, y, factor=factor, random_state=ShortDrawsRandomState(3), **kwargs)

    same_as_formulation(call(gaussian_augment), call(reference_gaussian.gaussian_augment))


class ReshapingRandomState(np.random.RandomState):
    """Reshapes `array` in place (as another thread may) at its first noise draw."""

    def __init__(self, seed, array, shape):
        super().__init__(seed)
        self.array, self.shape = array, shape

    def normal(self, *args, **kwargs):
        if self.array is not None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)  # setting .shape, as threads still may
                self.array.shape = self.shape
            self.array = None
        return super().normal(*args, **kwargs)


@pytest.mark.parametrize("shape", [(25, 6), (150, 1), (10, 15), (150,)])
@pytest.mark.parametrize("kwargs", [dict(X_std=0.1), dict(X_std=0.1, shuffle=False), dict(X_std=0.1, y_std=0.1)])
def test_input_reshaped_during_a_draw(shape, kwargs):
    """The kernels read the input as its buffer is after the draw: NumPy's steps then report the change."""
    A = X.copy()
    with pytest.raises((IndexError, ValueError)):
        gaussian_augment(A, y, factor=3, random_state=ReshapingRandomState(0, A, shape), **kwargs)


class FarNeighbours:
    """NearestNeighbors whose neighbour positions lie `offset` past the real ones."""

    def __init__(self, offset, **kwargs):
        from sklearn.neighbors import NearestNeighbors
        self.offset, self.nn = offset, NearestNeighbors(**kwargs)

    def fit(self, X):
        self.nn.fit(X)
        return self

    def kneighbors(self, X):
        distances, indices = self.nn.kneighbors(X)
        return distances, indices + self.offset


@pytest.mark.parametrize("offset", [N, 10**11, -10**11, -N])
def test_neighbour_positions_out_of_range(monkeypatch, same_as_formulation, offset):
    from dorv.augmentation import _smote_augmentation
    factory = lambda **kwargs: FarNeighbours(offset, **kwargs)  # noqa: E731
    monkeypatch.setattr(_smote_augmentation, "NearestNeighbors", factory)
    monkeypatch.setattr(reference_smote, "NearestNeighbors", factory)

    def call(f):
        return lambda: f(X, y, factor=3.0, sample_weight=sw, random_state=0)

    same_as_formulation(call(smote_augment), call(reference_smote.smote_augment))


@pytest.mark.parametrize("balance_strength", [2.0**63 / 30, 1e30])
def test_group_targets_past_the_index_range(same_as_formulation, balance_strength):
    def call(f):
        return lambda: f(X_groups, y, columns=[0], balance_strength=balance_strength,
                         random_state=ShortDrawsRandomState(3))

    same_as_formulation(call(category_balance_augment), call(reference_category_balance.category_balance_augment))
