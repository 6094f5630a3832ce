import inspect
import warnings
from functools import partial

import numpy as np
import pytest

import dorv.augmentation
from dorv.augmentation import _histogram_augmentation as ha

validate, column_weights, aggregate = (ha._validate_histogram_params, ha._compute_histogram_weights_for_column,
                                       ha._aggregate_weights)


def np_column_weights(values, bins, smoothing_coeff):
    """The documented steps in NumPy: the oracle of every bit."""
    values = np.asarray(values)
    hist, edges = np.histogram(values, bins=bins)
    if len(hist) == 0:
        return np.ones(values.shape[0], dtype=np.float64)
    idx = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, len(hist) - 1)
    return (1.0 / (hist.astype(np.float64) + float(smoothing_coeff)))[idx]


def np_aggregate(vectors, agg):
    W = np.vstack(vectors)
    return {"mean": lambda: np.mean(W, axis=0), "max": lambda: np.max(W, axis=0),
            "geometric": lambda: np.exp(np.mean(np.log(np.maximum(W, 1e-12)), axis=0))}[agg]()


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def test_module_namespace():
    names = [n for n in vars(ha) if not n.startswith("__")]
    assert names == [
        "warnings", "np", "BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone", "Interval", "Real",
        "StrOptions", "validate_params", "_check_sample_weight", "_num_samples", "check_array",
        "check_consistent_length", "check_is_fitted", "check_random_state", "check_X_y",
        "UnwrapMetaEstimatorMixin", "_validate_histogram_params", "_compute_histogram_weights_for_column",
        "_aggregate_weights", "histogram_augment", "HistogramAugmentedRegressor", "HistogramAugmentedClassifier"]
    assert ha.warnings is warnings and ha.np is np and ha.__doc__ is None
    for fn, sig in [(validate, "(n_bins, factor, smoothing_coeff)"),
                    (column_weights, "(values, bins, smoothing_coeff)"), (aggregate, "(weight_vectors, agg)")]:
        assert str(inspect.signature(fn)) == sig
        assert (fn.__module__, fn.__qualname__, fn.__doc__) == (ha.__name__, fn.__name__, None)
        assert fn.__defaults__ is None and fn.__annotations__ == {} and inspect.isfunction(fn)
        assert fn.__name__ not in dorv.augmentation.__all__


def test_validate_returns_the_same_objects():
    args = ("auto", 10.0, 1.0)
    out = validate(*args)
    assert type(out) is tuple and all(a is b for a, b in zip(out, args))
    assert validate(None, 1e-9, 0.0)[2] == 0.0


@pytest.mark.parametrize("args, error, message", [
    (("auto", 0.0, 1.0), ValueError, r"^factor must be > 0\.0, got 0\.0$"),
    (("auto", -1, -1), ValueError, "^factor must be > 0.0, got -1$"),
    (("auto", 1.0, -0.5), ValueError, r"^smoothing_coeff must be >= 0\.0, got -0\.5$"),
    (("auto", "2", 1.0), TypeError, "'<=' not supported"),
    (("auto", 2.0, None), TypeError, "'<' not supported"),
], ids=["factor-zero", "factor-first", "smoothing", "factor-type", "smoothing-type"])
def test_validate_rejects(args, error, message):
    with pytest.raises(error, match=message):
        validate(*args)


@pytest.mark.parametrize("values, bins, smoothing, expected", [
    ([0, 0, 1], 2, 1.0, [1 / 3, 1 / 3, 1 / 2]),
    ([5.0] * 4, "auto", 1.0, [1 / 5] * 4),
    ([5.0] * 4, [0.0, 10.0], 0.5, [1 / 4.5] * 4),
    # Outside explicit edges: the first and last bins' counts, although the histogram counted neither value.
    ([-9.0, 0.5, 1.5, 1.6, 99.0], [0.0, 1.0, 2.0], 1.0, [1 / 2, 1 / 2, 1 / 3, 1 / 3, 1 / 3]),
    # An inner edge starts its bin; the last edge belongs to the last bin.
    ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], 0.0, [1.0, 1 / 2, 1 / 2]),
    ([1.0, 2.0], [7.0], 1.0, [1.0, 1.0]),
], ids=["worked-example", "all-equal-auto", "all-equal-edges", "outside-edges", "edge-values", "one-edge"])
def test_column_weights_values(values, bins, smoothing, expected):
    w = column_weights(np.asarray(values), bins, smoothing)
    assert w.dtype == np.float64
    np.testing.assert_allclose(w, expected, rtol=1e-15)
    assert same_bits(w, np_column_weights(values, bins, smoothing))


def test_empty_clipped_bin_without_smoothing_is_infinite():
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        w = column_weights(np.array([-5.0, 0.5]), [0.0, 1.0, 2.0], 0)
    np.testing.assert_array_equal(w, [1.0, 1.0])  # both fall in the first bin, which counts 0.5 only
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        w = column_weights(np.array([0.5, 5.0]), [0.0, 1.0, 2.0, 3.0], 0)
    np.testing.assert_array_equal(w, [1.0, np.inf])


def _col(kind, n, rng):
    base = rng.normal(size=n) * 3
    return {
        "float64": base, "strided": np.repeat(base, 2)[::2], "float32": base.astype(np.float32),
        "float16": base.astype(np.float16), "int64": np.round(base).astype(np.int64),
        "uint8": np.abs(np.round(base)).astype(np.uint8), "big-endian": base.astype(">f8"),
        "huge-int": rng.integers(-2**62, 2**62, size=n), "longdouble": base.astype(np.longdouble),
        "bool": base > 0, "with-nan": np.where(rng.random(n) < 0.2, np.nan, base),
        "with-inf": np.where(rng.random(n) < 0.2, np.inf, base),
        "ties": np.round(base * 2) / 2,
    }[kind]


@pytest.mark.parametrize("kind", ["float64", "strided", "float32", "float16", "int64", "uint8", "big-endian",
                                  "huge-int", "longdouble", "bool", "with-nan", "with-inf", "ties"])
@pytest.mark.parametrize("bins", ["auto", 1, 7, "fd", [-1.0, 0.0, 0.5, 4.0], [-2, 0, 0, 3], [-3.0, -0.5],
                                  np.array([-1, 1, 2], dtype=np.float32), [-np.inf, 0.0, np.inf],
                                  [-1.0, np.nan, 2.0], [0, 2**60, 2**61]],
                         ids=lambda b: repr(b)[:20])
def test_column_weights_bits_equal_numpy_steps(kind, bins):
    rng = np.random.default_rng(abs(hash((kind, repr(bins)))) % 2**32)
    values = _col(kind, 257, rng)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy's own (bool conversion, divide by zero)
        try:
            expected = np_column_weights(values, bins, 1.0)
        except Exception as exc:
            with pytest.raises(type(exc), match=None):
                column_weights(values, bins, 1.0)
            return
        got = column_weights(values, bins, 1.0)
    assert same_bits(got, expected)


def test_two_dimensional_values_follow_numpy():
    values = np.arange(12.0).reshape(3, 4)
    got = column_weights(values, 3, 1.0)
    assert got.shape == (3, 4) and same_bits(got, np_column_weights(values, 3, 1.0))


class MemoryErrorSubclass(MemoryError):
    pass


@pytest.mark.parametrize("first_error", [MemoryError, MemoryErrorSubclass])
def test_memory_fallback(monkeypatch, first_error):
    real, calls = np.histogram, []

    def histogram(a, bins=10, **kw):
        calls.append(bins)
        if len(calls) == 1:
            raise first_error("too many bins")
        return real(a, bins=bins, **kw)

    monkeypatch.setattr(np, "histogram", histogram)
    values = np.linspace(0.0, 1.0, 500) ** 2
    with pytest.warns(RuntimeWarning, match=r"^bin calculation failed due to MemoryError\. Falling back to 100 "
                                            r"bins\.$"):
        w = column_weights(values, 10**12, 1.0)
    assert calls == [10**12, 100]
    monkeypatch.setattr(np, "histogram", real)
    assert same_bits(w, np_column_weights(values, 100, 1.0))


def test_memory_fallback_failures_propagate(monkeypatch):
    calls = []

    def failing(error):
        def histogram(a, bins=10, **kw):
            calls.append(bins)
            raise error("nope")
        return histogram

    monkeypatch.setattr(np, "histogram", failing(MemoryError))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(MemoryError) as info:
            column_weights(np.ones(3), "auto", 1.0)
    assert calls == ["auto", 100] and isinstance(info.value.__context__, MemoryError)
    calls.clear()
    monkeypatch.setattr(np, "histogram", failing(ValueError))
    with pytest.raises(ValueError, match="nope"):
        column_weights(np.ones(3), "auto", 1.0)
    assert calls == ["auto"]


@pytest.mark.parametrize("agg, expected", [("mean", [2.5, 2.5]), ("max", [4, 4]), ("geometric", [2, 2])])
def test_aggregate_worked_examples(agg, expected):
    vectors = [np.array([1.0, 4.0]), np.array([4.0, 1.0])]
    got = aggregate(vectors, agg)
    np.testing.assert_allclose(got, expected, rtol=1e-15)
    assert same_bits(got, np_aggregate(vectors, agg))


def test_aggregate_edge_cases():
    assert aggregate([], "anything") is None and aggregate((), None) is None
    v = np.array([0.0, 1e-20, 0.5, 3.0])
    assert same_bits(aggregate([v], "mean"), v) and same_bits(aggregate([v], "max"), v)
    np.testing.assert_allclose(aggregate([v], "geometric"), [1e-12, 1e-12, 0.5, 3.0], rtol=1e-14)
    with pytest.raises(ValueError, match=r"^Unsupported agg='Mean'\. Expected one of \['geometric','mean','max'\]$"):
        aggregate([v], "Mean")
    # vstack fails before agg is examined.
    with pytest.raises(ValueError, match="dimension"):
        aggregate([v, v[:2]], "bad")
    assert same_bits(aggregate([[1, 4], [4, 1]], "mean"), [2.5, 2.5])


@pytest.mark.parametrize("agg", ["mean", "max", "geometric"])
@pytest.mark.parametrize("m, n", [(1, 2), (3, 1), (8, 1), (11, 1), (9, 2), (11, 7), (40, 33), (3, 70_001)])
@pytest.mark.parametrize("special", ["plain", "zeros", "inf", "nan", "negative", "subnormal", "huge", "float32"])
def test_aggregate_bits_equal_numpy(agg, m, n, special):
    rng = np.random.default_rng(m * 1000 + n)
    vectors = [rng.random(n) * 10.0 ** rng.integers(-15, 15) for _ in range(m)]
    v = vectors[-1]
    if special == "zeros":
        v[::2] = 0.0
    elif special == "inf":
        v[::3] = np.inf
    elif special == "nan":
        v[-1] = np.nan
    elif special == "negative":
        v[0] = -v[0]
        vectors[0][-1] = -0.0
    elif special == "subnormal":
        v[:] = 1e-310
    elif special == "huge":
        v[:] = 1e305
    elif special == "float32":
        vectors[-1] = v.astype(np.float32)
    with np.errstate(all="ignore"):
        expected = np_aggregate(vectors, agg)
        got = aggregate(vectors, agg)
    assert same_bits(got, expected)


def test_aggregate_reports_floating_point_conditions_as_numpy():
    vectors = [np.full(4, 1e-308), np.zeros(4), np.zeros(4)]
    with np.errstate(under="raise"), pytest.raises(FloatingPointError, match="underflow"):
        aggregate(vectors, "mean")
    with np.errstate(over="raise"), pytest.raises(FloatingPointError, match="overflow"):
        aggregate([np.full(3, 1e308), np.full(3, 1e308)], "mean")


def test_concurrent_calls_give_sequential_results(same_in_threads):
    rng = np.random.default_rng(0)

    def work(X, agg):
        return aggregate([column_weights(X[:, j], "auto", 1.0) for j in range(3)], agg)

    def check(got, want):
        assert same_bits(got, want)

    same_in_threads([partial(work, rng.normal(size=(200_000, 3)), agg) for agg in ("mean", "max", "geometric") * 2],
                    check=check)


def _long_aggregation():
    v = np.random.default_rng(0).random(2_000_000)
    return lambda: aggregate([v] * 60, "max")


def test_long_aggregation_lets_other_threads_run(serves_other_threads):
    _, stamps = serves_other_threads(_long_aggregation())
    assert stamps


def test_signals_interrupt_the_aggregation(signal_interrupts):
    signal_interrupts(_long_aggregation(), after=0.01)
