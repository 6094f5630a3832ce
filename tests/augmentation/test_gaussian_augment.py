import inspect
from fractions import Fraction

import numpy as np
import pytest
from assertions import assert_identical
from odd_generators import WeightsReversingRandomState

from reference.gaussian import gaussian_augment as reference_gaussian_augment

from dorv.augmentation import gaussian_augment


def data(n=10, d=2, dtype=float):
    X = np.arange(n * d).reshape(n, d).astype(dtype)
    y = np.arange(n, dtype=float) * 10
    return X, y


def replay(X, y, factor, seed, sw=None, mode="passthrough", X_std=None, y_std=None, rel_std=False,
           shuffle=True):
    """The documented draw sequence on a seeded RandomState: the expected (X, y, sw) and the generator."""
    rng = np.random.RandomState(seed)
    y2 = y.reshape(-1, 1) if y.ndim == 1 else y
    n = len(X)
    n_target = max(1, int(round(n * float(factor))))
    p = sw / sw.sum() if mode == "consume" and sw is not None else None

    def weights(rows, stacked=False):
        if mode == "consume":
            return np.ones(len(rows))
        if sw is None:
            return None
        return np.concatenate([sw, sw[drawn]])[perm if shuffle else slice(None)] if stacked else sw[rows]

    if n_target <= n:
        if n_target == n:
            rows = rng.permutation(n) if shuffle else np.arange(n)
        else:
            rows = rng.choice(n, size=n_target, replace=False, p=p)
            if shuffle:
                rows = rows[rng.permutation(n_target)]
        Xo, yo = X[rows], y2[rows]
    else:
        drawn = (rng.choice(n, size=n_target - n, replace=True, p=p) if mode == "consume"
                 else rng.randint(0, n, size=n_target - n))
        X_aug, y_aug = X[drawn], y2[drawn]
        for name, std in (("X", X_std), ("y", y_std)):
            if std is not None and std > 0:
                block = X_aug if name == "X" else y_aug
                scale = np.abs(block * std) if rel_std else std
                block = block.astype(np.float64) + rng.normal(0, scale, block.shape)
                X_aug, y_aug = (block, y_aug) if name == "X" else (X_aug, block)
        Xo, yo = np.vstack([X, X_aug]), np.vstack([y2, y_aug])
        if shuffle:
            perm = rng.permutation(n_target)
            Xo, yo = Xo[perm], yo[perm]
        return Xo, (yo.reshape(-1) if y.ndim == 1 else yo), weights(Xo, stacked=True), rng
    return Xo, (yo.reshape(-1) if y.ndim == 1 else yo), weights(rows), rng



# (rows, factor, n_target): 10.5, 2.5 and 1.5 round to even; 0.1 rounds to 0 and is raised to 1.
SIZES = [(10, 1.05, 10), (5, 0.5, 2), (3, 0.5, 2), (7, 0.5, 4), (10, 0.01, 1), (1, 0.5, 1), (4, 2.5, 10),
         (6, 10.0, 60)]


@pytest.mark.parametrize("n, factor, n_target", SIZES)
@pytest.mark.parametrize("shuffle", [True, False])
@pytest.mark.parametrize("noise", [{}, {"X_std": 0.5, "y_std": 2.0}, {"X_std": 0.3, "y_std": 0.1, "rel_std": True}])
@pytest.mark.parametrize("mode, weighted", [("passthrough", False), ("passthrough", True), ("consume", True),
                                            ("consume", False)])
def test_sizes_and_draws_replay(n, factor, n_target, shuffle, noise, mode, weighted):
    X, y = data(n)
    sw = np.linspace(1.0, 2.0, n) if weighted else None
    rng = np.random.RandomState(3)
    out = gaussian_augment(X, y, factor, sw, mode, shuffle=shuffle, random_state=rng, **noise)
    *expected, ref_rng = replay(X, y, factor, 3, sw, mode, shuffle=shuffle, **noise)
    assert len(out[0]) == len(out[1]) == n_target
    for actual, want in zip(out, expected):
        assert_identical(actual, want)
    # The generator made exactly the documented draws.
    assert rng.randint(1 << 30) == ref_rng.randint(1 << 30)


@pytest.mark.parametrize(
    "layout",
    [
        lambda X: X,
        np.asfortranarray,
        lambda X: np.repeat(X, 2, axis=1)[::-1, ::2][::-1],  # strided view
        lambda X: X.astype(">f8"),  # non-native byte order
        lambda X: X.astype(np.float32),
        lambda X: X.astype(np.int64),
        lambda X: X.astype(np.uint8),
        lambda X: X.astype(bool),
        lambda X: X.astype(np.float16),
    ],
    ids=["C", "F", "strided", "big-endian", "float32", "int64", "uint8", "bool", "float16"],
)
@pytest.mark.parametrize("noise", [{}, {"X_std": 0.5}, {"X_std": 0.5, "rel_std": True}])
@pytest.mark.parametrize("shuffle", [True, False])
def test_growth_replay_for_every_layout_and_dtype(layout, noise, shuffle):
    X, y = data(30, 3)
    X = layout(X)
    y2 = np.c_[y, -y].astype(np.int32)
    w = np.arange(30.0).astype(">f4")
    out = gaussian_augment(X, y2, 7.3, w, shuffle=shuffle, random_state=5, **noise)
    *expected, _ = replay(X, y2, 7.3, 5, w, shuffle=shuffle, **noise)
    for actual, want in zip(out, expected):
        assert_identical(actual, want)


def test_dtypes_follow_noise():
    X, y = data(8, dtype=np.int64)
    y = y.astype(np.int32)
    Xo, yo, _ = gaussian_augment(X, y, 3.0, random_state=0, X_std=0, y_std=None)
    assert Xo.dtype == np.int64 and yo.dtype == np.int32
    Xo, yo, _ = gaussian_augment(X, y, 3.0, random_state=0, X_std=0.1, y_std=0.0)
    assert Xo.dtype == np.float64 and yo.dtype == np.int32
    Xo, yo, _ = gaussian_augment(X.astype(np.float32), y, 3.0, random_state=0, y_std=1.0)
    assert Xo.dtype == np.float32 and yo.dtype == np.float64
    # Labels that are not numbers are copied as they are when no target noise applies.
    labels = np.array(list("abcdefgh"))
    _, yo, _ = gaussian_augment(X, labels, 3.0, random_state=0, X_std=1.0)
    assert yo.dtype == labels.dtype and set(yo) == set(labels)


def test_unchanged_size_without_shuffle_hands_back_the_validated_arrays():
    X, y = data(4)
    w = np.array([1.0, 2.0, 3.0, 4.0])
    Xo, yo, swo = gaussian_augment(X, y, 1.0, w, shuffle=False, X_std=1.0, y_std=1.0)
    assert Xo is X and np.shares_memory(yo, y) and yo.shape == (4,)
    assert swo is w
    Xo, _, swo = gaussian_augment(X.tolist(), y, 1.0, w, "consume", shuffle=False)
    np.testing.assert_array_equal(Xo, X)
    np.testing.assert_array_equal(swo, np.ones(4))
    assert swo.dtype == np.float64


def test_column_target_stays_two_dimensional():
    X, y = data(6)
    for factor in (0.5, 1.0, 3.0):
        _, yo, _ = gaussian_augment(X, y.reshape(-1, 1), factor, random_state=0, y_std=1.0)
        assert yo.shape == (int(round(6 * factor)), 1)


def test_noise_touches_appended_rows_only():
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(2000, 3)), rng.normal(size=2000)
    Xo, yo, _ = gaussian_augment(X, y, 5.0, shuffle=False, X_std=0.5, y_std=2.0, random_state=1)
    np.testing.assert_array_equal(Xo[:2000], X)
    np.testing.assert_array_equal(yo[:2000], y)
    # Each appended row is a drawn input row plus N(0, std) noise: pair it with the replayed draw.
    drawn = np.random.RandomState(1).randint(0, 2000, size=8000)
    dx, dy = Xo[2000:] - X[drawn], yo[2000:] - y[drawn]
    assert abs(dx.mean()) < 0.02 and abs(dx.std() - 0.5) < 0.01
    assert abs(dy.mean()) < 0.1 and abs(dy.std() - 2.0) < 0.04


def test_relative_noise_keeps_zeros_and_scales_with_values():
    rng = np.random.default_rng(0)
    X = rng.choice([0.0, 1.0, -10.0, 100.0], size=(3000, 4))
    y = rng.choice([0.0, 5.0], size=3000)
    Xo, yo, _ = gaussian_augment(X, y, 4.0, shuffle=False, X_std=0.1, y_std=0.2, rel_std=True, random_state=2)
    drawn = np.random.RandomState(2).randint(0, 3000, size=9000)
    src, noisy = X[drawn], Xo[3000:]
    assert np.all(noisy[src == 0.0] == 0.0) and np.all(yo[3000:][y[drawn] == 0.0] == 0.0)
    for value in (1.0, -10.0, 100.0):
        rel = (noisy[src == value] - value) / abs(value)
        assert abs(rel.std() - 0.1) < 0.01
    rel_y = (yo[3000:][y[drawn] == 5.0] - 5.0) / 5.0
    assert abs(rel_y.std() - 0.2) < 0.02


@pytest.mark.parametrize(
    "factor, kwargs, calls",
    [
        (1.0, {}, [("permutation", (5,), {})]),
        (1.0, {"shuffle": False, "X_std": 1.0}, []),
        (0.6, {"sample_weight": np.ones(5), "sample_weight_mode": "consume"},
         [("choice", (5,), {"size": 3, "replace": False, "p": "array"}), ("permutation", (3,), {})]),
        (0.6, {"shuffle": False}, [("choice", (5,), {"size": 3, "replace": False, "p": None})]),
        (3.0, {"X_std": 0.5, "y_std": 0.25},
         [("randint", (0, 5), {"size": 10}), ("normal", (0, 0.5, (10, 2)), {}),
          ("normal", (0, 0.25, (10, 1)), {}), ("permutation", (15,), {})]),
        (3.0, {"sample_weight_mode": "consume", "X_std": 0.5, "rel_std": True, "shuffle": False},
         [("choice", (5,), {"size": 10, "replace": True, "p": None}), ("normal", (0, "array", (10, 2)), {})]),
        (3.0, {"X_std": 0, "y_std": -1.0, "shuffle": False}, [("randint", (0, 5), {"size": 10})]),
    ],
    ids=["same size", "same size unshuffled", "shrink consumed", "shrink unshuffled", "grow with noise",
         "grow consumed relative noise", "grow without noise"],
)
def test_draw_calls_and_their_forms(factor, kwargs, calls, recording_rng):
    X, y = data(5)
    rng = recording_rng(0)
    gaussian_augment(X, y, factor, random_state=rng, **kwargs)
    assert rng.summary() == calls
    for name, args, _ in rng.calls:
        if name == "normal":
            assert type(args[0]) is int and all(type(v) is int for v in args[2])


@pytest.mark.parametrize("rel_std", [False, True])
def test_large_growth_replay(rel_std):
    # Many rows: the stacking runs in several chunks.
    rng = np.random.default_rng(0)
    X, y, w = rng.normal(size=(1000, 4)), rng.normal(size=(1000, 2)), rng.random(1000)
    out = gaussian_augment(X, y, 30.0, w, X_std=0.1, y_std=0.2, rel_std=rel_std, random_state=8)
    *expected, _ = replay(X, y, 30.0, 8, w, X_std=0.1, y_std=0.2, rel_std=rel_std)
    for actual, want in zip(out, expected):
        assert_identical(actual, want)


def test_consume_without_weights_draws_uniformly():
    X, y = data(20)
    _, yo, swo = gaussian_augment(X, y, 3.0, sample_weight_mode="consume", shuffle=False, random_state=0)
    np.testing.assert_array_equal(yo[:20], y)
    np.testing.assert_array_equal(swo, np.ones(60))
    # Consumed weights are sampling probabilities of the appended rows; the input rows stay once each.
    w = np.zeros(20)
    w[[3, 11]] = [1.0, 3.0]
    _, yo, swo = gaussian_augment(X, y, 6.0, w, "CoNsUmE", shuffle=False, random_state=0)
    np.testing.assert_array_equal(yo[:20], y)
    assert set(yo[20:]) == {30.0, 110.0} and (yo[20:] == 110.0).mean() > 0.65
    np.testing.assert_array_equal(swo, np.ones(120))


@pytest.mark.parametrize("factor", [0.5, 1.0, 4.0])
def test_passthrough_weights_stay_with_their_rows(factor):
    X, y = data(8)
    w = np.arange(8, dtype=np.int64) + 100
    Xo, yo, swo = gaussian_augment(X, y, factor, list(w), random_state=1, X_std=0.01)
    assert swo.dtype == np.int64
    np.testing.assert_array_equal(swo, w[(yo / 10).astype(int)])


def test_same_seed_same_result_and_inputs_unchanged():
    X, y = data(9)
    w = np.ones(9)
    copies = X.copy(), y.copy(), w.copy()
    a = gaussian_augment(X, y, 3.0, w, X_std=0.2, y_std=0.2, random_state=11)
    b = gaussian_augment(X, y, 3.0, w, X_std=0.2, y_std=0.2, random_state=11)
    for u, v in zip(a, b):
        np.testing.assert_array_equal(u, v)
    for u, v in zip((X, y, w), copies):
        np.testing.assert_array_equal(u, v)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        # float(y_std) comes first of all, then check_X_y, then the factor, the generator and the mode.
        ((), {"y_std": "wide", "factor": -1}, ValueError, "could not convert string to float"),
        ((), {"y_std": None, "factor": -1, "random_state": "seed", "short_y": True}, ValueError,
         "inconsistent numbers of samples"),
        ((), {"factor": 0, "random_state": "seed", "sample_weight_mode": "bad"}, ValueError,
         "^factor must be positive, got 0$"),
        ((), {"factor": Fraction(-1, 2)}, ValueError, r"^factor must be positive, got Fraction\(-1, 2\)$"),
        ((), {"factor": "2"}, TypeError, "'<=' not supported"),
        ((), {"random_state": "seed", "sample_weight_mode": "bad"}, ValueError,
         "'seed' cannot be used to seed"),
        ((), {"sample_weight_mode": "generate", "sample_weight": np.ones(2)}, ValueError,
         r"^sample_weight_mode must be one of \{'passthrough','consume'\}$"),
        ((), {"sample_weight_mode": None}, ValueError, "sample_weight_mode must be one of"),
        ((), {"sample_weight": np.ones((5, 1)), "sample_weight_mode": "consume"}, ValueError,
         r"^sample_weight should have shape \(5,\), got \(5, 1\)$"),
        ((), {"sample_weight": [1, -1, np.nan, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^sample_weight must be non-negative$"),
        ((), {"sample_weight": np.zeros(5), "sample_weight_mode": "consume", "factor": 1.0}, ValueError,
         "^Sum of sample_weight must be positive$"),
        ((), {"sample_weight": [1, np.inf, 1, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^Sum of sample_weight must be positive$"),
        # Passthrough weights of another length would pair weights with the wrong rows: rejected in every branch.
        ((), {"sample_weight": np.ones(7)}, ValueError, r"^sample_weight should have shape \(5,\), got \(7,\)$"),
        ((), {"sample_weight": np.ones(3), "factor": 1.0, "shuffle": False}, ValueError, r"got \(3,\)$"),
        ((), {"sample_weight": np.ones(6), "factor": 0.4}, ValueError, r"got \(6,\)$"),
        # Generator errors propagate.
        ((), {"sample_weight": [0, 0, 0, 0, 1], "sample_weight_mode": "consume", "factor": 0.4}, ValueError,
         "Fewer non-zero entries in p than size"),
        # Targets must be numbers only where target noise applies.
        ((), {"y_std": 1.0, "labels": True}, ValueError, "numeric|convert string to float"),
        ((), {"y_std": "0.5", "factor": 2.0}, TypeError, "'>' not supported"),
    ],
    ids=["y_std first", "check_X_y second", "factor third", "fraction factor", "string factor", "generator",
         "mode", "mode None", "weights shape", "negative weights", "zero weights", "infinite weights",
         "long weights", "short weights", "short weights when shrinking", "too few non-zero weights",
         "string targets with noise", "string y_std"],
)
def test_errors_and_their_order(args, kwargs, error, message):
    X, y = data(5)
    kwargs = dict(kwargs)
    if kwargs.pop("short_y", False):
        y = y[:3]
    if kwargs.pop("labels", False):
        y = np.array(list("abcde"))
    with pytest.raises(error, match=message):
        gaussian_augment(X, y, *args, **kwargs)


@pytest.mark.parametrize("factor", [1e300, 2.0**63, 10**100, 1e17, float("inf")],
                         ids=["1e300", "2**63", "10**100", "1e17", "inf"])
@pytest.mark.parametrize("mode", ["passthrough", "consume"])
def test_huge_factors_fail_as_the_formulation(factor, mode, same_as_formulation):
    X, y = data(5)
    kwargs = {"factor": factor, "random_state": 0, "sample_weight": np.ones(5), "sample_weight_mode": mode}
    same_as_formulation(lambda: gaussian_augment(X, y, **kwargs), lambda: reference_gaussian_augment(X, y, **kwargs))


def test_failed_call_advances_generator_by_earlier_draws_only():
    X, y = data(5)
    ours, ref = np.random.RandomState(4), np.random.RandomState(4)
    with pytest.raises(TypeError):  # y_std > 0 fails after the growth draw and the feature noise draw
        gaussian_augment(X, y, 2.0, X_std=1.0, y_std="0.5", random_state=ours)
    ref.randint(0, 5, size=5)
    ref.normal(0, 1.0, (5, 2))
    assert ours.randint(1 << 30) == ref.randint(1 << 30)


@pytest.mark.parametrize(
    "X_kind, noise, error, noise_draws",
    [
        ("labels", {"y_std": 1.0}, (ValueError, "could not convert string to float"), 0),
        ("labels", {"X_std": 0.5, "y_std": 1.0}, (ValueError, "could not convert string to float"), 1),
        ("labels", {"y_std": 1.0, "rel_std": True}, (TypeError, "multiply"), 0),
        ("huge", {"X_std": 0.5, "y_std": 1.0}, (FloatingPointError, "overflow encountered in cast"), 0),
    ],
    ids=["target", "target-after-features", "target-relative", "features-cast"],
)
def test_conversion_to_float64_comes_before_the_noise_draw(X_kind, noise, error, noise_draws):
    X, y = data(5)
    if X_kind == "labels":
        y = np.array(list("abcde"))
    else:  # beyond float64's range
        X = np.full((5, 2), np.longdouble(10) ** 4000)
    ours, ref = np.random.RandomState(4), np.random.RandomState(4)
    with np.errstate(over="raise"), pytest.raises(error[0], match=error[1]):
        gaussian_augment(X, y, 2.0, random_state=ours, **noise)
    ref.randint(0, 5, size=5)
    for _ in range(noise_draws):
        ref.normal(0, noise["X_std"], (5, 2))
    assert ours.randint(1 << 30) == ref.randint(1 << 30)


@pytest.mark.parametrize("noise", [{}, {"X_std": 0.1}, {"y_std": 0.1}, {"y_std": 0.1, "rel_std": True}],
                         ids=["none", "X", "y", "y-relative"])
@pytest.mark.parametrize("columns", [1, 2])
def test_growth_needs_a_dense_target(noise, columns):
    sparse = pytest.importorskip("scipy.sparse")
    X, y = data(6)
    y_sparse = sparse.csr_matrix(np.tile(y.reshape(-1, 1), columns))
    rng, ref = np.random.RandomState(0), np.random.RandomState(0)
    with pytest.raises(TypeError, match=r"^Sparse data was passed for y, but dense data is required\. "
                                        r"Use '\.toarray\(\)' to convert to a dense numpy array\.$"):
        gaussian_augment(X, y_sparse, 2.0, random_state=rng, **noise)
    assert rng.randint(1 << 30) == ref.randint(1 << 30)  # nothing drawn
    # Without stacking a sparse target is gathered as such.
    for factor in (1.0, 0.5):
        _, y_out, _ = gaussian_augment(X, y_sparse, factor, random_state=0, **noise)
        assert sparse.issparse(y_out) and y_out.shape == (round(6 * factor), columns)


def test_introspection():
    # the signature and the argument errors: test_functions.py
    assert gaussian_augment.__annotations__ == {} and gaussian_augment.__kwdefaults__ is None
    assert gaussian_augment.__module__ == "dorv.augmentation._gaussian_augmentation"
    assert gaussian_augment.__qualname__ == "gaussian_augment" and gaussian_augment.__doc__ is None
    assert inspect.isfunction(gaussian_augment) and not hasattr(gaussian_augment, "__wrapped__")


# Noise that overflows in the sum with the drawn rows (X holds 1e308), or that is infinite itself.
OVERFLOWING = [
    ({"X_std": 1e308}, "X"),
    ({"X_std": 1.0, "rel_std": True}, "X"),
    ({"X_std": 1e-3, "y_std": 1e308}, "y"),
]


@pytest.mark.parametrize("noise, where", OVERFLOWING, ids=["X", "X-relative", "y"])
@pytest.mark.parametrize("shuffle", [True, False])
def test_overflowing_noise_warns_as_numpy_does(noise, where, shuffle):
    X, y = data(6, 3)
    X = X * 0 + 1e308
    y = y * 0 + 1e308 if where == "y" else y
    with pytest.warns(RuntimeWarning, match="overflow encountered in add") as record:
        out = gaussian_augment(X, y, 20.0, shuffle=shuffle, random_state=2, **noise)
    with pytest.warns(RuntimeWarning, match="overflow encountered in add") as expected_record:
        *expected, _ = replay(X, y, 20.0, 2, shuffle=shuffle, **noise)
    assert len(record) == len(expected_record)
    for actual, want in zip(out, expected):
        assert_identical(actual, want)


@pytest.mark.parametrize("noise, where", OVERFLOWING, ids=["X", "X-relative", "y"])
def test_overflowing_noise_raises_under_errstate_before_any_later_draw(noise, where):
    X, y = data(6, 3)
    X = X * 0 + 1e308
    y = y * 0 + 1e308 if where == "y" else y
    ours, ref = np.random.RandomState(7), np.random.RandomState(7)
    with np.errstate(over="raise"), pytest.raises(FloatingPointError, match="overflow encountered in add"):
        gaussian_augment(X, y, 20.0, random_state=ours, **noise)
    # The sum that overflows is the last step: the draws after it (target noise, shuffle) are never made.
    drawn = ref.randint(0, 6, size=114)
    rel = noise.get("rel_std", False)
    ref.normal(0, np.abs(X[drawn] * noise["X_std"]) if rel else noise["X_std"], (114, 3))
    if where == "y":
        ref.normal(0, noise["y_std"], (114, 1))
    assert ours.randint(1 << 30) == ref.randint(1 << 30)


def test_infinite_noise_is_no_floating_point_condition():
    X, y = data(6, 3)
    with np.errstate(all="raise"):
        out = gaussian_augment(X, y, 4.0, random_state=0, X_std=np.inf, y_std=np.inf)
        *expected, _ = replay(X, y, 4.0, 0, X_std=np.inf, y_std=np.inf)
    for actual, want in zip(out, expected):
        assert_identical(actual, want)



@pytest.mark.parametrize("factor, kwargs, method, reversed_when_read", [
    (0.5, {}, "choice", True),
    (1.0, {}, "permutation", True),
    (2.5, {"X_std": 0.1}, "normal", True),
    (2.5, {"X_std": 0.1}, "permutation", False),
], ids=["shrink", "equal size", "grow, changed in the noise draw", "grow, changed in the permutation"])
def test_listed_weights_are_read_where_the_formulation_reads_them(factor, kwargs, method, reversed_when_read,
                                                                  same_as_formulation):
    """A list of weights that a generator subclass changes in place: the weights it holds at the step that
    takes them (after the permutation when shrinking, after the noise draws and before the permutation when
    growing)."""
    X, y = data(8)

    def call(f):
        def run():
            w = list(range(8))
            return f(X, y, factor, w, random_state=WeightsReversingRandomState(2, method, w), **kwargs)
        return run

    Xo, yo, swo = same_as_formulation(call(gaussian_augment), call(reference_gaussian_augment))
    rows = (yo / 10).astype(int)
    np.testing.assert_array_equal(swo, 7 - rows if reversed_when_read else rows)
