import math
import re
import warnings
from functools import partial

import numpy as np
import pytest
import sklearn.metrics as skm
from sklearn.exceptions import UndefinedMetricWarning

import dorv.metrics as dm

FEW = re.escape("R^2 score is not well-defined with less than two samples.")
NO_WEIGHT = re.escape("R^2 score is not well-defined when the sample weights sum to zero.")


def _on(transform, metric):
    return lambda t, p, **kw: metric(transform(t), transform(p), **kw)


# Each metric and scikit-learn's metric applied to the transformed values.
ORACLES = {
    "mean_absolute_log_error": _on(np.log1p, skm.mean_absolute_error),
    "mean_squared_log_error": _on(np.log1p, skm.mean_squared_error),
    "root_mean_squared_log_error": _on(np.log1p, skm.root_mean_squared_error),
    "mean_absolute_percentage_log_error": _on(np.log1p, skm.mean_absolute_percentage_error),
    "log_r2_score": _on(np.log1p, skm.r2_score),
    "mean_absolute_log10_error": _on(np.log10, skm.mean_absolute_error),
    "mean_squared_log10_error": _on(np.log10, skm.mean_squared_error),
    "root_mean_squared_log10_error": _on(np.log10, skm.root_mean_squared_error),
    "mean_absolute_percentage_log10_error": _on(np.log10, skm.mean_absolute_percentage_error),
    "log10_r2_score": _on(np.log10, skm.r2_score),
}
LOG1P = [n for n in ORACLES if "log10" not in n]
R2 = ["log_r2_score", "log10_r2_score"]
ERRORS = [n for n in ORACLES if n not in R2]


def data(n=40, k=1, seed=0):
    rng = np.random.default_rng(seed)
    shape = (n,) if k == 1 else (n, k)
    y_true = rng.lognormal(1.0, 1.0, size=shape)
    return y_true, y_true * rng.lognormal(0.0, 0.4, size=shape), rng.random(n)


def assert_same(ours, theirs, exact=True):
    if isinstance(theirs, np.ndarray):
        assert isinstance(ours, np.ndarray) and ours.dtype == np.float64 and ours.shape == theirs.shape
    else:
        assert type(ours) is float
    if exact:
        np.testing.assert_array_equal(ours, theirs)
    else:
        np.testing.assert_allclose(ours, theirs, rtol=1e-13, atol=0)


@pytest.mark.parametrize("name", list(ORACLES))
@pytest.mark.parametrize("n, k", [(40, 1), (30, 3), (5000, 2), (3001, 5), (200_000, 1)])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("multioutput", ["uniform_average", "raw_values", "weights"])
def test_matches_scikit_learn_on_transformed_values(name, n, k, weighted, multioutput):
    y_true, y_pred, w = data(n, k)
    mo = [0.2, 1.0, 3.0, 0.5, 2.0][:k] if multioutput == "weights" else multioutput
    sw = w if weighted else None
    # scikit-learn refuses weights for a single output: their average is the one value
    theirs_mo = "uniform_average" if k == 1 and multioutput == "weights" else mo
    if k == 1 and multioutput == "weights":
        mo = (2.5,)
    assert_same(getattr(dm, name)(y_true, y_pred, sample_weight=sw, multioutput=mo),
                ORACLES[name](y_true, y_pred, sample_weight=sw, multioutput=theirs_mo), exact=mo is theirs_mo)


@pytest.mark.parametrize("name", list(ORACLES))
@pytest.mark.parametrize("weighted", [False, True])
def test_drop_matches_scikit_learn_on_the_finite_rows(name, weighted):
    y_true, y_pred, w = data(60, 2)
    y_true[3, 0] = np.nan
    y_pred[7, 1] = np.nan
    y_true[11, 1] = -2.0 if "log10" not in name else -1.0  # outside the domain: a NaN logarithm
    y_pred[13, 0] = -1.0 if "log10" not in name else 0.0  # an infinite logarithm
    transform = np.log10 if "log10" in name else np.log1p
    with np.errstate(invalid="ignore", divide="ignore"):
        lt, lp = transform(y_true), transform(y_pred)
    rows = np.isfinite(lt).all(axis=1) & np.isfinite(lp).all(axis=1)
    assert rows.sum() == 56
    kw = {"multioutput": "raw_values"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        ours = getattr(dm, name)(y_true, y_pred, sample_weight=w if weighted else None, nan_policy="drop", **kw)
    theirs = ORACLES[name](y_true[rows], y_pred[rows], sample_weight=w[rows] if weighted else None, **kw)
    assert_same(ours, theirs)


@pytest.mark.parametrize("name", list(ORACLES))
def test_input_forms(name):
    f = getattr(dm, name)
    y_true, y_pred, w = data(3000, 2)
    forms = [
        (y_true.tolist(), y_pred.tolist(), list(w)),
        (np.asfortranarray(y_true), np.asfortranarray(y_pred), w),  # NumPy sums columns in another order
        (np.repeat(y_true, 2, axis=1)[:, ::2], np.repeat(y_pred, 2, axis=1)[:, ::2], np.repeat(w, 2)[::2]),
        (y_true.astype(">f8"), y_pred.astype(">f8"), w.astype(">f8")),
    ]
    for t, p, sw in forms:
        for kw in ({"sample_weight": sw}, {}):
            assert_same(f(t, p, multioutput="raw_values", **kw),
                        ORACLES[name](np.asarray(t), np.asarray(p), multioutput="raw_values",
                                      **{k: np.asarray(v) for k, v in kw.items()}))
    # float32 and integer inputs are validated to float64
    ints_t, ints_p = np.arange(1, 21), np.arange(2, 22)[::-1]
    np.testing.assert_array_equal(f(ints_t, ints_p), f(ints_t.astype(float), ints_p.astype(float)))
    np.testing.assert_array_equal(f(y_true.astype(np.float32), y_pred),
                                  f(y_true.astype(np.float32).astype(float), y_pred))


@pytest.mark.parametrize("name", list(ORACLES))
def test_inputs_are_left_unchanged(name):
    y_true, y_pred, w = data(100_000, 1)
    copies = [a.copy() for a in (y_true, y_pred, w)]
    for a in (y_true, y_pred, w):
        a.flags.writeable = False
    getattr(dm, name)(y_true, y_pred, sample_weight=w)
    getattr(dm, name)(y_true, y_pred)
    for a, c in zip((y_true, y_pred, w), copies):
        np.testing.assert_array_equal(a, c)


def test_worked_examples():
    t, p = [10, 100], [100, 100]
    assert dm.mean_absolute_log10_error(t, p) == 0.5
    assert dm.mean_squared_log10_error(t, p) == 0.5
    assert dm.root_mean_squared_log10_error(t, p) == math.sqrt(0.5)
    assert dm.mean_absolute_percentage_log10_error(t, p) == 0.5
    assert dm.log10_r2_score(t, p) == -1.0
    # log(1 + y), never log(y)
    assert dm.mean_absolute_log_error([9], [99]) == pytest.approx(math.log(10), rel=1e-15)
    assert dm.mean_absolute_log10_error([10], [100]) == 1.0
    assert dm.mean_absolute_log_error([0, 1], [0, 3]) == pytest.approx(math.log(2) / 2, rel=1e-15)
    # the root is taken per output before the outputs are averaged
    t2 = np.array([[9.0, 9.0], [9.0, 9.0]])
    p2 = np.expm1(np.log1p(t2) + [1.0, 2.0])
    np.testing.assert_allclose(dm.root_mean_squared_log_error(t2, p2, multioutput="raw_values"), [1.0, 2.0])
    assert dm.root_mean_squared_log_error(t2, p2) == pytest.approx(1.5)


def test_one_dimensional_inputs():
    raw = dm.mean_squared_log_error([1.0, 2.0], [1.0, 3.0], multioutput="raw_values")
    assert isinstance(raw, np.ndarray) and raw.shape == (1,)
    assert type(dm.mean_squared_log_error([1.0, 2.0], [1.0, 3.0])) is float
    # a column and a one-dimensional array of the same length are the same shape
    assert dm.mean_squared_log_error([1.0, 2.0, 3.0], [[1.0], [2.0], [4.0]]) == dm.mean_squared_log_error(
        [1.0, 2.0, 3.0], [1.0, 2.0, 4.0])


@pytest.mark.parametrize("family, zero", [("log", 0.0), ("log10", 1.0)])
def test_percentage_error_floor(family, zero):
    f = getattr(dm, f"mean_absolute_percentage_{family}_error")
    one = np.expm1(1.0) if family == "log" else 10.0  # transformed value 1.0
    assert f([zero, zero], [zero, zero]) == 0.0
    assert f([zero], [one]) == 2.0**52
    assert f([zero], [one], eps=1.0) == 1.0
    assert f([zero], [one], eps="1.0") == 1.0  # any value float() accepts
    assert f.__kwdefaults__["eps"] is f.__kwdefaults__["eps"] and type(f.__kwdefaults__["eps"]) is np.float64
    with pytest.raises(ValueError, match="could not convert string to float"):
        f([zero], [one], eps="tiny")
    with pytest.raises(TypeError):
        f([zero], [one], eps=None)


@pytest.mark.parametrize("family, zero", [("log", 0.0), ("log10", 1.0)])
def test_percentage_error_without_floor_warns_like_numpy(family, zero):
    f = getattr(dm, f"mean_absolute_percentage_{family}_error")
    one = np.expm1(1.0) if family == "log" else 10.0
    with pytest.warns(RuntimeWarning, match="divide by zero encountered in divide"):
        assert f([zero, one], [one, one], eps=0.0) == np.inf
    with pytest.warns(RuntimeWarning, match="invalid value encountered in divide"):
        assert math.isnan(f([zero, one], [zero, one], eps=-1.0))


def test_floating_point_conditions_reach_the_caller_as_numpy_reports_them():
    # log1p(y) is y for tiny y: squares that underflow, ignored by default and
    # raised or reported under the caller's error state
    t = np.array([1e-200, 2e-200, 3e-200, 4e-200] * 5000)
    p = t[::-1].copy()
    assert dm.mean_squared_log_error(t, p) == 0.0
    with np.errstate(under="raise"):
        for f in (dm.mean_squared_log_error, dm.root_mean_squared_log_error, dm.log_r2_score):
            with pytest.raises(FloatingPointError, match="underflow"):
                f(t, p)
    with np.errstate(under="warn"):
        with pytest.warns(RuntimeWarning, match="underflow"):
            dm.mean_absolute_percentage_log_error(t, p, eps=1e300)
    # overflow is always reported
    with pytest.warns(RuntimeWarning, match="overflow"):
        assert dm.mean_absolute_percentage_log_error(np.zeros(4), np.full(4, np.expm1(700.0)), eps=1e-310) == np.inf


@pytest.mark.parametrize("name", ["mean_squared_log_error", "root_mean_squared_log_error", "log_r2_score",
                                  "mean_absolute_percentage_log_error"])
@pytest.mark.parametrize("at", [0, 150_000, 299_999])
@pytest.mark.parametrize("k", [1, 3])
def test_values_and_reports_when_only_part_of_the_data_underflows(name, at, k):
    rng = np.random.default_rng(3)
    t = rng.random((300_000, k)) + 1.0
    p = t * 1.5
    t[at, 0], p[at, 0] = 1e-200, 3e-200  # log1p(y) is y: squares underflow
    kw = {"eps": 1e300} if "percentage" in name else {}
    oracle = ORACLES[name] if not kw else (
        lambda a, b, **k: float(np.mean(np.mean(np.abs((np.log1p(a) - np.log1p(b)) / 1e300), axis=0))))
    with np.errstate(under="warn"):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ours = getattr(dm, name)(t, p, multioutput="raw_values" if not kw else "uniform_average", **kw)
        reports = [str(w.message) for w in caught]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            theirs = oracle(t, p, multioutput="raw_values") if not kw else oracle(t, p)
    np.testing.assert_array_equal(ours, theirs)
    assert reports and all("underflow encountered in" in r for r in reports)
    with np.errstate(under="raise"), pytest.raises(FloatingPointError, match="underflow"):
        getattr(dm, name)(t, p, **kw)


@pytest.mark.parametrize("name", R2)
def test_r2_exact_zero_rules(name):
    f = getattr(dm, name)
    ten = [10.0, 10.0, 10.0]  # transformed value exactly 1.0 in log10, a constant in log1p
    assert f(ten, ten) == 1.0
    assert f(ten, [10.0, 10.0, 11.0]) == 0.0
    assert f([10.0, 100.0, 1000.0], [10.0, 100.0, 1000.0]) == 1.0
    # a constant column whose mean is not exactly the constant is scored by the ratio
    transform = np.log10 if name == "log10_r2_score" else np.log1p
    t = next(np.full(3, v) for v in np.linspace(1.1, 9.9, 500) if np.mean(transform(np.full(3, v))) != transform(v))
    c = transform(t)
    p = t.copy()
    p[0] *= 1.001
    score = f(t, p)
    assert score == skm.r2_score(c, transform(p)) and score < -1e10
    # per output: exact, constant missed, ordinary
    T = np.array([[10.0, 10.0, 1.0], [10.0, 10.0, 2.0], [10.0, 10.0, 4.0]])
    P = np.array([[10.0, 20.0, 1.0], [10.0, 10.0, 3.0], [10.0, 10.0, 4.0]])
    raw = f(T, P, multioutput="raw_values")
    assert raw[0] == 1.0 and raw[1] == 0.0 and raw[2] == skm.r2_score(transform(T[:, 2]), transform(P[:, 2]))


@pytest.mark.parametrize("name", R2)
@pytest.mark.parametrize("multioutput", ["uniform_average", "raw_values", [1.0]])
def test_r2_fewer_than_two_samples(name, multioutput):
    f = getattr(dm, name)
    for kw in [{}, {"sample_weight": [2.0]}]:
        with pytest.warns(UndefinedMetricWarning, match=FEW):
            r = f([10.0], [20.0], multioutput=multioutput, **kw)
        assert type(r) is float and math.isnan(r)
    # one row left under "drop"
    with pytest.warns(UndefinedMetricWarning, match=FEW):
        r = f([10.0, np.nan, 10.0], [20.0, 5.0, np.nan], nan_policy="drop", multioutput=multioutput)
    assert type(r) is float and math.isnan(r)
    # validation comes first
    with pytest.raises(ValueError, match="multioutput must be"):
        f([10.0], [20.0], multioutput="bad")


@pytest.mark.parametrize("name", R2)
def test_r2_without_weight_is_undefined(name):
    f = getattr(dm, name)
    t, p = [10.0, 100.0, 1000.0], [20.0, 100.0, 5.0]
    for kw in [{"sample_weight": [0.0, 0.0, -0.0]},
               {"sample_weight": [0.0, 1.0, 0.0, 0.0], "nan_policy": "drop"}]:
        tt = t + [np.nan] if "nan_policy" in kw else t
        pp = [20.0, np.nan, 100.0, 5.0] if "nan_policy" in kw else p
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # no NumPy division warning either
            with pytest.raises(UndefinedMetricWarning, match=NO_WEIGHT):
                f(tt, pp, multioutput="raw_values", **kw)
        with pytest.warns(UndefinedMetricWarning, match=NO_WEIGHT):
            r = f(tt, pp, multioutput="raw_values", **kw)
        assert type(r) is float and math.isnan(r)


@pytest.mark.parametrize("name", ERRORS)
def test_error_metrics_with_all_zero_weights_fail_in_numpy(name):
    with pytest.raises(ZeroDivisionError):
        getattr(dm, name)([10.0, 100.0], [20.0, 100.0], sample_weight=[0.0, 0.0])


@pytest.mark.parametrize("name", list(ORACLES))
def test_domain_rules(name):
    f = getattr(dm, name)
    if "log10" in name:
        msg = "Targets and predictions for log10-space metrics must be strictly positive."
        for bad in ([1.0, 0.0], [1.0, -3.0]):
            for t, p in ((bad, [1.0, 2.0]), ([1.0, 2.0], bad), (bad, bad)):
                with pytest.raises(ValueError, match=msg):
                    f(t, p)
        f([5e-324, 1.0], [1.0, 2.0])  # the smallest positive float passes
    else:
        msg = "Targets and predictions for log1p-space metrics must be >= -1."
        for t, p in (([0.0, -1.5], [1.0, 2.0]), ([0.0, 1.0], [-1.0000001, 2.0]), ([-1, -2.0], [-1.0, 0.0])):
            with pytest.raises(ValueError, match=msg):
                f(t, p)
        f([0.0, 0.0], [0.0, 1.0])  # log1p(0) = 0
        with pytest.warns(RuntimeWarning, match="divide by zero encountered in log1p"):
            with pytest.raises(ValueError, match="Non-finite values encountered after log transform."):
                f([0.0, 1.0], [-1.0, 2.0])


@pytest.mark.parametrize("name", list(ORACLES))
def test_order_of_failures(name):
    f = getattr(dm, name)
    nan = np.nan
    cases = [
        # different sample counts: scikit-learn's check, before anything else
        (([1.0, 2.0, 3.0], [1.0, 2.0]), {"multioutput": "bad", "nan_policy": "bad"}, "inconsistent numbers of samples"),
        (([1.0, nan], [1.0, 2.0]), {}, "Input contains NaN"),
        (([1.0, np.inf], [1.0, 2.0]), {"nan_policy": "drop"}, "Input contains infinity"),
        (([1.0, 2.0, 3.0], np.ones((3, 2))), {"sample_weight": [1.0]}, r"y_true and y_pred have different shapes: \(3, 1\) vs \(3, 2\)"),
        (([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [[1.0], [1.0]]}, "sample_weight must be 1D with length equal to n_samples"),
        (([1.0, 2.0], [1.0, 2.0]), {"sample_weight": 1.0}, "sample_weight must be 1D with length equal to n_samples"),
        (([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [1.0, -1e-300], "multioutput": "bad"}, "sample_weight must be non-negative"),
        (([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [1.0, -np.inf]}, "sample_weight must be non-negative"),
        (([1.0, 2.0], [1.0, 2.0]), {"multioutput": "Raw_Values", "nan_policy": "bad"}, "multioutput must be 'raw_values' or 'uniform_average' when a string"),
        (([1.0, 2.0], [1.0, 2.0]), {"multioutput": [1.0, 2.0], "nan_policy": "bad"}, "multioutput weights must be 1D with length equal to n_outputs"),
        (([1.0, 2.0], [1.0, 2.0]), {"multioutput": [[1.0]]}, "multioutput weights must be 1D with length equal to n_outputs"),
        (([1.0, 2.0], [1.0, 2.0]), {"multioutput": None}, "multioutput must be 'raw_values', 'uniform_average' or a sequence"),
        # with missing values an invalid policy fails in the check; without, in the policy test
        (([1.0, nan], [1.0, 2.0]), {"nan_policy": "Drop"}, "Input contains NaN"),
        (([1.0, 2.0], [-5.0, 0.0]), {"nan_policy": "Drop"}, "nan_policy must be one of {'raise','drop'}"),
        (([nan, nan], [1.0, 2.0]), {"nan_policy": "drop"}, "All samples were dropped by nan_policy='drop'."),
        (([], []), {}, "0 sample"),
    ]
    for (t, p), kw, msg in cases:
        with pytest.raises(ValueError, match=msg):
            f(t, p, **kw)
    with pytest.raises(TypeError, match="not iterable"):
        f([1.0, 2.0], [1.0, 2.0], multioutput=2.0)
    with pytest.raises(TypeError, match="unhashable"):
        f([1.0, 2.0], [1.0, 2.0], nan_policy=["raise"])


def test_weights_that_pass_the_check():
    y_true, y_pred, _ = data(4, 2)
    for w in ([0.0, -0.0, 1.0, 2.0], [1.0, 1.0, 1.0, 1.0], [1, 2, 3, 4]):
        assert_same(dm.mean_squared_log_error(y_true, y_pred, sample_weight=w),
                    ORACLES["mean_squared_log_error"](y_true, y_pred, sample_weight=np.asarray(w, float)))
    # negative per-output weights are accepted; a tuple is a sequence of weights
    assert_same(dm.mean_absolute_log_error(y_true, y_pred, multioutput=(-1.0, 3.0)),
                ORACLES["mean_absolute_log_error"](y_true, y_pred, multioutput=[-1.0, 3.0]))
    # a zero weight removes its row
    t, p = y_true.copy(), y_pred.copy()
    t[0], p[0] = 1e6, 1.0
    assert dm.mean_squared_log_error(t, p, sample_weight=[0.0, 1.0, 2.0, 3.0]) == dm.mean_squared_log_error(
        t[1:], p[1:], sample_weight=[1.0, 2.0, 3.0])
    with pytest.raises(ZeroDivisionError):
        dm.mean_squared_log_error(y_true, y_pred, multioutput=[0.0, 0.0])


def test_concurrent_calls_give_sequential_results(same_in_threads):
    def every_metric(t, p, w):
        return {n: getattr(dm, n)(t, p, sample_weight=w) for n in ORACLES}

    same_in_threads([partial(every_metric, *data(200_000, 2, seed=s)) for s in range(8)])
