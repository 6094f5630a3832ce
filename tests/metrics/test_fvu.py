import inspect
import math
import re
import warnings

import numpy as np
import pytest
import sklearn.metrics as skm
from sklearn.exceptions import UndefinedMetricWarning

import dorv.metrics as dm
from dorv.metrics import _fvu, _log_metrics

FEW = re.escape("R^2 score is not well-defined with less than two samples.")
TRANSFORMS = {
    "fraction_of_variance_unexplained": lambda x: np.asarray(x, dtype=float),
    "log_fraction_of_variance_unexplained": np.log1p,
    "log10_fraction_of_variance_unexplained": np.log10,
}
NAMES = list(TRANSFORMS)


def oracle(name, y_true, y_pred, **kw):
    """1 - R^2 of scikit-learn on the transformed values, per output."""
    t = TRANSFORMS[name]
    mo = kw.pop("multioutput", "uniform_average")
    raw = 1.0 - skm.r2_score(t(y_true), t(y_pred), multioutput="raw_values", **kw)
    if isinstance(mo, str):
        return raw if mo == "raw_values" else float(np.mean(raw))
    return float(np.average(raw, weights=mo))


def data(n, k, seed=0):
    rng = np.random.default_rng(seed)
    shape = (n,) if k == 1 else (n, k)
    y_true = rng.lognormal(1.0, 1.0, size=shape)
    return y_true, y_true * rng.lognormal(0.0, 0.5, size=shape), rng.random(n)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n, k", [(30, 1), (25, 3), (3001, 5), (200_000, 2)])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("multioutput", ["uniform_average", "raw_values", "weights"])
def test_matches_one_minus_r2(name, n, k, weighted, multioutput):
    y_true, y_pred, w = data(n, k)
    mo = [1.0, 2.0, 0.5, 3.0, 1.5][:k] if multioutput == "weights" else multioutput
    sw = w if weighted else None
    ours = getattr(dm, name)(y_true, y_pred, sample_weight=sw, multioutput=mo)
    theirs = oracle(name, y_true, y_pred, sample_weight=sw, multioutput=mo)
    if multioutput == "raw_values":
        assert isinstance(ours, np.ndarray) and ours.shape == (k,)
    else:
        assert type(ours) is float
    np.testing.assert_allclose(ours, theirs, rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("name", NAMES[1:])
def test_drop(name):
    y_true, y_pred, w = data(50, 2)
    y_true[[2, 5], [0, 1]] = np.nan
    y_pred[9, 0] = 0.0 if "log10" in name else -1.0
    rows = np.ones(50, bool)
    rows[[2, 5, 9]] = False
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        ours = getattr(dm, name)(y_true, y_pred, sample_weight=w, nan_policy="drop", multioutput="raw_values")
    np.testing.assert_allclose(ours, oracle(name, y_true[rows], y_pred[rows], sample_weight=w[rows],
                                            multioutput="raw_values"), rtol=1e-12)
    with pytest.warns(UndefinedMetricWarning, match=FEW):
        r = getattr(dm, name)([1.0, np.nan, 2.0], [1.0, 2.0, np.nan], nan_policy="drop", multioutput="raw_values")
    assert type(r) is float and math.isnan(r)
    with pytest.raises(ValueError, match="All samples were dropped"):
        getattr(dm, name)([np.nan, 1.0], [1.0, np.nan], nan_policy="drop")


@pytest.mark.parametrize("name", NAMES)
def test_reference_values_and_exact_zero_rules(name):
    f = getattr(dm, name)
    inv = {"fraction_of_variance_unexplained": lambda x: x, "log_fraction_of_variance_unexplained": np.expm1,
           "log10_fraction_of_variance_unexplained": lambda x: 10.0 ** x}[name]
    t = inv(np.array([1.0, 2.0, 3.0, 4.0]))
    assert f(t, t) == 0.0
    assert f(t, inv(np.full(4, 2.5))) == 1.0  # the mean of the transformed target
    assert f(t, inv(np.array([4.0, 3.0, 2.0, 1.0]))) > 1.0
    # a constant output: exact predictions give 0.0, any deviation 1.0, with no division
    const = inv(np.array([2.0, 2.0, 2.0]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert f(const, const) == 0.0
        assert f(const, const * (1 + 1e-15) + 1e-300) == 1.0
    # a constant column whose mean is not exactly the constant is divided as usual
    c = np.full(3, 0.1)
    assert np.mean(c) != 0.1
    if name == "fraction_of_variance_unexplained":
        p = np.array([0.1, 0.1, 0.1000001])
        r = f(c, p)
        assert r == np.sum((c - p) ** 2) / np.sum((c - np.mean(c)) ** 2) and r > 1e10
    # per output
    raw = f(np.column_stack([const, inv(np.array([1.0, 2.0, 3.0]))]),
            np.column_stack([const, inv(np.array([1.0, 2.0, 3.0]))]), multioutput="raw_values")
    assert raw.tolist() == [0.0, 0.0]


@pytest.mark.parametrize("name", NAMES)
def test_weights(name):
    f = getattr(dm, name)
    y_true, y_pred, _ = data(20, 2)
    np.testing.assert_allclose(f(y_true, y_pred, sample_weight=np.full(20, 3.0)), f(y_true, y_pred), rtol=1e-14)
    w = np.ones(20)
    w[0] = 0.0
    t, p = y_true.copy(), y_pred.copy()
    t[0], p[0] = 1e3, 1.0
    np.testing.assert_allclose(f(t, p, sample_weight=w), f(t[1:], p[1:]), rtol=1e-13)
    # all-zero weights: NaN for every output, with NumPy's own warning of the invalid division
    with pytest.warns(RuntimeWarning, match="invalid value encountered in divide"):
        raw = f(y_true, y_pred, sample_weight=np.zeros(20), multioutput="raw_values")
    assert raw.shape == (2,) and np.isnan(raw).all()


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("multioutput", ["uniform_average", "raw_values"])
def test_fewer_than_two_samples(name, multioutput):
    for kw in ({}, {"sample_weight": [1.0]}):
        with pytest.warns(UndefinedMetricWarning, match=FEW):
            r = getattr(dm, name)([3.0], [2.0], multioutput=multioutput, **kw)
        assert type(r) is float and math.isnan(r)
    with pytest.raises(ValueError, match="multioutput must be"):
        getattr(dm, name)([3.0], [2.0], multioutput="bad")


def test_failures():
    f = dm.fraction_of_variance_unexplained
    with pytest.raises(ValueError, match="Input contains NaN"):
        f([1.0, np.nan], [1.0, 2.0])
    # the plain function accepts values outside every logarithm's domain
    assert f([-5.0, 0.0, 5.0], [-5.0, 0.0, 5.0]) == 0.0
    assert dm.log_fraction_of_variance_unexplained([0.0, 1.0], [0.0, 1.0]) == 0.0
    with pytest.raises(ValueError, match="strictly positive"):
        dm.log10_fraction_of_variance_unexplained([0.0, 1.0], [1.0, 1.0])
    for g in (dm.log_fraction_of_variance_unexplained, dm.log10_fraction_of_variance_unexplained):
        with pytest.raises(ValueError, match="Input contains NaN"):
            g([1.0, np.nan], [1.0, 2.0], nan_policy="Drop")
        with pytest.raises(ValueError, match="nan_policy must be one of"):
            g([1.0, 2.0], [1.0, 2.0], nan_policy="Drop")
    # NumPy reports each overflowing square and the invalid division inf / inf
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert math.isnan(f([1e300, -1e300], [-1e300, 1e300]))
    assert [str(w.message) for w in caught] == ["overflow encountered in square"] * 2 + [
        "invalid value encountered in divide"]


def test_module_frame():
    assert [n for n in vars(_fvu) if not n.startswith("__")] == [
        "annotations", "Iterable", "Literal", "Optional", "Union", "np", "UndefinedMetricWarning",
        "MultioutputType", "_aggregate_multioutput", "_check_y_true_pred_sample_weight", "_prepare_logs",
        "fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
        "log10_fraction_of_variance_unexplained"]
    assert not hasattr(_fvu, "__all__") and not hasattr(_fvu, "warnings")
    assert _fvu._prepare_logs is _log_metrics._prepare_logs and _fvu.MultioutputType is _log_metrics.MultioutputType
    for name in NAMES:
        f = getattr(_fvu, name)
        assert f.__module__ == "dorv.metrics._fvu" and f.__doc__ is None
        params = inspect.signature(f).parameters
        expected = ["y_true", "y_pred", "sample_weight", "multioutput"] + (["nan_policy"] if "log" in name else [])
        assert list(params) == expected
        assert [p.kind.name for p in params.values()][2:] == ["KEYWORD_ONLY"] * (len(expected) - 2)
        assert f.__annotations__ == {"sample_weight": "Optional[Iterable[float]]", "multioutput": "MultioutputType",
                                     **({"nan_policy": "str"} if "log" in name else {})}
        assert f.__kwdefaults__ == {"sample_weight": None, "multioutput": "uniform_average",
                                    **({"nan_policy": "raise"} if "log" in name else {})}


def test_names_are_looked_up_in_the_module(monkeypatch):
    calls = []
    real = _fvu._check_y_true_pred_sample_weight

    def spy(*args, **kw):
        calls.append(kw)
        return real(*args, **kw)

    monkeypatch.setattr(_fvu, "_check_y_true_pred_sample_weight", spy)
    dm.fraction_of_variance_unexplained([1.0, 2.0], [1.0, 3.0])
    dm.log_fraction_of_variance_unexplained([1.0, 2.0], [1.0, 3.0], nan_policy="drop")
    assert calls == [{"allow_nan": False}, {"allow_nan": True}]
    monkeypatch.setattr(_fvu, "UndefinedMetricWarning", UserWarning)
    with pytest.warns(UserWarning, match=FEW):
        dm.fraction_of_variance_unexplained([1.0], [1.0])
