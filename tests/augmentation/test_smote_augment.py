import inspect
import sys
import warnings

import numpy as np
import pytest
from sklearn.neighbors import NearestNeighbors

from reference.smote import smote_augment as reference_smote_augment
from assertions import assert_identical

from dorv.augmentation import smote_augment
from dorv.augmentation import _smote_augmentation


def data(n=12, d=3, seed=0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, d)), rng.normal(size=n) * 10


def replay(*args, seed, **kwargs):
    """The plain formulation on RandomState(seed): the expected triple and the generator after it."""
    rng = np.random.RandomState(seed)
    return reference_smote_augment(*args, random_state=rng, **kwargs), rng


def check_replay(X, y, *args, seed=3, **kwargs):
    rng = np.random.RandomState(seed)
    out = smote_augment(X, y, *args, random_state=rng, **kwargs)
    expected, ref = replay(X, y, *args, seed=seed, **kwargs)
    for actual, want in zip(out, expected):
        assert_identical(actual, want)
    # The generator made exactly the documented draws.
    assert rng.randint(1 << 30) == ref.randint(1 << 30)
    return out


@pytest.mark.parametrize("factor", [1.0, 1.25, 1.75, 3.0, 10.0])
@pytest.mark.parametrize("shuffle", [True, False])
@pytest.mark.parametrize("mode, weighted", [("passthrough", False), ("passthrough", True), ("consume", True),
                                            ("Consume", False)])
@pytest.mark.parametrize("extrapolation", [0.0, 1.0])
def test_rows_and_draws_replay(factor, shuffle, mode, weighted, extrapolation):
    X, y = data(8)
    w = np.linspace(0.5, 2.0, 8) if weighted else None
    check_replay(X, y, factor, 3, shuffle=shuffle, extrapolation=extrapolation, sample_weight=w,
                 sample_weight_mode=mode)


@pytest.mark.parametrize(
    "layout",
    [
        lambda X: X,
        np.asfortranarray,
        lambda X: np.repeat(X, 2, axis=1)[::-1, ::2][::-1],  # strided view
        lambda X: X.astype(">f8"),
        lambda X: (X * 1e3).astype(np.float32),
        lambda X: (X * 1e3).astype(np.int64),
        lambda X: (X * 100).astype(np.int8),  # differences wrap around
        lambda X: (X * 100 + 128).clip(0, 255).astype(np.uint8),
        lambda X: (X * 1e9).astype(np.uint64),
        lambda X: X.astype(np.float16),
        lambda X: X.astype(np.longdouble),
    ],
    ids=["C", "F", "strided", "big-endian", "float32", "int64", "int8", "uint8", "uint64", "float16",
         "longdouble"],
)
@pytest.mark.parametrize("shuffle", [True, False])
def test_replay_for_every_layout_and_dtype(layout, shuffle):
    X, y = data(30, 4)
    X = layout(X)
    y2 = np.c_[y, -2 * y].astype(np.int32)
    w = np.arange(30.0).astype(">f4")
    check_replay(X, y2, 4.3, 4, shuffle=shuffle, sample_weight=w, extrapolation=0.5)


@pytest.mark.parametrize("weights", [np.arange(1, 21), np.arange(20.0).astype(np.float16), np.ones(20, dtype=bool),
                                     np.arange(20.0).astype(object), list(np.linspace(0, 1, 20)),
                                     np.arange(40.0)[::2]],
                         ids=["int", "float16", "bool", "object", "list", "strided"])
def test_passthrough_weights_of_every_kind_replay(weights):
    X, y = data(20)
    out = check_replay(X, y, 2.5, 3, sample_weight=weights)
    assert out[2].dtype == (object if np.asarray(weights).dtype == object else np.float64)


def test_bool_features_fail_in_the_difference():
    X = np.random.default_rng(0).random((10, 2)) > 0.5
    with pytest.raises(TypeError, match="boolean subtract"):
        smote_augment(X, np.arange(10.0), 2.0, random_state=0)


def test_large_replay_over_many_chunks():
    rng = np.random.default_rng(1)
    X, y, w = rng.normal(size=(3000, 7)), rng.normal(size=(3000, 2)), rng.random(3000)
    for shuffle in (True, False):
        check_replay(X, y, 12.0, 5, shuffle=shuffle, sample_weight=w, extrapolation=0.2)


def test_synthetic_rows_lie_on_segments_to_k_nearest_neighbours():
    rng = np.random.default_rng(4)
    X, y = rng.normal(size=(25, 2)), rng.normal(size=25)
    w = rng.random(25)
    k, e = 3, 0.6
    neigh = NearestNeighbors(n_neighbors=k + 1).fit(X).kneighbors(X)[1][:, 1:]
    Xo, yo, wo = smote_augment(X, y, 5.0, k, random_state=0, shuffle=False, extrapolation=e, sample_weight=w)
    np.testing.assert_array_equal(Xo[:25], X)
    for row, target, weight in zip(Xo[25:], yo[25:], wo[25:]):
        found = False
        for i in range(25):
            for j in neigh[i]:
                d = X[j] - X[i]
                t = np.dot(row - X[i], d) / np.dot(d, d)
                if np.allclose(X[i] + t * d, row, atol=1e-12) and -e / 2 - 1e-12 <= t < 1 + e / 2 + 1e-12:
                    assert target == pytest.approx(y[i] + t * (y[j] - y[i]))
                    c = min(max(t, 0.0), 1.0)
                    assert weight == pytest.approx((1 - c) * w[i] + c * w[j])
                    found = True
        assert found


def test_partners_are_the_nearest_other_rows():
    # Five points on a line: with k=1 each row's partner is its nearest other row.
    X = np.array([[0.0], [1.0], [3.0], [6.0], [10.0]])
    Xo, _, _ = smote_augment(X, np.zeros(5), 41.0, 1, random_state=0, shuffle=False)
    base = np.random.RandomState(0).randint(0, 5, size=200)
    partner = np.array([1, 0, 1, 2, 3])[base]
    lo, hi = np.minimum(X[base, 0], X[partner, 0]), np.maximum(X[base, 0], X[partner, 0])
    assert np.all((lo <= Xo[5:, 0]) & (Xo[5:, 0] <= hi))


def test_distance_weights_shape_the_neighbourhoods():
    # Feature 1 separates two clusters; weighting it out makes feature 0 decide.
    X = np.array([[0.0, 0.0], [0.1, 100.0], [5.0, 0.0], [5.1, 100.0]])
    y = np.arange(4.0)
    for dw, partner in [(None, [2, 3, 0, 1]), ([1.0, 0.0], [1, 0, 3, 2])]:
        check_replay(X, y, 11.0, 1, distance_weights=dw)
        Xo, _, _ = smote_augment(X, y, 11.0, 1, random_state=0, distance_weights=dw, shuffle=False)
        base = np.random.RandomState(0).randint(0, 4, size=40)
        other = X[np.array(partner)[base]]
        t = (Xo[4:] - X[base])[:, 0] / (other - X[base])[:, 0]
        np.testing.assert_allclose(X[base] + t[:, None] * (other - X[base]), Xo[4:], atol=1e-12)


def test_duplicates_may_pair_a_row_with_itself():
    X = np.array([[1.0, 1.0]] * 3 + [[5.0, 5.0]])
    Xo, _, _ = smote_augment(X, np.zeros(4), 51.0, 1, random_state=0, shuffle=False)
    assert np.all(np.isin(Xo[4:], [1.0, 5.0]) | ((Xo[4:] > 1.0) & (Xo[4:] < 5.0)))
    assert np.sum(np.all(Xo[4:] == 1.0, axis=1)) > 100


def test_early_returns_hand_back_the_validated_arrays():
    X, y = data(4)
    w = np.array([1.0, 2.0, 3.0, 4.0])
    rng = np.random.RandomState(0)
    state = rng.get_state()[1].copy()
    for factor, kwargs in [(1.0, {"shuffle": False}), (1.1, {}), (2.0, {"k_neighbors": 0}),
                           (2.0, {"k_neighbors": -3})]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            Xo, yo, swo = smote_augment(X, y, factor, sample_weight=w, random_state=rng, **kwargs)
        assert Xo is X and yo is y and swo is w
        assert [str(c.message) for c in caught] == (
            ["Not enough samples for k-nearest neighbors. Returning original data without augmentation."]
            if "k_neighbors" in kwargs else [])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _, _, swo = smote_augment(X, y, factor, sample_weight=w, sample_weight_mode="CONSUME", **kwargs)
        assert_identical(swo, np.ones(4))
    np.testing.assert_array_equal(rng.get_state()[1], state)


@pytest.mark.parametrize("n, factor, k_neighbors, warned, n_out", [
    (2, 1.25, 5, False, 2), (2, 1.75, 5, False, 4), (1, 2.0, 5, True, 1), (1, 1.4, 5, False, 1),
    (3, 2.0, 5, False, 6), (10, 3.0, 5, False, 30), (10, 3.0, 10**100, False, 30), (10, 3.0, 1e300, False, 30),
    (10, 3.0, -10**100, True, 10)])
def test_sizes_and_the_warning(n, factor, k_neighbors, warned, n_out):
    X, y = data(n)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        Xo, yo, _ = smote_augment(X, y, factor, k_neighbors, random_state=0)
    assert [c.category for c in caught] == ([UserWarning] if warned else [])
    assert Xo.shape == (n_out, 3) and yo.shape == (n_out,)


def test_three_rows_draw_partners_among_two(recording_rng):
    X, y = data(3)
    rng = recording_rng(0)
    smote_augment(X, y, 3.0, 5, random_state=rng)
    assert [c[:2] for c in rng.summary()] == [("randint", (0, 3)), ("randint", (0, 2)), ("rand", (6,)),
                                          ("permutation", (9,))]


@pytest.mark.parametrize("factor, kwargs, calls", [
    (1.0, {}, [("permutation", (5,), {})]),
    (1.0, {"shuffle": False}, []),
    (1.05, {}, []),
    (3.0, {}, [("randint", (0, 5), {"size": 10}), ("randint", (0, 4), {"size": 10}), ("rand", (10,), {}),
               ("permutation", (15,), {})]),
    (3.0, {"sample_weight": np.ones(5), "sample_weight_mode": "consume", "shuffle": False, "k_neighbors": 2},
     [("choice", (5,), {"size": 10, "replace": True, "p": "array"}), ("randint", (0, 2), {"size": 10}),
      ("rand", (10,), {})]),
    (3.0, {"sample_weight_mode": "consume"}, [("randint", (0, 5), {"size": 10}), ("randint", (0, 4), {"size": 10}),
                                             ("rand", (10,), {}), ("permutation", (15,), {})]),
], ids=["same size", "same size unshuffled", "no growth", "grow", "grow consumed unshuffled",
        "consume without weights"])
def test_draw_calls_and_their_forms(factor, kwargs, calls, recording_rng):
    X, y = data(5)
    rng = recording_rng(0)
    smote_augment(X, y, factor, random_state=rng, **kwargs)
    assert rng.summary() == calls


def test_column_targets_and_dimensions():
    X, y = data(6)
    Y = np.c_[y, y * 3, -y]
    for factor in (1.0, 1.01, 2.5):
        for target in (y, y.reshape(-1, 1), Y):
            _, yo, _ = smote_augment(X, target, factor, random_state=0)
            assert yo.shape == (int(round(6 * factor)),) + target.shape[1:]
    # One factor per synthetic row for all output columns.
    _, yo, _ = smote_augment(X, Y, 4.0, random_state=0, shuffle=False)
    np.testing.assert_allclose(yo[6:, 1], 3 * yo[6:, 0])
    np.testing.assert_allclose(yo[6:, 2], -yo[6:, 0])


def test_consume_draws_heavy_rows_and_returns_ones(recording_rng):
    X, y = data(20)
    w = np.zeros(20)
    w[[3, 11]] = [1.0, 3.0]
    rng = recording_rng(0)
    _, _, swo = smote_augment(X, y, 6.0, random_state=rng, sample_weight=w, sample_weight_mode="consume")
    assert_identical(swo, np.ones(120))
    p = np.zeros(20)
    p[[3, 11]] = [0.25, 0.75]
    base = np.random.RandomState(0).choice(20, size=100, replace=True, p=p)
    assert set(base) == {3, 11} and rng.calls[0][0] == "choice"


def test_extrapolated_rows_reach_beyond_their_parents_but_weights_do_not():
    X = np.array([[0.0], [1.0]])
    w = np.array([2.0, 4.0])
    Xo, yo, wo = smote_augment(X, X[:, 0], 201.0, 1, random_state=0, shuffle=False, extrapolation=1.0,
                               sample_weight=w)
    assert -0.5 <= Xo[2:].min() < -0.4 and 1.4 < Xo[2:].max() < 1.5
    np.testing.assert_array_equal(yo, Xo[:, 0])
    assert wo[2:].min() == 2.0 and wo[2:].max() == 4.0
    for e in (None, 0, -1.0):
        Xo, _, _ = smote_augment(X, X[:, 0], 201.0, 1, random_state=0, extrapolation=e)
        assert 0.0 <= Xo.min() and Xo.max() <= 1.0


@pytest.mark.parametrize("values, errstate, message", [
    (np.array([[1e308], [-1e308], [1e308]]), "over", "overflow"),
    (np.array([[3e-308], [2.5e-308], [1e-300]]), "under", "underflow"),
], ids=["overflow", "underflow"])
def test_floating_point_conditions_are_numpys(values, errstate, message):
    y = np.zeros(3)
    with np.errstate(**{errstate: "warn"}):
        with pytest.warns(RuntimeWarning, match=message):
            out = smote_augment(values, y, 5.0, random_state=0)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            expected, _ = replay(values, y, 5.0, seed=0)
    for actual, want in zip(out, expected):
        assert_identical(actual, want)
    # Raised before the permutation is drawn, as NumPy's steps raise.
    ours, ref = np.random.RandomState(1), np.random.RandomState(1)
    with np.errstate(**{errstate: "raise"}):
        with pytest.raises(FloatingPointError):
            smote_augment(values, y, 5.0, random_state=ours)
        ref.randint(0, 3, size=12), ref.randint(0, 2, size=12), ref.rand(12)
    assert ours.randint(1 << 30) == ref.randint(1 << 30)


def test_non_finite_passthrough_weights_are_numpys():
    X, y = data(6)
    w = np.array([1.0, np.inf, 2.0, 3.0, np.nan, 1.0])
    with pytest.warns(RuntimeWarning, match="invalid value"):
        out = check_replay(X, y, 30.0, 2, sample_weight=w, extrapolation=1.0)
    assert np.isnan(out[2]).any()


def test_huge_extrapolation_is_numpys():
    X, y = data(5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        check_replay(X, y, 3.0, extrapolation=1e308)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        # check_array on X, then y, then lengths, the factor, the mode, the weights' shape.
        ({"X": [[1.0, np.nan]] * 5, "factor": 0.5}, ValueError, "NaN"),
        ({"X": np.ones(5), "factor": 0.5}, ValueError, "Expected 2D array"),
        ({"y": np.array(list("abcde")), "factor": 0.5}, ValueError, "could not convert|numeric"),
        ({"y": [1.0, np.inf, 0.0, 0.0, 0.0], "factor": 0.5}, ValueError, "infinity"),
        ({"y": np.ones(4), "factor": 0.5}, ValueError, "inconsistent numbers of samples"),
        ({"factor": 0.5, "sample_weight_mode": "bad"}, ValueError,
         r"^factor must be >= 1.0 for SMOTE augmentation, got 0.5$"),
        ({"factor": np.float32(0.25)}, ValueError, r"got np.float32\(0.25\)$"),
        ({"factor": "2"}, TypeError, "'<' not supported"),
        ({"sample_weight_mode": None, "sample_weight": np.ones(2)}, ValueError,
         r"^sample_weight_mode must be one of \{'passthrough','consume'\}$"),
        ({"sample_weight_mode": "generate", "factor": 1.0}, ValueError, "sample_weight_mode must be one of"),
        # Weights that do not match the rows fail in every mode and branch.
        ({"sample_weight": np.ones(7), "factor": 1.0, "shuffle": False}, ValueError,
         r"^sample_weight should have shape \(5,\), got \(7,\)$"),
        ({"sample_weight": np.ones((5, 1)), "sample_weight_mode": "consume"}, ValueError,
         r"^sample_weight should have shape \(5,\), got \(5, 1\)$"),
        ({"sample_weight": 1.0}, ValueError, r"got \(\)$"),
        # Then the generator, distance weights, the neighbour search and the consumed weights.
        ({"random_state": "seed", "distance_weights": [1.0]}, ValueError, "'seed' cannot be used to seed"),
        ({"distance_weights": [1.0], "algorithm": "nope"}, ValueError,
         r"^distance_weights must have shape \(3,\), got \(1,\)$"),
        ({"distance_weights": np.ones((3, 1))}, ValueError, r"got \(3, 1\)$"),
        ({"algorithm": "nope", "sample_weight": -np.ones(5), "sample_weight_mode": "consume"}, ValueError,
         "algorithm"),
        ({"k_neighbors": 2.5}, ValueError, "n_neighbors"),
        ({"sample_weight": [1, -1, 0, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^sample_weight must be non-negative$"),
        ({"sample_weight": np.zeros(5), "sample_weight_mode": "consume"}, ValueError,
         "^Sum of sample_weight must be positive$"),
        ({"sample_weight": [1, np.inf, 1, 1, 1], "sample_weight_mode": "consume"}, ValueError,
         "^Sum of sample_weight must be positive$"),
    ],
    ids=["NaN in X", "1-D X", "string y", "infinite y", "lengths", "factor before mode", "float32 factor",
         "string factor", "mode None", "mode generate", "long weights unshuffled", "weights shape", "scalar weights",
         "generator", "distance weights before search", "distance weights shape", "algorithm before weights",
         "float k_neighbors", "negative weights", "zero weights", "infinite weights"],
)
def test_errors_and_their_order(kwargs, error, message):
    X, y = data(5)
    kwargs = {"X": X, "y": y, "factor": 2.0, **kwargs}
    with pytest.raises(error, match=message):
        smote_augment(**kwargs)


@pytest.mark.parametrize("factor", [1e300, 2.0**63, 10**100, 1e15, float("inf"), float("nan")],
                         ids=["1e300", "2**63", "10**100", "1e15", "inf", "nan"])
@pytest.mark.parametrize("mode", ["passthrough", "consume"])
def test_huge_factors_fail_as_the_formulation(factor, mode, same_as_formulation):
    # The row count reaches NumPy as the int it is: its own size errors, never a conversion error.
    X, y = data(6)
    kwargs = {"factor": factor, "sample_weight": np.ones(6), "sample_weight_mode": mode}
    same_as_formulation(lambda: smote_augment(X, y, **kwargs), lambda: reference_smote_augment(X, y, **kwargs))


def test_early_returns_skip_later_checks():
    X, y = data(5)
    for factor in (1.0, 1.05):
        smote_augment(X, y, factor, random_state="seed", distance_weights=[1.0], algorithm="nope", shuffle=False,
                      sample_weight=np.zeros(5), sample_weight_mode="consume")


def test_neighbour_search_is_scikit_learns(neighbour_searches):
    X, y = data(6)
    smote_augment(X, y, 2.0, 2, algorithm="brute", n_jobs=1, distance_weights=[1, 2, 3])
    (kwargs,) = neighbour_searches
    assert list(kwargs) == ["n_neighbors", "algorithm", "n_jobs", "metric", "metric_params"]
    assert (kwargs["n_neighbors"], kwargs["algorithm"], kwargs["n_jobs"], kwargs["metric"]) == (3, "brute", 1,
                                                                                                "minkowski")
    np.testing.assert_array_equal(kwargs["metric_params"]["w"], [1, 2, 3])


def test_inputs_unchanged_and_no_references_kept():
    X, y = data(9)
    w = np.ones(9)
    copies = X.copy(), y.copy(), w.copy()
    counts = [sys.getrefcount(a) for a in (X, y, w)]
    for _ in range(50):
        smote_augment(X, y, 3.0, sample_weight=w, random_state=1)
        smote_augment(X, y, 1.0, shuffle=False, sample_weight=w)
    assert [sys.getrefcount(a) for a in (X, y, w)] == counts
    for a, b in zip((X, y, w), copies):
        np.testing.assert_array_equal(a, b)


def test_threads_give_sequential_results(same_in_threads):
    rng = np.random.default_rng(2)
    X, y, w = rng.normal(size=(2000, 6)), rng.normal(size=2000), rng.random(2000)
    same_in_threads([lambda: smote_augment(X, y, 20.0, random_state=5, sample_weight=w)] * 6)


def test_introspection():
    # the signature and the argument errors: test_functions.py
    assert smote_augment.__annotations__ == {}
    assert smote_augment.__kwdefaults__ == {"sample_weight": None, "sample_weight_mode": "passthrough"}
    assert smote_augment.__module__ == "dorv.augmentation._smote_augmentation"
    assert smote_augment.__qualname__ == "smote_augment" and smote_augment.__doc__ is None
    assert inspect.isfunction(smote_augment) and not hasattr(smote_augment, "__wrapped__")
    module = _smote_augmentation
    assert module.__doc__ is None and not hasattr(module, "__all__")
    assert [k for k in vars(module) if k in ("smote_augment", "SMOTEAugmentedRegressor",
                                             "SMOTEAugmentedClassifier")] == [
        "smote_augment", "SMOTEAugmentedRegressor", "SMOTEAugmentedClassifier"]
    for name in ("warnings", "np", "NearestNeighbors", "check_consistent_length", "Integral", "validate_params",
                 "_num_samples", "check_X_y", "UnwrapMetaEstimatorMixin"):
        assert hasattr(module, name)
