import inspect
import pickle
import sys
import warnings
from functools import partial

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, OneToOneFeatureMixin, TransformerMixin, clone
from sklearn.compose import TransformedTargetRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.utils import TransformerTags
from sklearn.utils._param_validation import InvalidParameterError
from sklearn.utils.estimator_checks import parametrize_with_checks
from sklearn.utils.validation import check_array

from dorv.preprocessing import LogarithmScaler
from dorv.preprocessing import _logarithm_scaler as mod

FUNCTIONS = {"log10": np.log10, "log": np.log, "log1p": np.log1p}
INVERSES = {"log10": lambda X: np.power(10.0, X), "log": np.exp, "log1p": np.expm1}


def reference_transform(X, mode="log10", inverted=False, eps=0.0, vmin=None):
    """The transform written out in NumPy, step by step."""
    X = check_array(X, ensure_2d=True, dtype=float, ensure_all_finite=False)
    Z = -X if inverted else X
    if mode in ("log10", "log"):
        lb = None if vmin is None else float(vmin)
    elif vmin is None and eps <= 0.0:
        lb = None
    else:
        lb = -1.0 + float(max(float(eps), float(vmin or 0.0)))
    f = FUNCTIONS.get(mode, np.log1p)
    return f(Z) if lb is None else f(np.clip(Z, lb, None))


def reference_inverse(X, mode="log10", inverted=False, eps=0.0, vmin=None):
    X = check_array(X, ensure_2d=True, dtype=float, ensure_all_finite=False)
    Z = INVERSES.get(mode, np.expm1)(X)
    return -Z if inverted else Z


def assert_bits(ours, theirs):
    """Same dtype, shape, memory order and bits (NaN payloads included)."""
    assert type(ours) is np.ndarray and ours.dtype == theirs.dtype and ours.shape == theirs.shape
    assert (ours.flags.c_contiguous, ours.flags.f_contiguous) == (theirs.flags.c_contiguous, theirs.flags.f_contiguous)
    np.testing.assert_array_equal(ours.view(np.uint64), theirs.view(np.uint64))


def nan_with(bits):
    return np.array([bits], dtype=np.uint64).view(np.float64)[0]


def special_matrix(n=1201, k=7, seed=0):
    """Ordinary values of every sign and size, with zeros, NaN payloads, infinities and subnormals."""
    rng = np.random.default_rng(seed)
    X = rng.lognormal(0.0, 4.0, size=(n, k)) * rng.choice([-1.0, 1.0], size=(n, k))
    X[rng.random((n, k)) < 0.1] = rng.uniform(-1.5, 1.0, size=1)[0]
    specials = [0.0, -0.0, np.inf, -np.inf, np.nan, -np.nan, nan_with(0x7FF0000000000001),
                nan_with(0xFFF8000000000123), 5e-324, -5e-324, 1e-3, -1.0, -0.999999, -0.5, 1e308, -1e308,
                700.0, 710.0, 308.3, -745.5]
    idx = rng.choice(n * k, size=len(specials) * 20, replace=False)
    X.flat[idx] = np.resize(specials, idx.size)
    return X


def as_float32(X):
    with np.errstate(over="ignore", invalid="ignore"):
        return X.astype(np.float32)


LAYOUTS = {
    "C": lambda X: np.ascontiguousarray(X),
    "F": lambda X: np.asfortranarray(X),
    "strided": lambda X: X[:, ::2],
    "float32": lambda X: as_float32(X),
    "one row": lambda X: X[:1].copy(),
    "one column": lambda X: X[:, 3:4].copy(),
}

SETTINGS = [
    dict(),
    dict(vmin=0.0),
    dict(vmin=1e-3),
    dict(eps=0.5),
    dict(eps=1e-6),
    dict(eps=0.5, vmin=0.2),
    dict(eps=1.0),  # log1p's bound is then 0.0 exactly: -0.0 against 0.0
    dict(vmin=2),
]


def record(fn):
    """The result of fn and what NumPy reported on the way (warnings and errstate calls)."""
    calls = []
    with warnings.catch_warnings(record=True) as caught, np.errstate(all="warn"):
        warnings.simplefilter("always")
        out = fn()
    with np.errstate(all="call", call=lambda kind, flag: calls.append((kind, flag))):
        fn()
    return out, [(w.category, str(w.message)) for w in caught], calls


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items()) or "plain")
@pytest.mark.parametrize("inverted", [False, True], ids=["direct", "inverted"])
@pytest.mark.parametrize("mode", ["log10", "log", "log1p"])
def test_transforms_equal_numpy_bit_for_bit(mode, inverted, settings, layout):
    X = LAYOUTS[layout](special_matrix())
    before = X.copy()
    params = dict(mode=mode, inverted=inverted, **settings)
    scaler = LogarithmScaler(**params).fit(X)
    for ours, theirs in [(scaler.transform, reference_transform), (scaler.inverse_transform, reference_inverse)]:
        got, got_warnings, got_calls = record(lambda: ours(X))
        want, want_warnings, want_calls = record(lambda: theirs(X, **params))
        assert_bits(got, want)
        assert got_warnings == want_warnings and got_calls == want_calls
        assert got is not X and not np.shares_memory(got, X)
    assert X.tobytes() == before.tobytes()  # the caller's array is untouched


@pytest.mark.parametrize("mode", ["log10", "log", "log1p"])
@pytest.mark.parametrize(
    "key, match, inverse, params, X",
    [
        ("divide", "divide by zero", False, dict(), [[2.0, "pole"]]),
        ("divide", "divide by zero", False, dict(inverted=True), [[-2.0, "-pole"]]),
        ("divide", "divide by zero", False, dict(vmin=0.0), [[2.0, -3.0]]),
        ("invalid", "invalid value", False, dict(), [[2.0, -5.0]]),
        ("invalid", "invalid value", False, dict(inverted=True), [[-2.0, 5.0]]),
        ("over", "overflow", True, dict(), [[1.0, 1e5]]),
        ("over", "overflow", True, dict(inverted=True), [[1.0, 1e5]]),
    ],
    ids=["divide", "divide inverted", "divide at the bound", "invalid", "invalid inverted", "overflow",
         "overflow inverted"],
)
def test_errstate_raise_is_numpy_s(mode, key, match, inverse, params, X):
    pole = -1.0 if mode == "log1p" else 0.0
    X = np.array([[{"pole": pole, "-pole": -pole}.get(v, v) for v in row] for row in X])
    scaler = LogarithmScaler(mode, **params).fit(X)
    with np.errstate(**{key: "raise"}), pytest.raises(FloatingPointError, match=match):
        (scaler.inverse_transform if inverse else scaler.transform)(X)


@pytest.mark.parametrize(
    "params, X, expected",
    [
        (dict(), [[1, 10], [100, 0.1]], [[0.0, 1.0], [2.0, -1.0]]),
        (dict(vmin=0.001), [[0.0, -5.0, 0.0005, 1.0]], [[-3.0, -3.0, -3.0, 0.0]]),
        (dict(mode="log", eps=0.5), [[0.0, 1.0]], [[-np.inf, 0.0]]),
        (dict(mode="log1p"), [[-1.0, 0.0]], [[-np.inf, 0.0]]),
        (dict(mode="log1p", vmin=0.0), [[-1.0, -2.0]], [[-np.inf, -np.inf]]),
        (dict(mode="log1p", eps=0.5, vmin=0.2), [[-0.9, 1.0]], [[np.log1p(-0.5), np.log1p(1.0)]]),
        (dict(mode="log1p", eps=1e-06), [[-1.0]], [[np.log1p(-0.999999)]]),
        (dict(inverted=True), [[-100.0]], [[2.0]]),
        (dict(inverted=True, vmin=1.0), [[0.5]], [[0.0]]),
        (dict(mode="log"), [[np.nan, np.e]], [[np.nan, 1.0]]),
    ],
    ids=["log10", "vmin clip", "eps ignored by log", "log1p no clip", "vmin zero", "eps and vmin", "tiny eps",
         "inverted", "inverted clip", "nan"],
)
def test_documented_values(params, X, expected):
    with np.errstate(divide="ignore"):
        np.testing.assert_allclose(LogarithmScaler(**params).fit(X).transform(X), expected, rtol=1e-15)


@pytest.mark.parametrize(
    "params, bound",
    [(dict(), None), (dict(vmin=3), 3.0), (dict(mode="log", eps=0.5), None), (dict(mode="log1p"), None),
     (dict(mode="log1p", vmin=0.0), -1.0), (dict(mode="log1p", eps=0.5, vmin=0.2), -0.5),
     (dict(mode="log1p", eps=1e-06), -0.999999)],
    ids=["none", "vmin", "log ignores eps", "log1p none", "vmin zero", "larger of both", "eps"],
)
def test_lower_bound(params, bound):
    got = LogarithmScaler(**params)._lower_bound()
    assert got == bound and type(got) is type(bound)


def test_round_trip_and_raised_values():
    rng = np.random.default_rng(3)
    X = rng.lognormal(size=(50, 3))
    for mode in ["log10", "log", "log1p"]:
        for inverted in [False, True]:
            Xi = -X if inverted else X
            s = LogarithmScaler(mode, inverted=inverted).fit(Xi)
            np.testing.assert_allclose(s.inverse_transform(s.transform(Xi)), Xi, rtol=1e-13)
    s = LogarithmScaler(vmin=1.0).fit(X)
    np.testing.assert_allclose(s.inverse_transform(s.transform(X)), np.maximum(X, 1.0), rtol=1e-14)
    s = LogarithmScaler(inverted=True, vmin=1.0).fit([[0.5]])
    assert s.inverse_transform(s.transform([[0.5]])).tolist() == [[-1.0]]


def test_integer_and_list_input_give_float64():
    s = LogarithmScaler().fit([[1, 10]])
    out = s.transform(np.array([[1, 10], [100, 1000]]))
    assert out.dtype == np.float64 and out.tolist() == [[0.0, 1.0], [2.0, 3.0]]
    assert s.inverse_transform([[0, 1]]).dtype == np.float64


def test_zero_and_negative_warn():
    s = LogarithmScaler().fit([[1.0, 1.0]])
    with pytest.warns(RuntimeWarning, match="divide by zero encountered in log10"):
        assert s.transform([[0.0, 1.0]])[0, 0] == -np.inf
    with pytest.warns(RuntimeWarning, match="invalid value encountered in log10"):
        assert np.isnan(s.transform([[-1.0, 1.0]])[0, 0])
    with pytest.warns(RuntimeWarning, match="overflow encountered in power"):
        assert s.inverse_transform([[400.0, 1.0]])[0, 0] == np.inf


def test_checks_and_their_order():
    s = LogarithmScaler()
    for method in (s.transform, s.inverse_transform):
        with pytest.raises(NotFittedError):
            method("not even an array")
    s.fit(np.ones((4, 3)))
    assert s.n_features_in_ == 3 and type(s.n_features_in_) is int
    for method in (s.transform, s.inverse_transform):
        with pytest.raises(ValueError, match=r"^X has 2 features, expected 3\.$"):
            method(np.ones((4, 2)))
    for bad in ([1.0, 2.0], np.empty((0, 3)), [["a", "b", "c"]]):
        for method in (s.fit, s.transform, s.inverse_transform):
            with pytest.raises(ValueError):
                method(bad)
    assert s.fit(np.ones((2, 5)), y=[1, 2]) is s and s.n_features_in_ == 5


@pytest.mark.parametrize(
    "kwargs", [dict(mode="ln"), dict(mode="LOG"), dict(eps=-1.0), dict(vmin=-0.5), dict(inverted=1), dict(eps="1")],
    ids=["mode", "mode case", "eps", "vmin", "inverted int", "eps str"],
)
def test_constructor_checks(kwargs):
    with pytest.raises(InvalidParameterError) as info:
        LogarithmScaler(**kwargs)
    assert isinstance(info.value, ValueError) and isinstance(info.value, TypeError)


def test_invalid_mode_through_set_params():
    X = np.array([[0.5, 3.0]])
    s = LogarithmScaler().fit(X).set_params(mode="ln")
    # transform reads the mode at call time: anything unknown is log1p
    np.testing.assert_array_equal(s.transform(X), np.log1p(X))
    np.testing.assert_array_equal(s.inverse_transform(X), np.expm1(X))
    with pytest.raises(InvalidParameterError, match="The 'mode' parameter of LogarithmScaler must be a str among"):
        s.fit(X)
    with pytest.raises(InvalidParameterError):
        clone(s)


def test_parameters_take_effect_without_refitting():
    X = np.array([[10.0, 0.01]])
    s = LogarithmScaler().fit(X)
    s.set_params(vmin=1.0)
    assert s.transform(X).tolist() == [[1.0, 0.0]]
    s.set_params(mode="log", inverted=True, vmin=None)
    np.testing.assert_array_equal(s.transform(-X), np.log(X))


def test_frames_keep_their_columns():
    frame = pd.DataFrame({"price": [1.0, 10.0, 100.0], "area": [10.0, 1000.0, 0.1]}, index=[7, 8, 9])
    s = LogarithmScaler().set_output(transform="pandas").fit(frame)
    assert list(s.feature_names_in_) == ["price", "area"]
    assert list(s.get_feature_names_out()) == ["price", "area"]
    out = s.transform(frame)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == ["price", "area"] and list(out.index) == [7, 8, 9]
    np.testing.assert_array_equal(out.to_numpy(), np.log10(frame.to_numpy()))
    assert list(LogarithmScaler().set_output(transform="pandas").fit_transform(frame).columns) == ["price", "area"]
    # columns in another order would be labelled wrongly: refused, as scikit-learn's transformers do
    with pytest.raises(ValueError, match="feature names should match"):
        s.transform(frame[["area", "price"]])
    # a refit on an array forgets the names
    assert not hasattr(LogarithmScaler().fit(frame).fit(frame.to_numpy()), "feature_names_in_")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_array_equal(s.inverse_transform(out), frame.to_numpy())


def test_in_pipelines_and_target_transforms():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 3))
    y = np.exp(X @ [1.0, 0.5, -0.3] + 2.0)
    model = TransformedTargetRegressor(regressor=LinearRegression(), transformer=LogarithmScaler("log")).fit(X, y)
    np.testing.assert_allclose(model.predict(X), y, rtol=1e-8)
    pipe = make_pipeline(LogarithmScaler(), LinearRegression()).fit(np.abs(X) + 1, y)
    assert pipe.predict(np.abs(X[:2]) + 1).shape == (2,)


def test_class_shape():
    cls = LogarithmScaler
    assert cls.__bases__ == (OneToOneFeatureMixin, BaseEstimator, TransformerMixin)
    assert cls.__module__ == "dorv.preprocessing._logarithm_scaler" and cls.__qualname__ == "LogarithmScaler"
    assert cls.__doc__ is None
    own = [k for k in vars(cls) if not k.startswith("__") or k == "__init__"]
    assert own[:6] == ["__init__", "fit", "_lower_bound", "_forward", "transform", "inverse_transform"]
    assert str(inspect.signature(cls)) == (
        "(mode: 'str' = 'log10', *, inverted: 'bool' = False, eps: 'float' = 0.0, vmin: 'Optional[float]' = None)"
        " -> 'None'")
    init = cls.__init__.__wrapped__
    assert init.__qualname__ == "LogarithmScaler.__init__" and init.__doc__ is None
    assert cls._lower_bound.__annotations__ == {"return": "Optional[float]"}
    assert cls._forward.__annotations__ == {"Z": "np.ndarray", "return": "np.ndarray"}
    assert str(inspect.signature(cls.fit)) == "(self, X, y=None)"
    assert mod.annotations.__class__.__name__ == "_Feature" and mod.Optional is __import__("typing").Optional
    assert not hasattr(mod, "__all__")
    assert LogarithmScaler().get_params() == {"mode": "log10", "inverted": False, "eps": 0.0, "vmin": None}
    assert repr(LogarithmScaler("log", vmin=0.1)) == "LogarithmScaler(mode='log', vmin=0.1)"


def test_pickle_of_a_fitted_scaler(run_python):
    s = LogarithmScaler("log1p", inverted=True, eps=0.1).fit(np.ones((2, 3)))
    blob = pickle.dumps(s)
    out = run_python(
        f"""
        import pickle
        s = pickle.loads({blob!r})
        print(type(s).__module__, s.n_features_in_, s.transform([[-1.0, 0.0, 5.0]]).round(6).tolist())
        """
    )
    assert out.split(" ", 2)[:2] == ["dorv.preprocessing._logarithm_scaler", "3"]
    assert out.split(" ", 2)[2].strip() == str(s.transform([[-1.0, 0.0, 5.0]]).round(6).tolist())


def test_overridden_steps_are_used():
    class Shifted(LogarithmScaler):
        def _lower_bound(self):
            return 5.0

    class Doubled(LogarithmScaler):
        def _forward(self, Z):
            return 2 * Z

    X = np.array([[1.0, 100.0]])
    np.testing.assert_array_equal(Shifted().fit(X).transform(X), np.log10([[5.0, 100.0]]))
    np.testing.assert_array_equal(Doubled(inverted=True).fit(X).transform(X), -2 * X)
    s = LogarithmScaler().fit(X)
    s._forward = lambda Z: Z + 1  # an instance attribute shadows the method
    np.testing.assert_array_equal(s.transform(X), X + 1)


def test_forward_takes_any_array_like():
    s = LogarithmScaler(vmin=0.5)
    np.testing.assert_array_equal(s._forward([[1, 100, 0]]), np.log10([[1.0, 100.0, 0.5]]))
    assert s._forward(np.array([[10]], dtype=np.float32)).dtype == np.float32
    s.set_params(vmin=None)
    np.testing.assert_array_equal(s._forward(np.array([[1, 10]])), [[0.0, 1.0]])


@pytest.mark.parametrize("params", [dict(), dict(vmin=0.5), dict(inverted=True), dict(inverted=True, vmin=0.5)],
                         ids=["plain", "clip", "negated", "negated clip"])
@pytest.mark.parametrize("layout", ["C", "F", "strided"])
def test_no_references_are_kept(params, layout):
    X = np.random.default_rng(0).lognormal(size=(50, 4)) * (-1 if params.get("inverted") else 1)
    X = LAYOUTS[layout](X)
    s = LogarithmScaler(**params).fit(X)
    before = sys.getrefcount(X), sys.getrefcount(s)
    for _ in range(50):
        s.transform(X)
        s.inverse_transform(X)
    assert (sys.getrefcount(X), sys.getrefcount(s)) == before


def test_concurrent_calls_give_sequential_results(same_in_threads):
    X = special_matrix(20_000, 10, seed=5)
    scalers = [LogarithmScaler(m, inverted=i, vmin=v).fit(X) for m in FUNCTIONS for i in (False, True)
               for v in (None, 0.5)]

    def both_ways(scaler):
        with np.errstate(all="ignore"):
            return scaler.transform(X), scaler.inverse_transform(X)

    def check(got, want):
        assert_bits(got[0], want[0])
        assert_bits(got[1], want[1])

    same_in_threads([partial(both_ways, s) for s in scalers], repeat=3, check=check)


def test_signals_interrupt_the_clip(signal_interrupts):
    X = np.ones((4_000_000, 4))
    s = LogarithmScaler(inverted=True, vmin=2.0).fit(X)

    def transforms():
        for _ in range(200):
            s.transform(X)

    signal_interrupts(transforms, after=0.005)


class TaggedLogarithmScaler(LogarithmScaler):
    """The scaler with the transformer tags that scikit-learn's checks require.

    BaseEstimator comes before TransformerMixin among the scaler's bases, so its
    __sklearn_tags__ never reaches TransformerMixin's and the checks refuse to run.
    """

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.transformer_tags = TransformerTags()
        return tags


# Checks that test what the scaler is meant not to do.
NOT_APPLICABLE = {
    "check_do_not_raise_errors_in_init_or_set_params": "the constructor validates its arguments",
    "check_n_features_in_after_fitting": "the column-count message is the scaler's own",
    "check_mixin_order": "BaseEstimator precedes TransformerMixin among the bases",
    "check_estimators_nan_inf": "NaN and infinities pass through every step",
}


@parametrize_with_checks(
    [TaggedLogarithmScaler(), TaggedLogarithmScaler("log1p", eps=1e-3), TaggedLogarithmScaler("log", inverted=True, vmin=0.5)],
    expected_failed_checks=lambda est: NOT_APPLICABLE,
)
def test_scikit_learn_checks(estimator, check):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        check(estimator)


@pytest.mark.parametrize(
    "name",
    ["check_set_output_transform", "check_set_output_transform_pandas", "check_global_output_transform_pandas",
     "check_dataframe_column_names_consistency", "check_transformer_get_feature_names_out",
     "check_transformer_get_feature_names_out_pandas", "check_get_feature_names_out_error"],
)
def test_scikit_learn_output_checks(name):
    import sklearn.utils.estimator_checks as checks

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the checks' own data and name mismatches
        getattr(checks, name)("TaggedLogarithmScaler", TaggedLogarithmScaler())
