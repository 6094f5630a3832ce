import inspect

import numpy as np
import pandas as pd
import pytest

from dorv.augmentation import _category_balance_augmentation as cb

NAN = cb._NAN_GROUP
resolve, groups_of = cb._resolve_columns_and_groups, cb._compute_group_indices


def keys_of(X, columns):
    return list(resolve(X, columns)[2])


def groups(X, columns):
    return {k: v for k, v in groups_of(resolve(X, columns)[2]).items()}


def test_module_namespace_and_functions():
    import __future__

    names = [n for n in vars(cb) if not n.startswith("__")]
    assert names == [
        "annotations", "np", "BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone", "Interval", "Real",
        "StrOptions", "validate_params", "check_is_fitted", "check_random_state", "check_X_y",
        "UnwrapMetaEstimatorMixin", "_NAN_GROUP", "_as_numpy_2d", "_is_nan_scalar",
        "_resolve_columns_and_groups", "_compute_group_indices", "category_balance_augment",
        "CategoryBalanceAugmentedRegressor", "CategoryBalanceAugmentedClassifier"]
    assert cb.annotations is __future__.annotations and cb.__doc__ is None
    assert type(NAN) is object and NAN == NAN and NAN != object()
    for name, sig in [("_as_numpy_2d", "(X)"), ("_is_nan_scalar", "(x)"),
                      ("_resolve_columns_and_groups", "(X, columns)"), ("_compute_group_indices", "(keys)")]:
        fn = getattr(cb, name)
        assert str(inspect.signature(fn)) == sig
        assert (fn.__module__, fn.__qualname__, fn.__doc__) == (cb.__name__, name, None)
        assert fn.__defaults__ is None and fn.__annotations__ == {}


def test_loads_the_mixin_module_first(import_order):
    asked = import_order("from dorv.augmentation._category_balance_augmentation import _resolve_columns_and_groups")
    assert asked[:3] == ["dorv.augmentation", "dorv.augmentation._category_balance_augmentation",
                         "dorv.augmentation._meta_estimator_mixins"]


def test_as_numpy_2d():
    assert cb._as_numpy_2d([1, 2, 3]).shape == (3, 1)
    X = np.zeros((2, 3))
    assert cb._as_numpy_2d(X) is X
    assert cb._as_numpy_2d(np.zeros((2, 3, 4))).shape == (2, 3, 4)
    assert cb._as_numpy_2d(pd.DataFrame({"a": [1, 2]})).shape == (2, 1)


class Ne:
    def __init__(self, result=None, exc=None):
        self.result, self.exc = result, exc

    def __ne__(self, other):
        if self.exc:
            raise self.exc
        return self.result

    __hash__ = object.__hash__


class Fatal(BaseException):
    pass


def test_is_nan_scalar():
    r = cb._is_nan_scalar(np.float64("nan"))
    assert type(r) is np.bool_ and r
    assert type(cb._is_nan_scalar(np.float32(1.0))) is np.bool_
    assert cb._is_nan_scalar(float("nan")) is True
    assert cb._is_nan_scalar(np.datetime64("NaT", "D"))
    for x in (None, "a", 3, float("inf")):
        assert cb._is_nan_scalar(x) is False
    marker = object()
    assert cb._is_nan_scalar(Ne(result=marker)) is marker
    assert cb._is_nan_scalar(Ne(exc=ValueError("no"))) is False
    with pytest.raises(Fatal):
        cb._is_nan_scalar(Ne(exc=Fatal()))


def test_named_float_column_with_nan():
    df = pd.DataFrame({"x": [1, 2, 3, 4, 5], "city": [3.0, np.nan, 5.0, np.nan, 3.0]})
    names, idxs, keys = resolve(df, "city")
    assert (names, idxs) == (["city"], [1])
    assert keys.dtype == object and keys.shape == (5,)
    assert list(keys) == [(3.0,), (NAN,), (5.0,), (NAN,), (3.0,)]
    assert all(type(k[0]) is np.float64 for k in keys[[0, 2, 4]])
    g = groups_of(keys)
    assert list(g.items()) == [((3.0,), [0, 4]), ((NAN,), [1, 3]), ((5.0,), [2])]
    assert all(type(i) is int for rows in g.values() for i in rows)


def test_two_columns_replace_each_nan_cell():
    X = np.array([[7, np.nan], [np.nan, np.nan], [7, np.nan], [7, 1.0]])
    assert keys_of(X, [0, 1]) == [(7.0, NAN), (NAN, NAN), (7.0, NAN), (7.0, 1.0)]
    assert list(groups(X, [0, 1]).values()) == [[0, 2], [1], [3]]
    assert keys_of(X, [0, 0]) == [(7.0, 7.0), (NAN, NAN), (7.0, 7.0), (7.0, 7.0)]
    # Equal values of different bits (0.0 and -0.0) are one group, as in Python.
    assert list(groups(np.array([0.0, -0.0, 0.0, 1.0]), 0).values()) == [[0, 1, 2], [3]]


@pytest.mark.parametrize(
    "X, columns, names, idxs",
    [
        (np.zeros((4, 3)), 1, None, [1]),
        (np.zeros((4, 3)), True, None, [1]),
        (np.zeros((4, 3)), (2, "0", 1.9), None, [2, 0, 1]),
        (np.zeros((4, 3)), np.array([2, 1]), None, [2, 1]),
        (np.zeros(4), 0, None, [0]),
        (pd.DataFrame({"a": [1] * 4, 5: [2] * 4, "c": ["u"] * 4}), [0, 2], ["a", "c"], [0, 2]),
        (pd.DataFrame({"a": [1] * 4, "b": [2] * 4, "c": [3] * 4}), ["c", "a"], ["c", "a"], [2, 0]),
        (pd.DataFrame({"a": [1] * 4, "b": [2] * 4}), pd.Index(["b"]), ["b"], [1]),
        (pd.DataFrame({"a": [1] * 4, "b": [2] * 4}), [np.str_("b")], ["b"], [1]),
        (pd.DataFrame({"a": [1] * 4}), [], [], []),
        (np.zeros((4, 2)), [], None, []),
    ],
    ids=["int", "bool", "mixed sequence", "array", "1-D", "frame by position", "frame by name", "frame by index",
         "frame by numpy string", "frame none", "array none"],
)
def test_paths_names_and_positions(X, columns, names, idxs):
    got_names, got_idxs, keys = resolve(X, columns)
    assert got_names == names and got_idxs == idxs
    assert all(type(i) is int for i in got_idxs)
    assert len(keys) == 4 and all(len(k) == len(idxs) for k in keys)


def test_positional_read_of_a_frame_converts_all_columns():
    df = pd.DataFrame({"a": [1, 2], "b": ["u", "v"], "c": [1.5, 2.5]})
    keys = keys_of(df, [0, 2])
    assert keys == [(1, 1.5), (2, 2.5)]
    assert [type(x) for x in keys[0]] == [int, float]  # from the object array of the whole frame
    assert [type(x) for x in keys_of(df, "a")[0]] == [np.int64]


def test_empty_column_list_gives_one_group():
    assert groups(np.zeros((3, 2)), []) == {(): [0, 1, 2]}


@pytest.mark.parametrize(
    "column, expected",
    [
        ([None, np.nan, None, np.nan], [[0, 2], [1, 3]]),
        ([1, 1.0, np.int64(1), True, "1"], [[0, 1, 2, 3], [4]]),
        ([0.0, -0.0, np.inf, np.inf], [[0, 1], [2, 3]]),
        (["a", np.nan, "a", pd.NaT, None], [[0, 2], [1, 3], [4]]),
        ([pd.NA, 1, pd.NA, np.nan], [[0, 2, 3], [1]]),
    ],
    ids=["None and NaN", "equal numbers", "signed zeros", "NaT", "NA"],
)
def test_object_column_groups(column, expected):
    X = np.empty((len(column), 1), dtype=object)
    X[:, 0] = column
    assert list(groups(X, 0).values()) == expected


@pytest.mark.parametrize(
    "values",
    [
        np.array([1.5, np.nan, 1.5, np.nan], dtype=np.float32),
        np.array(["2020-01-01", "NaT", "2020-01-01", "NaT"], dtype="datetime64[D]"),
        np.array([1.5, np.nan, 1.5, np.nan], dtype=np.float16),
    ],
)
def test_nan_like_numpy_values_share_a_group(values):
    keys = keys_of(values, 0)
    assert keys[1] == keys[3] == (NAN,) and keys[0] == keys[2]
    assert type(keys[0][0]) is type(values[0])


def test_nullable_pandas_columns_count_na_as_missing():
    df = pd.DataFrame({"s": pd.array(["x", None, "x", None], dtype="string"),
                       "i": pd.array([1, None, 1, 2], dtype="Int64")})
    assert keys_of(df, "s") == [("x",), (NAN,), ("x",), (NAN,)]
    assert list(groups(df, ["s", "i"]).values()) == [[0, 2], [1], [3]]


class Undecided:
    def __init__(self, exc):
        self.exc = exc

    def __bool__(self):
        raise self.exc


def test_truth_of_the_self_comparison():
    X = np.empty((2, 1), dtype=object)
    X[0, 0], X[1, 0] = Ne(result=Undecided(TypeError("ambiguous"))), 1
    assert keys_of(X, 0) == [(NAN,), (1,)]
    X[0, 0] = Ne(result=Undecided(ZeroDivisionError("other")))
    with pytest.raises(ZeroDivisionError):
        resolve(X, 0)
    X[0, 0], X[1, 0] = np.array([1.0, 2.0]), np.array([3.0, 4.0])
    with pytest.raises(ValueError, match="truth value of an array"):
        resolve(X, 0)


def test_unhashable_cells_fail_in_the_grouping():
    X = np.empty((2, 1), dtype=object)
    X[0, 0], X[1, 0] = [1], [2]
    keys = resolve(X, 0)[2]
    with pytest.raises(TypeError, match="unhashable"):
        groups_of(keys)


class NoColumnsProperty:
    def __len__(self):
        return 1

    @property
    def columns(self):
        raise RuntimeError("broken columns")


@pytest.mark.parametrize(
    "X, columns, exc, match",
    [
        (np.zeros((3, 3)), 3, IndexError, "^columns index out of bounds$"),
        (np.zeros((3, 3)), -1, IndexError, "^columns index out of bounds$"),
        (np.zeros((3, 3)), [0, 5, "x"], ValueError, "invalid literal"),
        (np.zeros(3), 1, IndexError, "columns index out of bounds"),
        (np.zeros((3, 3)), "a", ValueError, "invalid literal"),
        (np.zeros((3, 3)), 1.5, TypeError, "not iterable"),
        (np.zeros((3, 3)), np.int64(0), TypeError, "not iterable"),
        (pd.DataFrame({"a": [1], "b": [2], "c": [3]}), ["a", 2], KeyError, "2"),
        (pd.DataFrame({"a": [1]}), "zz", KeyError, "zz"),
        (pd.DataFrame([[1, 2]], columns=["a", "a"]), "a", TypeError, "int"),
        (5, 0, TypeError, "len"),
        (NoColumnsProperty(), 0, RuntimeError, "broken columns"),
    ],
    ids=["past the end", "negative", "string in list", "1-D past the end", "string on array", "float", "numpy int",
         "missing name in list", "missing name", "duplicate name", "no array", "failing columns"],
)
def test_failures(X, columns, exc, match):
    with pytest.raises(exc, match=match):
        resolve(X, columns)


def test_globals_are_looked_up_at_call_time(monkeypatch):
    X = np.array([[0.0], [1.0], [0.0], [np.nan]])
    seen = []
    monkeypatch.setattr(cb, "_is_nan_scalar", lambda x: seen.append(x) or x == 0)
    sentinel = object()
    monkeypatch.setattr(cb, "_NAN_GROUP", sentinel)
    keys = keys_of(X, 0)
    assert keys[:3] == [(sentinel,), (1.0,), (sentinel,)] and np.isnan(keys[3][0])
    assert len(seen) == 4 and all(type(x) is np.float64 for x in seen)


@pytest.mark.parametrize("order", ["C", "F"])
def test_many_distinct_values_and_layouts(order):
    # Beyond any remembered set of distinct rows, and on strided values.
    n = 140_000
    base = np.arange(n, dtype=float) % 70_000
    X = np.asarray(np.c_[base, -base, base], order=order)[:, ::2]
    X[::7, 1] = np.nan
    keys = resolve(X, [1, 0])[2]
    expected = [tuple(NAN if np.isnan(v) else v for v in row) for row in X[:, [1, 0]]]
    assert list(keys) == expected
    g = groups_of(keys)
    assert len(g) == len(set(expected))
    assert sum(len(rows) for rows in g.values()) == n


def test_iterables_of_keys():
    assert groups_of(iter([("a",), ("b",), ("a",)])) == {("a",): [0, 2], ("b",): [1]}
    assert groups_of([]) == {}
    assert list(groups_of(["x", 1, 1.0, "x"]).items()) == [("x", [0, 3]), (1, [1, 2])]


def test_long_loops_serve_other_threads(serves_other_threads):
    X = np.arange(600_000, dtype=object).reshape(-1, 1)
    keys, while_keyed = serves_other_threads(lambda: resolve(X, 0)[2])
    _, while_grouped = serves_other_threads(lambda: groups_of(keys))
    assert while_keyed and while_grouped


@pytest.mark.parametrize("dtype", [object, float])
def test_signals_interrupt_the_loop(dtype, signal_interrupts):
    X = np.arange(3_000_000, dtype=dtype).reshape(-1, 1)

    def call():
        groups_of(resolve(X, 0)[2])

    where = signal_interrupts(call, after=0.02)
    # raised inside the loops, not once the call had returned
    assert where[0] is not call.__code__
