import inspect
import typing

import numpy as np
import pytest
from sklearn.exceptions import UndefinedMetricWarning
from sklearn.utils import validation

from dorv.metrics import _fvu, _log_metrics as lm

check = lm._check_y_true_pred_sample_weight
PUBLIC = ["mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
          "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error", "mean_squared_log10_error",
          "mean_absolute_percentage_log10_error", "log10_r2_score", "root_mean_squared_log10_error"]


def test_module_frame():
    assert lm.__all__ == PUBLIC
    names = [n for n in vars(lm) if not n.startswith("__")]
    assert names == [
        "annotations", "warnings", "Iterable", "Literal", "Optional", "Union", "np", "UndefinedMetricWarning",
        "check_array", "check_consistent_length", "MultioutputType", "_check_y_true_pred_sample_weight",
        "_validate_nan_policy", "_prepare_logs", "_weighted_mean_per_output", "_aggregate_multioutput",
        "mean_absolute_log_error", "mean_squared_log_error", "root_mean_squared_log_error",
        "mean_absolute_percentage_log_error", "log_r2_score", "mean_absolute_log10_error",
        "mean_squared_log10_error", "root_mean_squared_log10_error", "mean_absolute_percentage_log10_error",
        "log10_r2_score"]
    import __future__
    assert lm.annotations is __future__.annotations and lm.UndefinedMetricWarning is UndefinedMetricWarning
    assert lm.check_array is validation.check_array
    assert lm.MultioutputType == typing.Union[typing.Literal["raw_values", "uniform_average"], np.ndarray,
                                              typing.Iterable[float]]


def _sig(f):
    return [(p.name, p.kind.name, p.default, p.annotation) for p in inspect.signature(f).parameters.values()]


E = inspect.Parameter.empty


def test_signatures():
    sw, mo = ("sample_weight", "KEYWORD_ONLY", None, "Optional[Iterable[float]]"), \
        ("multioutput", "KEYWORD_ONLY", "uniform_average", "MultioutputType")
    policy = ("nan_policy", "KEYWORD_ONLY", "raise", "str")
    yy = [("y_true", "POSITIONAL_OR_KEYWORD", E, E), ("y_pred", "POSITIONAL_OR_KEYWORD", E, E)]
    for name in PUBLIC:
        f = getattr(lm, name)
        assert f.__module__ == "dorv.metrics._log_metrics" and f.__qualname__ == name and f.__doc__ is None
        assert inspect.signature(f).return_annotation is E
        eps = [("eps", "KEYWORD_ONLY", np.finfo(float).eps, "float")] if "percentage" in name else []
        assert _sig(f) == yy + [sw, mo] + eps + [policy]
    eps_a = lm.mean_absolute_percentage_log_error.__kwdefaults__["eps"]
    eps_b = lm.mean_absolute_percentage_log10_error.__kwdefaults__["eps"]
    assert type(eps_a) is np.float64 and eps_a == eps_b == 2.0**-52
    assert _sig(check) == yy + [("sample_weight", "POSITIONAL_OR_KEYWORD", None, "Optional[Iterable[float]]"),
                                ("multioutput", "POSITIONAL_OR_KEYWORD", "uniform_average", "MultioutputType"),
                                ("allow_nan", "POSITIONAL_OR_KEYWORD", False, "bool")]
    assert _sig(lm._validate_nan_policy) == [("nan_policy", "POSITIONAL_OR_KEYWORD", E, "str")]
    arr = "np.ndarray"
    assert _sig(lm._prepare_logs) == [
        ("y_true", "POSITIONAL_OR_KEYWORD", E, arr), ("y_pred", "POSITIONAL_OR_KEYWORD", E, arr),
        ("sample_weight", "POSITIONAL_OR_KEYWORD", E, "Optional[np.ndarray]"),
        ("multioutput", "POSITIONAL_OR_KEYWORD", E, "MultioutputType"), ("transform", "KEYWORD_ONLY", E, E),
        ("family", "KEYWORD_ONLY", E, "str"), ("nan_policy", "KEYWORD_ONLY", E, "str")]
    assert _sig(lm._weighted_mean_per_output) == [("values", "POSITIONAL_OR_KEYWORD", E, arr),
                                                  ("sample_weight", "POSITIONAL_OR_KEYWORD", E, "Optional[np.ndarray]")]
    assert _sig(lm._aggregate_multioutput) == [("per_output", "POSITIONAL_OR_KEYWORD", E, arr),
                                               ("multioutput", "POSITIONAL_OR_KEYWORD", E, "MultioutputType")]
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3"):
        lm.log_r2_score([1.0, 2.0], [1.0, 2.0], None)


def test_check_forms():
    t, p, w, mo = check([1, 2, 3], [[1], [2], [4]], [1, 0, 2], (1,))
    assert t.dtype == p.dtype == w.dtype == mo.dtype == np.float64
    assert t.shape == p.shape == (3, 1) and w.shape == (3,) and mo.tolist() == [1.0]
    assert check([True, False], [1, 2])[0].tolist() == [[1.0], [0.0]]
    mo = "raw_values"
    assert check([1.0], [1.0], None, mo)[3] is mo
    t, p, w, mo = check(np.ones((2, 2)), np.ones((2, 2)), [np.nan, np.inf], iter([1, -3]))
    assert np.isnan(w[0]) and w[1] == np.inf and mo.tolist() == [1.0, -3.0]
    assert np.isnan(check([np.nan, 1.0], [1.0, 1.0], allow_nan=True)[0][0, 0])
    for bad, msg in [([np.nan], "NaN"), ([np.inf], "infinity")]:
        with pytest.raises(ValueError, match=msg):
            check(bad, [1.0], allow_nan=bad[0] == np.inf)
    with pytest.raises(ValueError, match=r"y_true and y_pred have different shapes: \(3, 1\) vs \(3, 2\)"):
        check([1, 2, 3], np.ones((3, 2)))
    with pytest.raises(TypeError):
        check([1.0], [1.0], None, 2.0)


def test_validate_nan_policy():
    assert lm._validate_nan_policy("raise") is None and lm._validate_nan_policy(np.str_("drop")) is None
    # A set is looked up as the frozenset of its items, as Python's `in` does.
    for bad in ("Raise", None, "omit", {"raise"}, set()):
        with pytest.raises(ValueError, match=r"^nan_policy must be one of \{'raise','drop'\}$"):
            lm._validate_nan_policy(bad)
    with pytest.raises(TypeError, match="unhashable"):
        lm._validate_nan_policy(["raise"])


def test_prepare_logs():
    t = np.array([[0.0, 1.0], [2.0, np.nan], [3.0, 4.0]])
    p = np.array([[1.0, 1.0], [2.0, 2.0], [-1.0, 4.0]])
    w = np.array([1.0, 2.0, 3.0])
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        lt, lp, sw, mo = lm._prepare_logs(t, p, w, "raw_values", transform=np.log1p, family="log1p", nan_policy="drop")
    np.testing.assert_array_equal(lt, np.log1p(t[:1]))
    np.testing.assert_array_equal(lp, np.log1p(p[:1]))
    assert sw.tolist() == [1.0] and mo == "raw_values" and not np.shares_memory(sw, w)
    out = lm._prepare_logs(t[:1], p[:1], None, "u", transform=np.log1p, family="log1p", nan_policy="raise")
    assert out[2] is None and out[3] == "u"
    # another family string skips the domain test and relies on the finiteness test
    calls = []

    def transform(x):
        calls.append(x)
        return x

    lm._prepare_logs(t[:1] - 5, p[:1] - 5, None, "u", transform=transform, family="identity", nan_policy="raise")
    assert len(calls) == 2 and calls[0] is not None
    with pytest.raises(ValueError, match="Non-finite values encountered after log transform."):
        lm._prepare_logs(t, p, None, "u", transform=transform, family="other", nan_policy="raise")
    with pytest.raises(ValueError, match="nan_policy must be one of"):
        lm._prepare_logs(t, p, None, "u", transform=transform, family="log1p", nan_policy="omit")
    with pytest.raises(ValueError, match="All samples were dropped"):
        lm._prepare_logs(t[1:2], p[1:2], None, "u", transform=np.log1p, family="log1p", nan_policy="drop")


def test_weighted_mean_and_aggregation():
    v = np.array([[1.0, 2.0], [3.0, 6.0]])
    np.testing.assert_array_equal(lm._weighted_mean_per_output(v, None), [2.0, 4.0])
    np.testing.assert_array_equal(lm._weighted_mean_per_output(v, np.array([3.0, 1.0])), [1.5, 3.0])
    per = np.array([1.0, 4.0])
    assert lm._aggregate_multioutput(per, "raw_values") is per
    r = lm._aggregate_multioutput(per, "uniform_average")
    assert type(r) is float and r == 2.5
    assert lm._aggregate_multioutput(per, [3, 1]) == 1.75
    with pytest.raises(ZeroDivisionError):
        lm._aggregate_multioutput(per, [0, 0])


def test_module_names_are_looked_up_at_call_time(monkeypatch):
    t, p = np.linspace(1, 2, 50_000), np.linspace(2, 1, 50_000)
    seen = []

    def spy_check_array(*args, **kw):
        seen.append(kw["ensure_all_finite"])
        return validation.check_array(*args, **kw)

    monkeypatch.setattr(lm, "check_array", spy_check_array)
    lm.mean_squared_log_error(t, p)
    lm.mean_squared_log_error(t, p, nan_policy="drop")
    assert seen == [True, True, "allow-nan", "allow-nan"]
    monkeypatch.undo()

    prepared = []
    real = lm._prepare_logs

    def spy_prepare(*args, **kw):
        prepared.append(kw)
        return real(*args, **kw)

    monkeypatch.setattr(lm, "_prepare_logs", spy_prepare)
    monkeypatch.setattr(_fvu, "_prepare_logs", spy_prepare)
    assert lm.log10_r2_score(t, p) == pytest.approx(-3.0, abs=0.1)
    _fvu.log_fraction_of_variance_unexplained(t, p, nan_policy="drop")
    assert prepared == [{"transform": np.log10, "family": "log10", "nan_policy": "raise"},
                        {"transform": np.log1p, "family": "log1p", "nan_policy": "drop"}]
    monkeypatch.setattr(lm, "_aggregate_multioutput", lambda per_output, multioutput: ("agg", multioutput))
    assert lm.mean_absolute_log_error(t, p) == ("agg", "uniform_average")
    monkeypatch.setattr(lm, "np", None)
    with pytest.raises(AttributeError):
        lm.mean_absolute_log_error(t, p)


def test_a_replaced_check_is_what_the_metrics_use(monkeypatch):
    t = np.linspace(1, 2, 50_000)

    def check_clipping(y_true, y_pred, sample_weight=None, multioutput="uniform_average", allow_nan=False):
        return check(np.clip(y_true, 1.5, None), y_pred, sample_weight, multioutput, allow_nan)

    monkeypatch.setattr(lm, "_check_y_true_pred_sample_weight", check_clipping)
    expected = np.mean(np.abs(np.log1p(np.clip(t, 1.5, None)) - np.log1p(t)))
    assert lm.mean_absolute_log_error(t, t) == pytest.approx(expected, rel=1e-14)
    with pytest.raises(ValueError, match="must be >= -1"):
        lm.mean_absolute_log_error(t, t - 5)
