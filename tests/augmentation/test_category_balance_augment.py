import inspect
import time
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.utils._param_validation import InvalidParameterError
from sklearn.utils.validation import check_X_y

from dorv.augmentation import _category_balance_augmentation as cb
from dorv.augmentation import category_balance_augment
from reference.category_balance import category_balance_augment as reference_category_balance_augment


def data(sizes, extra_column=True):
    """Rows of groups 0, 1, 2, ... with the given sizes, interleaved; y numbers the rows."""
    labels = np.concatenate([np.full(n, g) for g, n in enumerate(sizes)])
    labels = labels[np.argsort(np.arange(len(labels)) % max(sizes), kind="stable")]
    X = np.c_[labels.astype(float), np.arange(len(labels)) * 10.0] if extra_column else labels.astype(float)
    return X, np.arange(len(labels), dtype=float)


def replay(labels, strength, shuffle, seed):
    """The documented draw sequence on a seeded RandomState: the output row positions and the generator."""
    rng = np.random.RandomState(seed)
    order = list(dict.fromkeys(labels.tolist()))
    groups = [[i for i, v in enumerate(labels) if v == g] for g in order]
    n_max = max(len(g) for g in groups)
    target_base = int(np.ceil(n_max * float(strength)))
    idx = []
    for g in groups:
        add = (len(g) if len(g) >= n_max else max(len(g), target_base)) - len(g)
        idx += g
        if add > 0:
            idx += rng.choice(g, size=add, replace=True).tolist()
    idx = np.asarray(idx, dtype=int)
    if shuffle:
        idx = idx[rng.permutation(len(idx))]
    return idx, rng


def test_signature_and_constraints():
    fn = category_balance_augment
    assert (fn.__module__, fn.__qualname__, fn.__doc__) == (cb.__name__, "category_balance_augment", None)
    assert str(inspect.signature(fn)) == (
        "(X, y, *, columns, balance_strength: 'float' = 1.0, shuffle: 'bool' = True, random_state=None, "
        "sample_weight=None, sample_weight_mode: 'str' = 'passthrough')")
    assert fn.__wrapped__.__annotations__ == {"balance_strength": "float", "shuffle": "bool",
                                              "sample_weight_mode": "str"}
    with pytest.raises(TypeError, match="columns"):
        fn(np.zeros((2, 1)), [1, 2])


@pytest.mark.parametrize(
    "kwargs",
    [{"balance_strength": 0.0}, {"balance_strength": -1}, {"balance_strength": "1"}, {"shuffle": 1},
     {"random_state": "x"}, {"sample_weight_mode": "Generate"}, {"sample_weight_mode": "consume"},
     {"columns": 1.5}],
    ids=["zero strength", "negative strength", "string strength", "int shuffle", "string seed",
         "capitalised mode", "consume mode", "float columns"],
)
def test_decorator_rejects(kwargs):
    X, y = data([2, 1])
    with pytest.raises(InvalidParameterError):
        category_balance_augment(X, y, **{"columns": 0, **kwargs})


@pytest.mark.parametrize("strength", [1e300, 2.0**63, 10**100, 1e17], ids=["1e300", "2**63", "10**100", "1e17"])
def test_huge_strengths_fail_as_the_formulation(strength, same_as_formulation):
    X, y = data([3, 2])
    # In mode "generate" the target only scales weights.
    for mode in ("passthrough", "generate"):
        kwargs = {"columns": 0, "balance_strength": strength, "random_state": 0, "sample_weight_mode": mode}
        same_as_formulation(lambda: category_balance_augment(X, y, **kwargs),
                     lambda: reference_category_balance_augment(X, y, **kwargs))


@pytest.mark.parametrize(
    "sizes, strength, target_sizes, weights",
    [
        ([6, 2, 3], 1.0, [6, 6, 6], [1.0, 3.0, 2.0]),
        ([6, 2, 4], 0.5, [6, 3, 4], [1.0, 1.5, 1.0]),
        ([6, 2], 2.0, [6, 12], [1.0, 6.0]),
        ([100, 1], 0.07, [100, 8], [1.0, 8.0]),  # 100 * 0.07 is 7.000000000000001
        ([3, 3], 1.0, [3, 3], [1.0, 1.0]),
        ([5], 3.0, [5], [1.0]),
    ],
    ids=["full", "half", "double", "rounded up", "balanced", "one group"],
)
@pytest.mark.parametrize("shuffle", [True, False])
def test_balance_arithmetic_and_draws(sizes, strength, target_sizes, weights, shuffle):
    X, y = data(sizes)
    labels = X[:, 0]
    X_out, y_out, sw = category_balance_augment(X, y, columns=0, balance_strength=strength, shuffle=shuffle,
                                                random_state=3)
    idx, rng = replay(labels, strength, shuffle, 3)
    assert sw is None and len(X_out) == sum(target_sizes)
    np.testing.assert_array_equal(X_out, X[idx])
    np.testing.assert_array_equal(y_out, y[idx])
    assert [int(np.sum(X_out[:, 0] == g)) for g in range(len(sizes))] == target_sizes

    X_g, y_g, w = category_balance_augment(X, y, columns=0, balance_strength=strength,
                                           sample_weight_mode="generate")
    assert X_g.dtype == X.dtype
    np.testing.assert_array_equal(X_g, X)
    np.testing.assert_array_equal(y_g, y)
    assert w.dtype == np.float64
    np.testing.assert_array_equal(w, np.asarray(weights)[labels.astype(int)])


def test_generator_advances_by_exactly_the_draws():
    for sizes, shuffle in [([6, 2, 3], True), ([6, 2, 3], False), ([3, 3], True), ([3, 3], False)]:
        X, y = data(sizes)
        ours = np.random.RandomState(5)
        category_balance_augment(X, y, columns=0, shuffle=shuffle, random_state=ours)
        _, theirs = replay(X[:, 0], 1.0, shuffle, 5)
        assert ours.randint(1 << 30) == theirs.randint(1 << 30)
    ours = np.random.RandomState(5)
    category_balance_augment(X, y, columns=0, random_state=ours, sample_weight_mode="generate")
    assert ours.randint(1 << 30) == np.random.RandomState(5).randint(1 << 30)


def test_unshuffled_rows_come_grouped():
    X = np.array([[0.0], [1.0], [0.0], [1.0]])
    _, y_out, _ = category_balance_augment(X, np.arange(4), columns=0, shuffle=False)
    np.testing.assert_array_equal(y_out, [0, 2, 1, 3])


def test_nan_rows_form_one_balanced_group():
    X = np.array([[np.nan], [1.0], [np.nan], [1.0], [1.0], [1.0]])
    _, y_out, _ = category_balance_augment(X, np.arange(6), columns=0, shuffle=False, random_state=0)
    assert len(y_out) == 8 and list(y_out[:2]) == [0, 2] and set(y_out[2:4]) <= {0, 2}
    assert list(y_out[4:]) == [1, 3, 4, 5]
    _, _, w = category_balance_augment(X, np.arange(6), columns=0, sample_weight_mode="generate")
    np.testing.assert_array_equal(w, [2, 1, 2, 1, 1, 1])


def test_frames_and_series():
    X = pd.DataFrame({"g": ["a", "a", "a", "b"], "v": [1.0, 2.0, 3.0, 4.0]}, index=[10, 11, 12, 13])
    y = pd.Series([0, 1, 2, 3], index=X.index, name="t")
    X_out, y_out, sw = category_balance_augment(X, y, columns="g", random_state=0)
    assert isinstance(X_out, pd.DataFrame) and isinstance(y_out, pd.Series) and sw is None
    idx, _ = replay(np.array(["a", "a", "a", "b"]), 1.0, True, 0)
    pd.testing.assert_frame_equal(X_out, X.iloc[idx])
    pd.testing.assert_series_equal(y_out, y.iloc[idx])
    assert list(X_out.index).count(13) == 3
    # Nothing duplicated: still frames.
    X_same, y_same, _ = category_balance_augment(X.iloc[[0, 3]], y.iloc[[0, 3]], columns="g", shuffle=False)
    assert isinstance(X_same, pd.DataFrame) and isinstance(y_same, pd.Series)
    # NumPy X with a series y.
    X_np, y_s, _ = category_balance_augment(X[["v"]].to_numpy(), y, columns=0, random_state=0)
    assert isinstance(X_np, np.ndarray) and isinstance(y_s, pd.Series)
    # Generate: the arrays check_X_y made.
    X_g, y_g, w = category_balance_augment(X, y, columns="g", sample_weight_mode="generate")
    assert type(X_g) is np.ndarray and X_g.dtype == object and type(y_g) is np.ndarray
    np.testing.assert_array_equal(w, [1, 1, 1, 3])


@pytest.mark.parametrize("mode", ["passthrough", "generate"])
def test_column_target_stays_two_dimensional(mode):
    X, y = data([4, 2])
    _, y_out, _ = category_balance_augment(X, y.reshape(-1, 1), columns=0, random_state=0, sample_weight_mode=mode)
    assert y_out.shape == ((8, 1) if mode == "passthrough" else (6, 1))
    _, y2, _ = category_balance_augment(X, np.c_[y, -y], columns=0, random_state=0, shuffle=False)
    np.testing.assert_array_equal(y2[:, 0], -y2[:, 1])


@pytest.mark.parametrize("sample_weight", [np.ones(6), -np.ones(3), [[1.0]] * 6])
def test_passthrough_ignores_weights_and_says_so(sample_weight):
    X, y = data([4, 2])
    expected = category_balance_augment(X, y, columns=0, random_state=1)
    with pytest.warns(UserWarning, match="sample_weight is ignored") as record:
        got = category_balance_augment(X, y, columns=0, random_state=1, sample_weight=sample_weight)
    assert record[0].filename == __file__
    assert got[2] is None
    np.testing.assert_array_equal(got[1], expected[1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        category_balance_augment(X, y, columns=0)


def test_generate_weights_times_sample_weight():
    X, y = data([3, 1, 1])
    sw = np.array([1.0, 2.0, 0.0, 0.5, np.nan])
    _, _, w = category_balance_augment(X, y, columns=0, sample_weight=list(sw), sample_weight_mode="generate")
    group_w = np.array([1.0, 3.0, 3.0])[X[:, 0].astype(int)]
    np.testing.assert_array_equal(w, group_w * sw)


@pytest.mark.parametrize(
    "sample_weight, message",
    [(np.ones((5, 1)), r"^sample_weight should have shape \(5,\), got \(5, 1\)$"),
     (np.ones(4), r"^sample_weight should have shape \(5,\), got \(4,\)$"),
     (np.array([1.0, -1.0, 1.0, 1.0, 1.0]), "^sample_weight must be non-negative$")],
)
def test_generate_weight_errors(sample_weight, message):
    X, y = data([3, 1, 1])
    with pytest.raises(ValueError, match=message):
        category_balance_augment(X, y, columns=0, sample_weight=sample_weight, sample_weight_mode="generate")


def test_without_parameter_validation():
    X, y = data([4, 2])
    with sklearn.config_context(skip_parameter_validation=True):
        _, _, w = category_balance_augment(X, y, columns=0, sample_weight_mode="GENERATE")
        np.testing.assert_array_equal(w, np.where(X[:, 0] == 1, 2.0, 1.0))
        with pytest.raises(ValueError, match=r"^sample_weight_mode must be one of \{'passthrough','generate'\}$"):
            category_balance_augment(X, y, columns=0, sample_weight_mode="consume")
        with pytest.raises(ValueError, match="cannot be used to seed"):  # check_random_state comes before the mode check
            category_balance_augment(X, y, columns=0, random_state="x", sample_weight_mode="consume")
        for strength in (0.0, -2.0):
            _, y_out, _ = category_balance_augment(X, y, columns=0, balance_strength=strength, shuffle=False)
            assert len(y_out) == 6
        with pytest.raises(ValueError):
            category_balance_augment(X, y, columns=0, balance_strength=float("nan"))
        with pytest.raises(OverflowError):
            category_balance_augment(X, y, columns=0, balance_strength=float("inf"))


def test_check_order():
    X, y = data([4, 2])
    # A bad column comes before check_X_y's complaints.
    with pytest.raises(IndexError, match="columns index out of bounds"):
        category_balance_augment(X, y[:3], columns=7)
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        category_balance_augment(X, y[:3], columns=0)
    with pytest.raises(ValueError):
        category_balance_augment(np.zeros((0, 2)), np.zeros(0), columns=0)


def test_missing_values_and_strings_pass_validation():
    X = np.array([["a", 1.0], ["b", np.nan], ["a", 2.0]], dtype=object)
    X_out, _, _ = category_balance_augment(X, np.arange(3), columns=0, random_state=0)
    assert X_out.dtype == object and len(X_out) == 4


def test_same_seed_same_rows_and_inputs_untouched():
    X, y = data([5, 2, 1])
    Xc, yc = X.copy(), y.copy()
    a = category_balance_augment(X, y, columns=[0], random_state=11)
    b = category_balance_augment(X, y, columns=[0], random_state=11)
    np.testing.assert_array_equal(a[0], b[0])
    np.testing.assert_array_equal(a[1], b[1])
    category_balance_augment(X, y, columns=0, sample_weight=np.ones(8), sample_weight_mode="generate")
    np.testing.assert_array_equal(X, Xc)
    np.testing.assert_array_equal(y, yc)



@pytest.mark.parametrize(
    "mode, n_small, n_long",
    [("generate", 0, 3_000_000), ("generate", 300_000, 10), ("passthrough", 30_000, 10)],
    ids=["generate-long-group", "generate-many-groups", "passthrough-many-groups"],
)
def test_loops_over_groups_serve_other_threads(monkeypatch, serves_other_threads, mode, n_small, n_long):
    # Below the largest group: one long group and many of one row; each of their rows is weighted (or grown).
    groups = {"largest": [1] * (n_long + 1), "long": [0] * n_long}
    groups.update((i, [i % 10]) for i in range(n_small))
    marks = {}

    def compute_group_indices(keys):
        marks["groups"] = time.perf_counter()
        return groups

    def looped(stamps):
        # The Python steps at either end of the loops let the other thread in once each at most.
        return sum(marks["groups"] < s for s in stamps) > 2

    monkeypatch.setattr(cb, "_compute_group_indices", compute_group_indices)
    X, y = np.zeros((10, 2)), np.zeros(10)
    out, stamps = serves_other_threads(
        lambda: category_balance_augment(X, y, columns=0, sample_weight_mode=mode, random_state=0),
        tick=0.0005, switch_interval=1e-4, until=looped)
    if mode == "generate":
        expected = np.full(10, n_long + 1.0) if n_small else np.r_[(n_long + 1) / n_long, np.ones(9)]
        np.testing.assert_array_equal(out[2], expected)
    else:
        assert len(out[0]) == (n_long + 1) * (2 + n_small)
    assert looped(stamps)


def two_step(X, y, columns, shuffle, seed):
    """Passthrough as written: the grouped rows gathered, then reordered, each output a full gather."""
    keys = cb._resolve_columns_and_groups(X, columns)[2]
    X_arr, y_arr = check_X_y(X, y, multi_output=True, dtype=None, ensure_all_finite="allow-nan")
    rng = np.random.RandomState(seed)
    groups = list(cb._compute_group_indices(keys).values())
    n_max = max(len(g) for g in groups)
    aug = []
    for g in groups:
        aug += g
        if len(g) < n_max:
            aug += rng.choice(g, size=n_max - len(g), replace=True).tolist()
    aug = np.asarray(aug, dtype=int)
    X_aug = X.iloc[aug] if hasattr(X, "iloc") else X_arr[aug]
    one_d = y_arr.ndim == 1
    y_aug = y.iloc[aug] if hasattr(y, "iloc") else (y_arr[aug] if one_d else y_arr[aug, :])
    if shuffle:
        order = rng.permutation(len(aug))
        X_aug = X_aug.iloc[order] if hasattr(X_aug, "iloc") else X_aug[order]
        y_aug = y_aug.iloc[order] if hasattr(y_aug, "iloc") else (y_aug[order] if one_d else y_aug[order, :])
    return X_aug, y_aug


def assert_same_rows(actual, expected):
    assert type(actual) is type(expected)
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(actual, expected, check_exact=True)
    elif isinstance(expected, pd.Series):
        pd.testing.assert_series_equal(actual, expected, check_exact=True)
    else:
        assert actual.dtype == expected.dtype and actual.shape == expected.shape
        assert actual.strides == expected.strides and actual.base is None and expected.base is None
        if expected.dtype == object:  # the same objects
            assert all(a is b for a, b in zip(actual.flat, expected.flat))
        else:
            np.testing.assert_array_equal(actual, expected, strict=True)


def labelled(n):
    labels = np.array([0, 0, 1, 2, 0, 1, 0, 0, 2, 0, 0, 1])[:n]
    return np.c_[labels, np.arange(n) * 1.5, -np.arange(n)]


FEATURES = {
    "C": lambda X: X,
    "F": np.asfortranarray,
    "strided": lambda X: np.repeat(X, 2, axis=1)[::-1, ::2][::-1],
    "big-endian": lambda X: X.astype(">i4"),
    "strings": lambda X: X.astype(str),
    "objects": lambda X: np.where(X == 1.5, np.nan, X).astype(object),
    "frame": lambda X: pd.DataFrame(X, columns=["g", "a", "b"], index=np.arange(100, 100 + len(X))),
}
TARGETS = {
    "1-D": lambda y: y,
    "2-D": lambda y: np.c_[y, -y],
    "F 2-D": lambda y: np.asfortranarray(np.c_[y, -y]),
    "labels": lambda y: y.astype(int).astype(str),
    "series": lambda y: pd.Series(y, index=np.arange(50, 50 + len(y)), name="t"),
    "frame": lambda y: pd.DataFrame({"t": y, "u": -y}),
}


@pytest.mark.parametrize("features", FEATURES, ids=list(FEATURES))
@pytest.mark.parametrize("target", TARGETS, ids=list(TARGETS))
@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
def test_one_gather_equals_the_two_steps(features, target, shuffle):
    X = FEATURES[features](labelled(12))
    y = TARGETS[target](np.arange(12.0))
    X_out, y_out, _ = category_balance_augment(X, y, columns=0, shuffle=shuffle, random_state=3)
    X_exp, y_exp = two_step(X, y, 0, shuffle, 3)
    assert_same_rows(X_out, X_exp)
    assert_same_rows(y_out, y_exp)


@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
def test_positions_other_than_plain_ints_take_the_python_steps(monkeypatch, shuffle):
    # Positions as a grouping function of one's own may give them: NumPy ints, a tuple, negative ones.
    groups = {"a": [0, 1, 2, 3], "b": [np.int64(4), 5], "c": (6,), "d": [-1, True]}
    monkeypatch.setattr(cb, "_compute_group_indices", lambda keys: groups)
    X, y = labelled(12), np.arange(12.0)
    X_out, y_out, _ = category_balance_augment(X, y, columns=0, shuffle=shuffle, random_state=4)
    X_exp, y_exp = two_step(X, y, 0, shuffle, 4)
    assert_same_rows(X_out, X_exp)
    assert_same_rows(y_out, y_exp)
    _, _, w = category_balance_augment(X, y, columns=0, sample_weight_mode="generate")
    expected = np.ones(12)
    for rows in list(groups.values())[1:]:
        expected[list(rows)] = 4 / len(rows)
    np.testing.assert_array_equal(w, expected)


class ChangingRandomState(np.random.RandomState):
    """Reverses the rows of the caller's `inputs` (frames, series or arrays) in place at the start of its
    `at`-th draw; `draws` records the draws it was asked for."""

    def __init__(self, seed, at, inputs):
        super().__init__(seed)
        self.at, self.inputs, self.draws = at, inputs, []

    def _draw(self, name, *args, **kwargs):
        if len(self.draws) == self.at:
            for a in self.inputs:
                if isinstance(a, (pd.DataFrame, pd.Series)):
                    a.iloc[:] = a.iloc[::-1].to_numpy()
                else:
                    a[...] = a[::-1].copy()
        self.draws.append(name)
        return getattr(super(), name)(*args, **kwargs)

    def choice(self, *args, **kwargs):
        return self._draw("choice", *args, **kwargs)

    def permutation(self, *args, **kwargs):
        return self._draw("permutation", *args, **kwargs)


@pytest.mark.parametrize("features", ["frame", "strings", "F"])
@pytest.mark.parametrize("target", ["series", "frame", "F 2-D"])
@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
def test_inputs_changed_during_a_draw_give_the_formulation(features, target, shuffle):
    # Draws: a choice for each of the two smaller groups, then the permutation.
    for at in range(3 if shuffle else 2):
        outcomes = []
        for function in (category_balance_augment, reference_category_balance_augment):
            X = FEATURES[features](labelled(12))
            y = TARGETS[target](np.arange(12.0))
            rng = ChangingRandomState(8, at, [X, y])
            X_out, y_out, _ = function(X, y, columns=0, shuffle=shuffle, random_state=rng)
            outcomes.append((X_out, y_out, rng.draws, rng.get_state()[2]))
        (X_out, y_out, draws, pos), (X_exp, y_exp, draws_exp, pos_exp) = outcomes
        assert_same_rows(X_out, X_exp)
        assert_same_rows(y_out, y_exp)
        assert (draws, pos) == (draws_exp, pos_exp)
