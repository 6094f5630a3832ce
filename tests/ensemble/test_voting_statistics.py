"""The weighted mean and spread over the members: NumPy's own values, reports and errors."""
import warnings
from functools import partial

import numpy as np
import pytest
from sklearn.linear_model import Ridge

from reference.voting import weighted_statistics as reference

from dorv.ensemble import VotingRegressor


def ensemble(n_members, weights=None):
    return VotingRegressor([(f"m{k}", Ridge()) for k in range(n_members)], weights=weights)


def statistics(P, weights=None, return_std=True):
    """The statistics of an ensemble with one member per weight (per column of P without weights)."""
    members = P.shape[1] if weights is None else len(weights)
    return ensemble(members, weights)._compute_weighted_statistics(P, return_std=return_std)


def assert_same(ours, theirs):
    """Equal bits, dtype, shape, strides and type (NaN payloads and signed zeros included)."""
    if isinstance(theirs, tuple):
        assert isinstance(ours, tuple) and len(ours) == len(theirs)
        for a, b in zip(ours, theirs):
            assert_same(a, b)
        return
    assert type(ours) is type(theirs)
    assert ours.dtype == theirs.dtype and ours.shape == theirs.shape and ours.strides == theirs.strides
    assert np.array_equal(ours.view(np.uint64), theirs.view(np.uint64))


def layout(kind, n, k, m, rng, scale=1.0):
    """A stack of n samples, k members (and m outputs) laid out in memory as `kind` says."""
    values = lambda *shape: rng.standard_normal(shape) * np.exp(rng.uniform(-4, 4, shape)) * scale + rng.uniform(-3, 3)
    if kind == "stacked":  # np.stack(preds, axis=1)
        return values(n, k)
    if kind == "member-major":  # a column per member in memory
        return values(k, n).T
    if kind == "transposed":  # np.transpose(np.stack(preds, axis=0), (1, 0, 2))
        return np.transpose(values(k, n, m), (1, 0, 2))
    if kind == "c-order-3d":
        return values(n, k, m)
    if kind == "output-major":
        return np.transpose(values(m, n, k), (1, 2, 0))
    raise AssertionError(kind)


LAYOUTS = ["stacked", "member-major", "transposed", "c-order-3d", "output-major"]
MEMBERS = list(range(1, 13)) + [16, 17, 31, 33, 50, 130, 200, 300]


def weight_sets(k, rng):
    yield None
    yield list(rng.uniform(0.1, 3.0, k))
    yield [int(v) for v in rng.integers(1, 6, k)]
    yield [True] + [bool(v) for v in (rng.random(k - 1) < 0.6)]
    yield list(np.float32(rng.uniform(0.1, 2.0, k)))
    yield np.asarray(rng.uniform(-1.0, 2.0, k))  # negative weights: spreads may be NaN


@pytest.mark.parametrize("kind", LAYOUTS)
def test_values_equal_numpy_bit_for_bit(kind):
    rng = np.random.default_rng(LAYOUTS.index(kind))
    for k in MEMBERS:
        for n in (1, 2, 3, 37):
            for m in ((1,) if kind in ("stacked", "member-major") else (1, 2, 5)):
                P = layout(kind, n, k, m, rng)
                for weights in weight_sets(k, rng):
                    with warnings.catch_warnings(record=True) as ours_caught, np.errstate(all="ignore"):
                        ours = statistics(P, weights)
                    with warnings.catch_warnings(record=True) as theirs_caught, np.errstate(all="ignore"):
                        theirs = reference(P, weights, True)
                    assert_same(ours, theirs)
                    assert [str(w.message) for w in ours_caught] == [str(w.message) for w in theirs_caught]
                    assert_same(statistics(P, weights, return_std=False), theirs[0])


@pytest.mark.parametrize("n, k", [(100_000, 5), (20_000, 9), (3_000, 129), (9_001, 50), (2_001, 200)])
@pytest.mark.parametrize("weighted", [False, True], ids=["plain", "weighted"])
def test_large_stacks(n, k, weighted):
    rng = np.random.default_rng(k)
    weights = list(rng.uniform(0.5, 2.0, k)) if weighted else None
    for P in (rng.standard_normal((n, k)) * 1e3, rng.standard_normal((k, n)).T,
              np.transpose(rng.standard_normal((k, n // 4, 4)), (1, 0, 2))):
        assert_same(statistics(P, weights), reference(P, weights, True))
        assert_same(statistics(P, weights, return_std=False), reference(P, weights, False))


def worked_stack():
    return np.array([[1.0, 3.0], [0.0, 4.0]])


def test_worked_examples():
    mean, std = statistics(worked_stack()[:1])
    assert mean.tolist() == [2.0] and std.tolist() == [1.0]
    mean, std = statistics(worked_stack()[1:], weights=[3, 1])
    assert mean.tolist() == [1.0] and std.tolist() == [np.sqrt(3.0)]
    mean, std = statistics(np.array([[5.0], [-2.5]]))
    assert mean.tolist() == [5.0, -2.5] and std.tolist() == [0.0, 0.0]


def condition_row(kind):
    """Four member values with which NumPy reports `kind` in some step."""
    return {
        "nan": [np.nan, 1.0, 2.0, 3.0],
        "inf": [np.inf, 1.0, 2.0, 3.0],
        "inf-inf": [np.inf, -np.inf, 2.0, 3.0],
        "overflowing sum": [1.5e308, 1.5e308, 1.0, 1.0],
        "overflowing square": [1e200, -1e200, 1.0, 1.0],
        "underflowing square": [1e-200, 3e-200, 2e-200, 1e-200],
        "subnormal values": [5e-324, 1e-320, 0.0, 0.0],
        "signed zeros": [-0.0, -0.0, -0.0, -0.0],
    }[kind]


def conditions(kind, n, at):
    """A stack whose sample `at` makes NumPy report `kind` in some step."""
    rng = np.random.default_rng(7)
    P = rng.standard_normal((n, 4)) + 2.0
    P[at] = condition_row(kind)
    return P


CONDITIONS = ["nan", "inf", "inf-inf", "overflowing sum", "overflowing square", "underflowing square",
              "subnormal values", "signed zeros"]


def outcome(f, errstate):
    """The result (or error) and the reports of one call under an error state."""
    with warnings.catch_warnings(record=True) as caught, np.errstate(**errstate):
        warnings.simplefilter("always")
        try:
            result = f()
        except Exception as e:
            result = e
    return result, [(w.category, str(w.message)) for w in caught]


def assert_reported_as_numpy(P, weights, errstate):
    """The statistics of P under `errstate`: NumPy's values, or its exception, and its reports."""
    ours, ours_reports = outcome(lambda: statistics(P, weights), errstate)
    theirs, theirs_reports = outcome(lambda: reference(P, weights, True), errstate)
    if isinstance(theirs, Exception):
        assert type(ours) is type(theirs) and str(ours) == str(theirs)
    else:
        assert_same(ours, theirs)
    assert ours_reports == theirs_reports


@pytest.mark.parametrize("kind", CONDITIONS)
@pytest.mark.parametrize("at", ["first", "middle", "last"])
@pytest.mark.parametrize("weights", [None, [1.0, 2.0, 0.5, 1.0], [1e-300, 1.0, 1.0, 1.0]],
                         ids=["plain", "weighted", "tiny-weight"])
@pytest.mark.parametrize("errstate", [{}, {"all": "warn"}, {"all": "raise"}, {"under": "raise"}],
                         ids=["default", "warn", "raise", "raise-underflow"])
def test_floating_point_conditions_as_numpy_reports_them(kind, at, weights, errstate):
    n = 3000
    P = conditions(kind, n, {"first": 0, "middle": n // 2, "last": n - 1}[at])
    before = P.copy()
    assert_reported_as_numpy(P, weights, errstate)
    assert np.array_equal(P, before, equal_nan=True)


@pytest.mark.parametrize("kind", CONDITIONS)
@pytest.mark.parametrize("kind_of_stack", ["member-major", "stacked", "transposed"])
@pytest.mark.parametrize("weighted", [False, True], ids=["plain", "weighted"])
def test_conditions_deep_in_many_members(kind, kind_of_stack, weighted):
    # The condition lies in a later block of samples and among later members: NumPy takes over there.
    n, k, at = 12_000, {"member-major": 9, "stacked": 50, "transposed": 33}[kind_of_stack], 9_999
    P = layout(kind_of_stack, n, k, 2, np.random.default_rng(k))
    if P.ndim == 2:
        P[at, k - 4:] = condition_row(kind)
    else:
        P[at, k - 4:, 1] = condition_row(kind)
    weights = list(np.random.default_rng(1).uniform(0.5, 2.0, k)) if weighted else None
    for errstate in ({"all": "warn"}, {"all": "raise"}):
        assert_reported_as_numpy(P, weights, errstate)


@pytest.mark.parametrize("at", [0, 1, 2], ids=["first", "middle", "last"])
def test_single_output_stack_handed_over_at_its_last_sample(at):
    # NumPy would sum a lone last sample of a (n, k, 1) stack pairwise, the whole stack one member after
    # another: a tiny product hands the rest over to NumPy, which must see the same order.
    rng = np.random.default_rng(0)
    P = np.transpose(rng.standard_normal((12, 3, 1)) * np.exp(rng.uniform(-5, 5, (12, 3, 1))), (1, 0, 2))
    P[at, 5, 0] = 5e-324
    weights = list(rng.uniform(0.5, 2.0, 12))
    assert_same(statistics(P, weights), reference(P, weights, True))


@pytest.mark.parametrize("P, weights", [
    (np.float32([[1.0, 2.0], [3.0, 5.0]]), None),
    (np.float32([[1.0, 2.0], [3.0, 5.0]]), [1.0, 3.0]),
    (np.array([[1, 2], [3, 5]]), [1, 3]),
    (np.array([[1.0, 2.0], [3.0, 5.0]]), [1 + 1j, 3]),
    (np.array([[1.0, 2.0], [3.0, 5.0]]), [np.longdouble(1), 3]),
    (np.array([[1.0, 2.0], [3.0, 5.0]]).astype(">f8"), None),
    (np.array([[1.0, 2.0], [3.0, 5.0]])[::-1], [1.0, 2.0]),
    (np.broadcast_to([1.0, 2.0], (4, 2)), [1.0, 2.0]),
    (np.ma.masked_array([[1.0, 2.0], [3.0, 5.0]], mask=[[0, 1], [0, 0]]), None),
    (np.array([[1.0, 2.0], [3.0, 5.0]]), [np.inf, 1.0]),
], ids=["float32", "float32-weighted", "integers", "complex-weights", "longdouble-weights",
        "big-endian", "reversed", "broadcast", "masked", "infinite-weight"])
def test_other_inputs_take_the_numpy_steps(P, weights):
    ours, ours_reports = outcome(lambda: statistics(P, weights), {})
    theirs, theirs_reports = outcome(lambda: reference(P, weights, True), {})
    for a, b in zip(ours, theirs):
        assert type(a) is type(b) and a.dtype == b.dtype
        np.testing.assert_array_equal(a, b)
    assert ours_reports == theirs_reports


@pytest.mark.parametrize("P, weights", [
    (np.ones((3, 2)), [1.0, 2.0, 3.0]),
    (np.ones((3, 2)), [1.0]),
    (np.ones((3, 2)), np.array([[1.0, 3.0]])),
    (np.ones((3, 2)), [1.0, -1.0]),
    (np.ones((3, 2)), [0, 0]),
    (np.ones((0, 2)), None),
    (np.ones((3, 2)), [1.0, [2.0]]),
    (np.ones((3, 0)), None),
], ids=["too-many-weights", "too-few-weights", "2d-weights", "weights-summing-to-zero", "zero-weights", "no-samples", "ragged-weights",
        "no-members"])
def test_numpy_errors_reach_the_caller(P, weights):
    ours, ours_reports = outcome(lambda: statistics(P, weights), {})
    theirs, theirs_reports = outcome(lambda: reference(P, weights, True), {})
    if isinstance(theirs, Exception):
        assert type(ours) is type(theirs) and str(ours) == str(theirs)
    else:
        for a, b in zip(ours, theirs):
            np.testing.assert_array_equal(a, b)
    assert ours_reports == theirs_reports


class Truth:
    def __init__(self, value, log):
        self.value, self.log = value, log

    def __bool__(self):
        self.log.append("truth")
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize("return_std, tuple_expected", [
    (True, True), (1, True), ("yes", True), (np.bool_(True), True), (2.5, True),
    (False, False), (0, False), (None, False), ("", False), (np.bool_(False), False),
], ids=["True", "1", "string", "numpy True", "2.5", "False", "0", "None", "empty string", "numpy False"])
def test_return_std_by_truth_value(return_std, tuple_expected):
    P = np.arange(12.0).reshape(4, 3) ** 1.5
    got = statistics(P, [1.0, 2.0, 3.0], return_std=return_std)
    want = reference(P, [1.0, 2.0, 3.0], tuple_expected)
    assert_same(got, want)


@pytest.mark.parametrize("answer", [True, False, KeyError("no")], ids=["true", "false", "raising"])
def test_return_std_is_asked_once_after_the_mean(answer):
    P = np.ones((3, 2))
    P[1] = [np.inf, -np.inf]  # the mean reports an invalid value first
    ours_log, theirs_log = [], []
    ours, ours_reports = outcome(lambda: statistics(P, return_std=Truth(answer, ours_log)), {})
    theirs, theirs_reports = outcome(lambda: reference(P, None, Truth(answer, theirs_log)), {})
    if isinstance(theirs, Exception):
        assert ours is answer and theirs is answer
    else:
        assert_same(ours, theirs)
    assert ours_reports == theirs_reports and ours_reports
    assert ours_log == theirs_log == ["truth"]


def test_weights_come_from_the_members_not_dropped():
    P = np.array([[1.0, 7.0], [2.0, 4.0]])
    v = VotingRegressor([("a", Ridge()), ("gone", "drop"), ("b", Ridge())], weights=[1.0, 100.0, 3.0])
    assert_same(v._compute_weighted_statistics(P, return_std=True), reference(P, [1.0, 3.0], True))


def test_concurrent_calls_give_sequential_results(same_in_threads):
    rng = np.random.default_rng(11)
    stacks = [(rng.standard_normal((200_000, 5)), list(rng.uniform(0.1, 1, 5)) if i % 2 else None) for i in range(8)]
    for P, w in stacks:
        assert_same(statistics(P, w), reference(P, w, True))
    same_in_threads([partial(statistics, *stack) for stack in stacks], repeat=3, check=assert_same)
