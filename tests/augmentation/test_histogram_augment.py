import inspect
import warnings
from functools import partial

import numpy as np
import pytest
import sklearn
from sklearn.utils._param_validation import Interval, InvalidParameterError

from dorv.augmentation import _histogram_augmentation as ha
from dorv.augmentation import histogram_augment
from reference.histogram import histogram_augment as reference_histogram_augment

from test_histogram_weights import np_aggregate, np_column_weights, same_bits


def data(n=10, d=2, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    y = rng.exponential(size=n) ** 3
    return X, y


def np_probas(X, y, target="y", bins="auto", smoothing=1.0, agg="geometric"):
    """Sampling probabilities of the documented steps, in NumPy."""
    y = np.asarray(y)
    vectors = []
    if target in ("x", "xy"):
        vectors += [np_column_weights(X[:, j], bins, smoothing) for j in range(X.shape[1])]
    if target in ("y", "xy"):
        vectors += [np_column_weights(y, bins, smoothing)] if y.ndim == 1 else [
            np_column_weights(y[:, t], bins, smoothing) for t in range(y.shape[1])]
    w = np_aggregate(vectors, agg)
    return w / float(np.sum(w))


def replay(n, n_target, p, shuffle, seed):
    """The documented draw sequence on a seeded RandomState: the input row behind each output row."""
    rng = np.random.RandomState(seed)
    if n_target == n:
        if not shuffle:
            return np.arange(n)
        idx = np.arange(n)
        rng.shuffle(idx)
        return idx
    if n_target < n:
        idx = rng.choice(np.arange(n), size=n_target, replace=False, p=p)
        return idx[rng.permutation(n_target)] if shuffle else idx
    drawn = rng.choice(np.arange(n), size=n_target - n, replace=True, p=p)
    rows = np.concatenate([np.arange(n), drawn])
    if shuffle:
        order = np.arange(n_target)
        rng.shuffle(order)
        rows = rows[order]
    return rows


def twin(X, y, n_bins='auto', random_state=None, factor=10.0, shuffle=True, smoothing_coeff=1.0, target='y',
         x_bins=None, y_bins=None, agg='geometric', *, sample_weight=None, sample_weight_mode='passthrough'):
    pass


def test_introspection():
    fn = histogram_augment
    assert inspect.signature(fn) == inspect.signature(twin)
    assert (fn.__module__, fn.__qualname__, fn.__doc__) == (ha.__name__, "histogram_augment", None)
    assert fn.__wrapped__.__defaults__ == ("auto", None, 10.0, True, 1.0, "y", None, None, "geometric")
    assert fn.__wrapped__.__kwdefaults__ == {"sample_weight": None, "sample_weight_mode": "passthrough"}
    assert fn.__wrapped__.__annotations__ == {} and inspect.isfunction(fn.__wrapped__)


def test_decorator_constraints():
    fn = histogram_augment
    # validate_params keeps its constraints in the wrapper's closure.
    (constraints,) = [c.cell_contents for c in fn.__closure__ if isinstance(c.cell_contents, dict)]
    assert list(constraints) == ["X", "y", "n_bins", "random_state", "factor", "shuffle", "smoothing_coeff",
                                 "target", "x_bins", "y_bins", "agg"]
    bins, str_t, array_like = constraints["n_bins"]
    assert isinstance(bins, Interval) and (bins.left, bins.right, bins.closed) == (1, None, "left")
    assert type(bins.left) is int and str_t is str and array_like == "array-like"
    assert constraints["x_bins"][0] is None
    assert list(map(str, constraints["x_bins"][1:])) == list(map(str, constraints["n_bins"])) == list(
        map(str, constraints["y_bins"][1:]))
    (factor,), (smoothing,) = constraints["factor"], constraints["smoothing_coeff"]
    assert (factor.left, factor.closed, smoothing.left, smoothing.closed) == (0.0, "neither", 0.0, "left")
    assert type(factor.left) is float and type(smoothing.left) is float
    assert constraints["target"] == constraints["agg"] == [str]
    assert constraints["shuffle"] == ["boolean"] and constraints["random_state"] == ["random_state"]


@pytest.mark.parametrize("kwargs", [{"n_bins": 0}, {"n_bins": None}, {"factor": 0.0}, {"factor": "2"},
                                    {"smoothing_coeff": -1.0}, {"shuffle": "yes"}, {"random_state": "seed"},
                                    {"target": 1}, {"agg": None}, {"x_bins": 0.5}, {"y_bins": 0}],
                         ids=lambda kw: next(iter(kw)) + "=" + repr(next(iter(kw.values()))))
def test_decorator_rejects(kwargs):
    X, y = data()
    name = next(iter(kwargs))
    with pytest.raises(InvalidParameterError, match=f"The '{name}' parameter of histogram_augment must be"):
        histogram_augment(X, y, **kwargs)


@pytest.mark.parametrize("n, factor, n_target", [(5, 0.5, 2), (3, 0.5, 2), (1, 0.1, 1), (10, 1.04, 10),
                                                 (10, 2.0, 20), (7, 2.5, 18), (40, 0.25, 10)])
@pytest.mark.parametrize("shuffle", [True, False])
@pytest.mark.parametrize("y_shape", ["1d", "column", "two-columns"])
def test_rows_replay_the_documented_draws(n, factor, n_target, shuffle, y_shape):
    X, y = data(n)
    y = {"1d": y, "column": y.reshape(-1, 1), "two-columns": np.c_[y, -np.sqrt(y)]}[y_shape]
    w = np.arange(n, dtype=float) + 1.0
    X_out, y_out, w_out = histogram_augment(X, y, factor=factor, shuffle=shuffle, random_state=3, sample_weight=w)
    p = np_probas(X, y) if n_target != n else None
    rows = replay(n, n_target, p, shuffle, 3)
    assert len(X_out) == n_target
    assert same_bits(X_out, X[rows]) and same_bits(y_out, y[rows]) and same_bits(w_out, w[rows])
    if n_target < n:
        assert len(set(rows)) == n_target
    if n_target > n and not shuffle:
        assert same_bits(X_out[:n], X)


@pytest.mark.parametrize("target", ["x", "y", "xy", "XY"])
@pytest.mark.parametrize("agg", ["geometric", "mean", "max"])
def test_targets_and_aggregations_set_the_probabilities(target, agg):
    X, y = data(30, 3)
    X_out, _, _ = histogram_augment(X, y, target=target, agg=agg, factor=3.0, shuffle=False, random_state=1,
                                    n_bins=4)
    rows = replay(30, 90, np_probas(X, y, target.lower(), 4, 1.0, agg), False, 1)
    assert same_bits(X_out, X[rows])


def test_histograms_in_order_and_bins_arguments(monkeypatch):
    X, y = data(12, 2)
    seen, real = [], ha._compute_histogram_weights_for_column

    def spy(values, bins, smoothing_coeff):
        seen.append((values.copy(), bins, smoothing_coeff))
        return real(values, bins, smoothing_coeff)

    monkeypatch.setattr(ha, "_compute_histogram_weights_for_column", spy)
    histogram_augment(X, y.reshape(-1, 1), factor=2.0, target="xy", n_bins=5, y_bins=[0, 1, 2], smoothing_coeff=0.5)
    assert [b for _, b, _ in seen] == [5, 5, [0, 1, 2]] and {s for *_, s in seen} == {0.5}
    for got, expected in zip([v for v, _, _ in seen], [X[:, 0], X[:, 1], y]):
        np.testing.assert_array_equal(got, expected)
    seen.clear()
    histogram_augment(X, y, factor=2.0, target="x", x_bins="sturges")
    assert [b for _, b, _ in seen] == ["sturges", "sturges"]


def test_replaced_aggregation_receives_the_weight_vectors(monkeypatch):
    X, y = data(12, 2)
    received = []

    def mean_of(vectors, agg):
        received.append((vectors, agg))
        return np.mean(vectors, axis=0)

    monkeypatch.setattr(ha, "_aggregate_weights", mean_of)
    histogram_augment(X, y, factor=2.0, target="xy", agg="custom")
    ((vectors, agg),) = received
    assert agg == "custom" and type(vectors) is list and len(vectors) == 3
    assert same_bits(vectors[2], np_column_weights(y, "auto", 1.0))


@pytest.mark.parametrize("kind", ["c-order", "fortran", "strided", "int", "float32", "big-endian", "y-int",
                                  "y-float32", "y-nan-explicit-edges", "y-fortran-2d", "one-row"])
@pytest.mark.parametrize("agg", ["geometric", "mean", "max"])
def test_generated_weights_bits_equal_numpy_steps(kind, agg):
    rng = np.random.default_rng(7)
    n = 1 if kind == "one-row" else 301
    X = rng.normal(size=(n, 4)) * 5
    y = rng.exponential(size=n) ** 2
    bins = "auto"
    if kind == "fortran":
        X = np.asfortranarray(X)
    elif kind == "strided":
        X = rng.normal(size=(n, 8))[:, ::2]
    elif kind == "int":
        X = np.round(X).astype(np.int64)
    elif kind == "float32":
        X = X.astype(np.float32)
    elif kind == "big-endian":
        X = X.astype(">f8")
    elif kind == "y-int":
        y = np.round(y).astype(np.int64)
    elif kind == "y-float32":
        y = y.astype(np.float32)
    elif kind == "y-nan-explicit-edges":
        y[::5] = np.nan
        bins = [-1.0, 0.5, 1.0, 2.0, 8.0]
    elif kind == "y-fortran-2d":
        y = np.asfortranarray(np.c_[y, y ** 0.5, -y])
    _, _, w = histogram_augment(X, y, target="xy", agg=agg, n_bins=bins, factor=2.5,
                                sample_weight_mode="generate")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        p = np_probas(X, y, "xy", bins, 1.0, agg)
    n_target = max(1, round(n * 2.5))
    expected = np.ones(n) + (n_target - n) * p
    expected = expected * (float(n_target) / float(np.sum(expected)))
    assert same_bits(w, expected)


def test_generate_worked_example_and_weights():
    X = np.arange(8.0).reshape(4, 2)
    y = np.array([0.0, 0.0, 0.0, 1.0])
    for factor, expected in [(2.0, [1.8, 1.8, 1.8, 2.6]), (0.5, [0.4, 0.4, 0.4, 0.8])]:
        X_out, y_out, w = histogram_augment(X, y, y_bins=2, factor=factor, sample_weight_mode="Generate",
                                            random_state=0)
        np.testing.assert_allclose(w, expected, rtol=1e-14)
        assert same_bits(X_out, X) and same_bits(y_out, y)
        assert not np.shares_memory(X_out, X) and not np.shares_memory(y_out, y)
    # The caller's weights multiply the base weights; all zeros fall back to n_target / n_samples.
    _, _, w = histogram_augment(X, y, y_bins=2, factor=2.0, sample_weight_mode="generate",
                                sample_weight=[1.0, 0.0, 0.0, 1.0])
    np.testing.assert_allclose(w, np.array([1.8, 0, 0, 2.6]) * 8 / 4.4, rtol=1e-14)
    _, _, w = histogram_augment(X, y, factor=2.0, sample_weight_mode="generate", sample_weight=np.zeros(4))
    np.testing.assert_array_equal(w, np.full(4, 2.0))


def test_unchanged_size_examines_no_histogram_option():
    X, y = data(6)
    w = np.arange(6.0)
    for mode in ("passthrough", "generate"):
        X_out, y_out, w_out = histogram_augment(X, y, factor=1.0, random_state=5, target="bad", agg="bad",
                                                sample_weight=w, sample_weight_mode=mode)
        rows = replay(6, 6, None, True, 5)
        assert same_bits(X_out, X[rows]) and same_bits(y_out, y[rows]) and same_bits(w_out, w[rows])
    X_out, y_out, w_out = histogram_augment(X, y, factor=1.0, shuffle=False, sample_weight=w)
    assert w_out is w and same_bits(X_out, X) and not np.shares_memory(X_out, X)
    assert not np.shares_memory(y_out, y)
    assert histogram_augment(X, y, factor=1.0, shuffle=False, sample_weight=[1, 2, 3, 4, 5, 6])[2].tolist() == [
        1, 2, 3, 4, 5, 6]


def test_generator_use():
    X, y = data(10)
    a = histogram_augment(X, y, factor=2.0, random_state=11)
    b = histogram_augment(X, y, factor=2.0, random_state=11)
    assert all(same_bits(u, v) for u, v in zip(a[:2], b[:2]))
    ours, ref = np.random.RandomState(2), np.random.RandomState(2)
    for factor, shuffle in [(2.0, True), (0.5, True), (1.0, True), (1.0, False), (0.5, False)]:
        histogram_augment(X, y, factor=factor, shuffle=shuffle, random_state=ours)
    histogram_augment(X, y, factor=3.0, random_state=ours, sample_weight_mode="generate")
    p = np_probas(X, y)
    ref.choice(np.arange(10), size=10, replace=True, p=p)
    ref.shuffle(np.arange(20))
    ref.choice(np.arange(10), size=5, replace=False, p=p)
    ref.permutation(5)
    ref.shuffle(np.arange(10))
    ref.choice(np.arange(10), size=5, replace=False, p=p)
    assert ours.randint(1 << 30) == ref.randint(1 << 30)


class ChangingRandomState(np.random.RandomState):
    """RandomState whose first `method` call (permutation or shuffle) starts with change(self); `drawn` is the
    array its last choice returned."""

    def __init__(self, seed, method, change):
        super().__init__(seed)
        self.method, self.change, self.drawn = method, change, None

    def _changes(self, name):
        if name == self.method and self.change is not None:
            change, self.change = self.change, None
            change(self)

    def choice(self, *args, **kwargs):
        self.drawn = super().choice(*args, **kwargs)
        return self.drawn

    def permutation(self, *args, **kwargs):
        self._changes("permutation")
        return super().permutation(*args, **kwargs)

    def shuffle(self, *args, **kwargs):
        self._changes("shuffle")
        return super().shuffle(*args, **kwargs)


@pytest.mark.parametrize("value", [10, 10**11, -10**11, -1, 3])
def test_shrunk_weights_are_taken_after_the_permutation(value):
    """With a generator other than RandomState itself, the drawn rows are taken before the permutation, their
    weights after it, at the positions the drawn array then holds."""
    X, y = data(10)
    sw = np.linspace(1.0, 2.0, 10)

    def rewrite(rng):
        rng.drawn[0] = value

    def call():
        return histogram_augment(X, y, n_bins=4, factor=0.5, sample_weight=sw,
                                 random_state=ChangingRandomState(7, "permutation", rewrite))

    if not -10 <= value < 10:
        with pytest.raises(IndexError, match=f"^index {value} is out of bounds for axis 0 with size 10$"):
            call()
        return
    plain = np.random.RandomState(7)
    drawn = plain.choice(np.arange(10), size=5, replace=False, p=np_probas(X, y, bins=4))
    order = plain.permutation(5)
    X_out, y_out, w_out = call()
    np.testing.assert_array_equal(X_out, X[drawn[order]], strict=True)
    np.testing.assert_array_equal(y_out, y[drawn[order]], strict=True)
    drawn[0] = value
    np.testing.assert_array_equal(w_out, sw[drawn][order], strict=True)


@pytest.mark.parametrize("factor, method, rows_after, weights_after", [
    (0.5, "permutation", False, True),
    (1.0, "shuffle", True, True),
    (2.0, "shuffle", False, False),
], ids=["shrink", "equal size", "grow"])
@pytest.mark.parametrize("weights", [list, np.array])
def test_inputs_changed_during_a_draw_are_read_where_the_steps_read_them(factor, method, rows_after,
                                                                         weights_after, weights):
    """A generator other than RandomState itself reverses X and the weights in place at its last draw: the rows
    and weights taken before that draw are the original ones."""
    X, y = data(10)
    sw = np.linspace(1.0, 2.0, 10)
    X_in, sw_in = X.copy(), weights(sw.tolist())

    def reverse(rng):
        X_in[:] = X_in[::-1].copy()
        sw_in[:] = list(sw_in)[::-1]

    out = histogram_augment(X_in, y, n_bins=4, factor=factor, sample_weight=sw_in,
                            random_state=ChangingRandomState(7, method, reverse))
    rows = replay(10, int(round(10 * factor)), np_probas(X, y, bins=4), True, 7)
    np.testing.assert_array_equal(out[0], (X[::-1] if rows_after else X)[rows], strict=True)
    np.testing.assert_array_equal(out[1], y[rows], strict=True)
    np.testing.assert_array_equal(out[2], (sw[::-1] if weights_after else sw)[rows], strict=True)


@pytest.mark.parametrize("X, y", [([], []), (np.empty((0, 3)), np.empty(0)), ([], np.empty((0, 2)))],
                         ids=["lists", "arrays", "2d-target"])
def test_empty_input(X, y):
    with pytest.warns(UserWarning, match=r"^Input data is empty\. Returning empty arrays\.$"):
        X_out, y_out, w_out = histogram_augment(X, y, sample_weight_mode="consume", target="bad")
    assert (X_out.shape, y_out.shape, w_out.shape) == ((0, 1), (0,), (0,))
    assert X_out.dtype == y_out.dtype == w_out.dtype == np.float64


@pytest.mark.parametrize("X, y", [(np.empty((0, 3)), [1.0, 2.0]), ([], [1.0]), (np.ones((3, 2)), [])],
                         ids=["no-rows", "empty-list", "no-targets"])
def test_half_empty_input_is_an_error(X, y):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match="inconsistent numbers of samples"):
            histogram_augment(X, y)


def test_warnings_for_uniform_sampling():
    X, y = data(8)
    with pytest.warns(UserWarning, match=r"^No weights computed; defaulting to uniform sampling\.$"):
        X_out, y_out, _ = histogram_augment(X, np.empty((8, 0)), factor=2.0, shuffle=False, random_state=0)
    assert y_out.shape == (16, 0)
    assert same_bits(X_out, X[replay(8, 16, np.full(8, 1 / 8), False, 0)])
    with pytest.warns(UserWarning, match=r"^Sum of sampling weights is invalid or near zero\. Defaulting to "
                                         r"uniform sampling\.$"):
        X_out, _, _ = histogram_augment(X, y, factor=0.5, shuffle=False, random_state=0, smoothing_coeff=1e300,
                                        agg="mean")
    assert same_bits(X_out, X[replay(8, 4, np.full(8, 1 / 8), False, 0)])


def _skip_validation():
    return sklearn.config_context(skip_parameter_validation=True)


@pytest.mark.parametrize("case, error, message", [
    ({"factor": 0.0, "smoothing_coeff": -1, "skip": True, "X": 0}, ValueError, "^factor must be > 0.0, got 0.0$"),
    ({"smoothing_coeff": -1, "skip": True, "X": []}, ValueError, "^smoothing_coeff must be >= 0.0, got -1$"),
    ({"X": np.float64(1.0), "skip": True}, TypeError, "has no len"),
    ({"X": [[1.0, np.nan]] * 3}, ValueError, "NaN"),
    ({"y": np.zeros((3, 1, 1))}, ValueError, "^Target y must be 1D or 2D, got 3D$"),
    ({"y": [1.0, 2.0], "sample_weight_mode": "bad"}, ValueError,
     "^X and y have inconsistent numbers of samples: X has 3 samples, y has 2 samples$"),
    ({"sample_weight_mode": "bad", "sample_weight": [1.0]}, ValueError,
     r"^sample_weight_mode must be one of \{'passthrough','consume','generate'\}$"),
    ({"sample_weight_mode": "CONSUME"}, ValueError,
     r"^histogram_augment does not support sample_weight_mode='consume'$"),
    # Weights are checked whenever given, before any draw.
    ({"sample_weight": np.ones(5), "target": "bad"}, ValueError,
     r"^sample_weight should have shape \(3,\), got \(5,\)$"),
    ({"sample_weight": 1.0, "factor": 1.0}, ValueError, r"got \(\)$"),
    ({"sample_weight": np.ones((3, 1)), "sample_weight_mode": "generate"}, ValueError, r"got \(3, 1\)$"),
    ({"target": "z"}, ValueError, r"^target must be one of \{'x','y','xy'\}$"),
    ({"y": [1.0, np.nan, 2.0], "agg": "bad"}, ValueError, "autodetected range of .* is not finite"),
    ({"agg": "Geometric"}, ValueError, r"^Unsupported agg='Geometric'\. Expected one of"),
    ({"sample_weight": [1.0, -1.0, 1.0], "sample_weight_mode": "generate"}, ValueError,
     "^sample_weight must be non-negative$"),
    ({"y": ["a", "b", "c"]}, TypeError, None),
], ids=["factor-first", "smoothing", "no-len", "check_array", "3d-y", "lengths", "mode", "consume",
        "weights-shape", "scalar-weight", "column-weights", "target", "histogram-before-agg", "agg", "negative",
        "text-target"])
def test_checks_in_order(case, error, message):
    case = dict(case)
    skip = case.pop("skip", False)
    X = case.pop("X", np.arange(6.0).reshape(3, 2))
    y = case.pop("y", [1.0, 2.0, 4.0])
    case.setdefault("factor", 2.0)
    with pytest.raises(error, match=message):
        if skip:
            with _skip_validation():
                histogram_augment(X, y, **case)
        else:
            histogram_augment(X, y, **case)


@pytest.mark.parametrize("name", ["factor", "n_bins", "x_bins", "y_bins"])
@pytest.mark.parametrize("value", [1e300, 2.0**63, 10**100, 1e17], ids=["1e300", "2**63", "10**100", "1e17"])
@pytest.mark.parametrize("mode", ["passthrough", "generate"])
def test_huge_sizes_fail_as_the_formulation(name, value, mode, same_as_formulation):
    X, y = data()
    kwargs = {"factor": 2.0, "target": "xy", "random_state": 0, "sample_weight_mode": mode, name: value}
    same_as_formulation(lambda: histogram_augment(X, y, **kwargs), lambda: reference_histogram_augment(X, y, **kwargs))


def test_explicit_edges_and_column_targets():
    X, y = data(50, 2)
    edges = [0.0, 0.1, 1.0, 100.0]
    X_out, y_out, _ = histogram_augment(X, y.reshape(-1, 1), y_bins=edges, factor=2.0, random_state=4,
                                        shuffle=False)
    assert y_out.shape == (100, 1)
    assert same_bits(X_out, X[replay(50, 100, np_probas(X, y, bins=edges), False, 4)])


def test_non_native_rows_stack_as_numpy():
    X, y = data(9)
    Xb, yb = X.astype(">f8"), y.astype(">f8")
    X_out, y_out, w_out = histogram_augment(Xb, yb, factor=2.0, random_state=0, sample_weight=np.ones(9, ">f4"))
    rows = replay(9, 18, np_probas(X, y), True, 0)
    assert X_out.dtype == y_out.dtype == np.float64 and w_out.dtype == np.dtype(">f4")
    np.testing.assert_array_equal(X_out, X[rows])
    np.testing.assert_array_equal(y_out, y[rows])
    labels = np.array(list("abcdefghi"))
    _, y_out, _ = histogram_augment(X, labels, factor=2.0, random_state=0, target="x")
    assert y_out.dtype == labels.dtype and len(y_out) == 18


def test_inputs_are_not_modified():
    X, y = data(20, 3)
    w = np.linspace(0.5, 2.0, 20)
    copies = X.copy(), y.copy(), w.copy()
    for factor in (0.5, 1.0, 3.0):
        for mode in ("passthrough", "generate"):
            histogram_augment(X, y, factor=factor, target="xy", sample_weight=w, sample_weight_mode=mode,
                              random_state=0)
    assert all(same_bits(a, b) for a, b in zip((X, y, w), copies))


def test_concurrent_calls_give_sequential_results(same_in_threads):
    def work(X, y):
        return histogram_augment(X, y, factor=1.5, target="xy", random_state=0)

    def check(got, want):
        assert all(same_bits(a, b) for a, b in zip(got[:2], want[:2]))

    same_in_threads([partial(work, *data(100_000, 4, seed=s)) for s in range(6)], check=check)
