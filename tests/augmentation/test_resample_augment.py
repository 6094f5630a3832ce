import numpy as np
import pytest
import sklearn
from scipy import sparse
from sklearn.utils._param_validation import InvalidParameterError
from sklearn.utils.validation import check_X_y

from odd_generators import WeightsReversingRandomState
from reference.resample import resample_augment as reference_resample_augment

from dorv.augmentation import resample_augment


def data(n=10, d=2):
    X = np.arange(n * d, dtype=float).reshape(n, d)
    y = np.arange(n, dtype=float) * 10
    return X, y


def replay(n, factor, shuffle, seed, p=None):
    """The documented draw sequence on a seeded RandomState: returns (indices, n_target)."""
    rng = np.random.RandomState(seed)
    n_target = int(round(n * float(factor)))
    if factor < 1.0:
        n_target = max(1, n_target)
    if n_target == n:
        return (rng.permutation(n) if shuffle else np.arange(n)), n_target
    idx = rng.choice(n, size=n_target, replace=n_target > n, p=p)
    if shuffle:
        idx = idx[rng.permutation(n_target)]
    return idx, n_target


@pytest.mark.parametrize(
    "n, factor, n_target",
    [(5, 0.5, 2), (7, 0.5, 4), (10, 0.01, 1), (1, 0.5, 1), (10, 1.04, 10), (10, 10.0, 100), (3, 2.5, 8)],
)
@pytest.mark.parametrize("shuffle", [True, False])
def test_sizes_and_draws_replay(n, factor, n_target, shuffle):
    X, y = data(n)
    Xr, yr, sw = resample_augment(X, y, factor=factor, shuffle=shuffle, random_state=3)
    idx, expected_target = replay(n, factor, shuffle, 3)
    assert expected_target == n_target == len(Xr) == len(yr)
    np.testing.assert_array_equal(Xr, X[idx])
    np.testing.assert_array_equal(yr, y[idx])
    assert sw is None and yr.ndim == 1


def test_generator_advanced_by_exactly_the_draws():
    X, y = data(10)
    for factor, shuffle in [(2.0, True), (0.5, False), (1.0, True), (1.0, False)]:
        ours, ref = np.random.RandomState(7), np.random.RandomState(7)
        resample_augment(X, y, factor=factor, shuffle=shuffle, random_state=ours)
        replay_rng = ref
        n_target = int(round(10 * factor))
        if n_target == 10:
            if shuffle:
                replay_rng.permutation(10)
        else:
            replay_rng.choice(10, size=n_target, replace=n_target > 10, p=None)
            if shuffle:
                replay_rng.permutation(n_target)
        assert ours.randint(1 << 30) == ref.randint(1 << 30)


def test_unchanged_size_without_shuffle_copies_and_passes_weights_through():
    X, y = data(4)
    w = np.array([1.0, 2.0, 3.0, 4.0])
    Xr, yr, sw = resample_augment(X, y, factor=1.0, shuffle=False, sample_weight=w)
    np.testing.assert_array_equal(Xr, X)
    assert not np.shares_memory(Xr, X) and not np.shares_memory(yr, y)
    assert sw is w


def test_column_target_stays_two_dimensional():
    X, y = data(6)
    _, yr, _ = resample_augment(X, y.reshape(-1, 1), factor=2.0, random_state=0)
    assert yr.shape == (12, 1)


@pytest.mark.parametrize("factor, shuffle", [(3.0, True), (3.0, False), (0.5, True), (1.0, True)])
def test_passthrough_weights_stay_with_their_rows(factor, shuffle):
    X, y = data(8)
    w = np.arange(8, dtype=np.int64) + 100
    Xr, yr, sw = resample_augment(X, y, factor=factor, shuffle=shuffle, random_state=1, sample_weight=list(w))
    np.testing.assert_array_equal(sw, w[(yr / 10).astype(int)])
    np.testing.assert_array_equal(Xr[:, 0], 2 * (yr / 10))


def test_consume_weights_become_probabilities():
    X, y = data(5)
    w = np.array([0.0, 0.0, 1.0, 3.0, 0.0])
    Xr, yr, sw = resample_augment(X, y, factor=4.0, random_state=0, sample_weight=w, sample_weight_mode="CoNsUmE")
    idx, _ = replay(5, 4.0, True, 0, p=w / w.sum())
    np.testing.assert_array_equal(yr, y[idx])
    assert set(yr) <= {20.0, 30.0}
    np.testing.assert_array_equal(sw, np.ones(20))
    assert sw.dtype == float


def test_consume_without_weights_and_in_branch_a():
    X, y = data(5)
    _, yr, sw = resample_augment(X, y, factor=2.0, random_state=0, sample_weight_mode="consume")
    np.testing.assert_array_equal(yr, y[replay(5, 2.0, True, 0)[0]])
    np.testing.assert_array_equal(sw, np.ones(10))
    # Branch A ignores the values of consumed weights (negative ones included).
    _, yr, sw = resample_augment(X, y, factor=1.0, random_state=0, sample_weight=-np.ones(5),
                                 sample_weight_mode="consume")
    np.testing.assert_array_equal(yr, y[replay(5, 1.0, True, 0)[0]])
    np.testing.assert_array_equal(sw, np.ones(5))


def test_same_seed_same_result():
    X, y = data(9)
    a = resample_augment(X, y, random_state=11)
    b = resample_augment(X, y, random_state=11)
    for u, v in zip(a[:2], b[:2]):
        np.testing.assert_array_equal(u, v)


def test_inputs_are_not_modified():
    X, y = data(6)
    w = np.ones(6)
    copies = X.copy(), y.copy(), w.copy()
    for mode in ("passthrough", "consume"):
        resample_augment(X, y, factor=2.0, random_state=0, sample_weight=w, sample_weight_mode=mode)
    for a, b in zip((X, y, w), copies):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"factor": 0}, InvalidParameterError, "The 'factor' parameter of resample_augment must be"),
        ({"factor": "2"}, InvalidParameterError, "The 'factor' parameter"),
        ({"shuffle": "yes"}, InvalidParameterError, "The 'shuffle' parameter"),
        ({"random_state": "seed"}, InvalidParameterError, "The 'random_state' parameter"),
        ({"sample_weight_mode": "generate"}, ValueError,
         r"^sample_weight_mode must be one of \{'passthrough','consume'\}$"),
        ({"sample_weight_mode": None}, ValueError, "sample_weight_mode must be one of"),
        ({"sample_weight": np.ones((5, 1)), "sample_weight_mode": "consume", "factor": 2.0}, ValueError,
         r"^sample_weight should have shape \(5,\), got \(5, 1\)$"),
        ({"sample_weight": [1, -1, 1, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^sample_weight must be non-negative$"),
        ({"sample_weight": np.zeros(5), "sample_weight_mode": "consume"}, ValueError,
         "^Sum of sample_weight must be positive$"),
        ({"sample_weight": [1, np.nan, 1, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^Sum of sample_weight must be positive$"),
        ({"sample_weight": [1, np.inf, 1, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^Sum of sample_weight must be positive$"),
        # Too long or too short passthrough weights would pair weights with the wrong rows.
        ({"sample_weight": np.ones(7)}, ValueError, r"^sample_weight should have shape \(5,\), got \(7,\)$"),
        ({"sample_weight": np.ones(3), "factor": 1.0, "shuffle": False}, ValueError,
         r"got \(3,\)$"),
        ({"sample_weight": np.ones(3), "sample_weight_mode": "consume", "factor": 1.0}, ValueError,
         r"got \(3,\)$"),
        ({"sample_weight": [0, 0, 0, 0, 1], "sample_weight_mode": "consume", "factor": 0.4}, ValueError,
         "Fewer non-zero entries in p than size"),
    ],
    ids=["zero factor", "string factor", "string shuffle", "string seed", "mode", "mode None", "weights shape",
         "negative weights", "zero weights", "NaN weights", "infinite weights", "long weights", "short weights",
         "short consumed weights", "too few non-zero weights"],
)
def test_errors(kwargs, error, message):
    X, y = data(5)
    with pytest.raises(error, match=message):
        resample_augment(X, y, **kwargs)


# Row counts reach NumPy as the ints they are; unchecked, a huge negative factor means one row.
@pytest.mark.parametrize("factor", [1e300, 2.0**63, 10**100, 1e17, -1e300, -10**100],
                         ids=["1e300", "2**63", "10**100", "1e17", "-1e300", "-10**100"])
@pytest.mark.parametrize("mode", ["passthrough", "consume"])
def test_huge_factors_are_the_formulations(factor, mode, same_as_formulation):
    X, y = data(5)
    kwargs = {"factor": factor, "random_state": 0, "sample_weight": np.ones(5), "sample_weight_mode": mode}
    with sklearn.config_context(skip_parameter_validation=True):
        same_as_formulation(lambda: resample_augment(X, y, **kwargs), lambda: reference_resample_augment(X, y, **kwargs))


def test_error_order():
    X, y = data(5)
    # Parameter validation comes before the input checks, which come before the mode test.
    with pytest.raises(InvalidParameterError):
        resample_augment(X, y[:3], factor=-1, sample_weight_mode="bad")
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        resample_augment(X, y[:3], sample_weight_mode="bad")
    with pytest.raises(ValueError, match="sample_weight_mode"):
        resample_augment(X, y, sample_weight_mode="bad", sample_weight=np.ones(2))
    with pytest.raises(TypeError, match="missing a required argument: 'y'"):
        resample_augment(X)


def two_step(X, y, factor, shuffle, seed, sample_weight=None):
    """The steps as written: rows drawn, then reordered, each a full gather of X, y and the weights."""
    X, y = check_X_y(X, y, multi_output=True)
    y_was_1d = y.ndim == 1
    y = y.reshape(-1, 1) if y_was_1d else y
    n = X.shape[0]
    rng = np.random.RandomState(seed)
    n_target = max(1, int(round(n * float(factor)))) if factor < 1.0 else int(round(n * float(factor)))
    sw = None if sample_weight is None else np.asarray(sample_weight)
    if n_target == n:
        if not shuffle:
            return X.copy(), (y.copy().reshape(-1) if y_was_1d else y.copy()), sw
        indices = rng.permutation(n)
        X_res, y_res = X[indices], y[indices]
    else:
        indices = rng.choice(n, size=n_target, replace=n_target > n)
        X_res, y_res = X[indices], y[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_res, y_res, indices = X_res[order], y_res[order], indices[order]
    return X_res, (y_res.reshape(-1) if y_was_1d else y_res), None if sw is None else sw[indices]


def assert_same_array(actual, expected):
    if expected is None or sparse.issparse(expected):
        assert type(actual) is type(expected)
        if expected is not None:
            assert (actual != expected).nnz == 0 and actual.dtype == expected.dtype
        return
    assert type(actual) is np.ndarray and actual.dtype == expected.dtype and actual.shape == expected.shape
    assert actual.strides == expected.strides and actual.flags.writeable
    assert (actual.base is None) == (expected.base is None)
    np.testing.assert_array_equal(actual, expected, strict=True)


LAYOUTS = {
    "C": lambda X: X,
    "F": np.asfortranarray,
    "strided": lambda X: np.repeat(X, 2, axis=1)[::-1, ::2][::-1],
    "big-endian": lambda X: X.astype(">f8"),
    "float16": lambda X: X.astype(np.float16),
    "int8": lambda X: X.astype(np.int8),
    "bool": lambda X: X.astype(bool),
    "float32 F": lambda X: np.asfortranarray(X, dtype=np.float32),
    "one-column": lambda X: X[:, :1],
}
TARGETS = {
    "1-D": lambda y: y,
    "2-D": lambda y: np.c_[y, -y],
    "F 2-D": lambda y: np.asfortranarray(np.c_[y, -y]),
    "labels": lambda y: np.array([f"c{int(v)}" for v in y]),
    "objects": lambda y: np.array([f"c{int(v)}" if v % 20 else int(v) for v in y], dtype=object),
}


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
@pytest.mark.parametrize("target", TARGETS, ids=list(TARGETS))
@pytest.mark.parametrize("factor", [0.6, 1.0, 3.0], ids=["shrink", "same", "grow"])
@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
def test_one_gather_equals_the_two_steps(layout, target, factor, shuffle):
    X, y = data(12, 3)
    X, y = LAYOUTS[layout](X), TARGETS[target](y)
    w = np.arange(12, dtype=">f4")
    out = resample_augment(X, y, factor=factor, shuffle=shuffle, random_state=5, sample_weight=w)
    for actual, expected in zip(out, two_step(X, y, factor, shuffle, 5, w)):
        assert_same_array(actual, expected)



@pytest.mark.parametrize("factor, method", [(0.5, "choice"), (2.0, "choice"), (2.0, "permutation"),
                                            (1.0, "permutation")],
                         ids=["shrink", "grow", "grow, changed in the permutation", "equal size"])
def test_listed_weights_are_taken_after_the_rows(factor, method):
    """A list of weights that a generator subclass changes in place: the rows are the drawn ones, and each
    row's weight is what the list holds for it once the rows are taken."""
    X, y = data(8)
    w = list(range(8))
    Xo, yo, swo = resample_augment(X, y, factor=factor, sample_weight=w,
                                   random_state=WeightsReversingRandomState(4, method, w))
    rows, _ = replay(8, factor, True, 4)
    np.testing.assert_array_equal(yo, y[rows])
    np.testing.assert_array_equal(swo, 7 - rows)
