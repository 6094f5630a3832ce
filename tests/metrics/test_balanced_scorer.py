import copy
import inspect
import pickle
import sys
from functools import partial

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Ridge
from sklearn.metrics import mean_squared_error, r2_score
from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
from sklearn.tree import DecisionTreeClassifier

from reference.balanced_scorer import _compute_balancing_weights as python_weights

import dorv.metrics as dm
from dorv.augmentation import _category_balance_augmentation as cb
from dorv.metrics import _balanced_scorer as bs

weights = bs._compute_balancing_weights
make = bs.make_categorical_balanced_scorer
NAN = cb._NAN_GROUP


def keys_of(labels):
    keys = np.empty(len(labels), dtype=object)
    for i, label in enumerate(labels):
        keys[i] = (label,)
    return keys


SIZES_6_3_1 = keys_of([0] * 6 + [1] * 3 + [2])


class Recording:
    """A fitted estimator that records which of its methods answered."""

    def __init__(self, *names):
        self.calls = []
        for name in names:
            setattr(self, name, self._method(name))

    def _method(self, name):
        def method(X):
            self.calls.append(name)
            return np.full(len(X), float(len(self.calls)))
        return method


class Recorded(dict):
    """What the metric received; the sign leaves it as it is."""

    def __rmul__(self, sign):
        return self


def recorded_score(y_true, y_pred, **kw):
    return Recorded(y_true=y_true, y_pred=y_pred, **kw)


# --- module -------------------------------------------------------------------


def test_module_namespace_and_signatures():
    import __future__

    from sklearn.utils.validation import check_is_fitted

    assert [n for n in vars(bs) if not n.startswith("__")] == [
        "annotations", "np", "check_is_fitted", "_resolve_columns_and_groups", "_compute_balancing_weights",
        "make_categorical_balanced_scorer"]
    assert bs.annotations is __future__.annotations and bs.np is np and bs.check_is_fitted is check_is_fitted
    assert bs._resolve_columns_and_groups is cb._resolve_columns_and_groups
    assert not hasattr(bs, "__all__") and bs.__doc__ is None
    assert str(inspect.signature(weights)) == "(keys, balance_strength: 'float', normalize: 'str' = 'sum_to_n')"
    assert str(inspect.signature(make)) == (
        "(score_func, *, response_method='predict', greater_is_better=True, columns=None, "
        "balance_strength: 'float' = 1.0, normalize_weights: 'str' = 'sum_to_n', **kwargs)")
    assert make.__annotations__ == {"balance_strength": "float", "normalize_weights": "str"}
    for fn in (weights, make):
        assert (fn.__module__, fn.__qualname__, fn.__doc__) == (bs.__name__, fn.__name__, None)


def test_scorer_and_get_response_are_local_functions():
    scorer = make(r2_score, columns=0)
    assert (scorer.__name__, scorer.__qualname__, scorer.__module__, scorer.__doc__) == (
        "scorer", "make_categorical_balanced_scorer.<locals>.scorer", bs.__name__, None)
    assert str(inspect.signature(scorer)) == "(estimator, X, y_true, **score_kwargs)"
    captured = scorer.__reduce__()[1][2]
    get_response = next(c for c in captured if getattr(c, "__name__", None) == "_get_response")
    assert get_response.__qualname__ == "make_categorical_balanced_scorer.<locals>._get_response"
    assert str(inspect.signature(get_response)) == "(estimator, X)"
    assert make(r2_score, columns=0) is not scorer


# --- weights ------------------------------------------------------------------


@pytest.mark.parametrize(
    "keys, strength, normalize, expected",
    [
        (SIZES_6_3_1, 1.0, None, [1.0] * 6 + [2.0] * 3 + [6.0]),
        (SIZES_6_3_1, 0.5, None, [1.0] * 9 + [3.0]),
        (SIZES_6_3_1, 2.0, "none", [1.0] * 6 + [4.0] * 3 + [12.0]),
        (SIZES_6_3_1, 1.0, "sum_to_n", np.array([1.0] * 6 + [2.0] * 3 + [6.0]) * (10 / 18.0)),
        (SIZES_6_3_1, 0.5, "sum_to_n", np.array([1.0] * 9 + [3.0]) * (10 / 12.0)),
        (SIZES_6_3_1, 2.0, "sum_to_n", np.array([1.0] * 6 + [4.0] * 3 + [12.0]) * (10 / 30.0)),
        (keys_of([2, 0, 1, 0, 0, 1, 0, 0, 1, 0]), 1.0, None, [6.0] + [1.0, 2.0, 1.0, 1.0, 2.0, 1.0, 1.0, 2.0, 1.0]),
        (keys_of(["a"] * 4), 1.0, "sum_to_n", [1.0] * 4),
        (keys_of([1, 2, 1, 2]), 1.0, None, [1.0] * 4),
        (keys_of([1, 2, 1, 2, 3]), 1.0, None, [1.0] * 4 + [2.0]),
        (SIZES_6_3_1, 0.0, "sum_to_n", [1.0] * 10),
        (SIZES_6_3_1, -3.0, None, [1.0] * 10),
        (keys_of([0] * 100 + [1] * 4), 0.07, None, [1.0] * 100 + [2.0] * 4),
        (SIZES_6_3_1, "0.5", None, [1.0] * 9 + [3.0]),
        (keys_of([()] * 3), 1.0, "sum_to_n", [1.0] * 3),
        ([(1,), (1.0,), (True,), ("1",)], 1.0, None, [1.0] * 3 + [3.0]),
        (np.empty(0, dtype=object), 1.0, "sum_to_n", []),
    ],
    ids=["strength-1", "strength-0.5", "strength-2", "strength-1-sum", "strength-0.5-sum", "strength-2-sum",
         "first-seen-order", "one-group", "equal-sizes", "shared-largest", "strength-0", "negative-strength",
         "ceil-without-tolerance", "strength-as-string", "empty-tuples", "equal-numbers-one-group", "no-rows"],
)
def test_weights(keys, strength, normalize, expected):
    w = weights(keys, strength, normalize)
    assert type(w) is np.ndarray and w.dtype == np.float64 and w.shape == (len(keys),)
    assert np.array_equal(w, np.asarray(expected, dtype=float))
    assert np.array_equal(w, python_weights(keys, strength, normalize))


def test_weights_of_the_keys_of_nan_cells():
    X = np.array([[1.0], [np.nan], [1.0], [np.nan], [1.0], [2.0], [np.nan], [1.0]])
    keys = cb._resolve_columns_and_groups(X, 0)[2]
    assert weights(keys, 1.0, None).tolist() == [1.0, 4 / 3, 1.0, 4 / 3, 1.0, 4.0, 4 / 3, 1.0]


@pytest.mark.parametrize("seed", range(4))
def test_weights_equal_the_python_steps(seed):
    rng = np.random.default_rng(seed)
    n = 5_000
    X = rng.integers(0, 30, size=(n, 2)).astype(float)
    X[rng.random(n) < 0.1, 0] = np.nan
    X[:, 1] = np.floor(rng.pareto(1.0, size=n))  # very unequal groups
    for columns in (0, 1, [0, 1]):
        keys = cb._resolve_columns_and_groups(X, columns)[2]
        fresh = [tuple(k) for k in keys]  # one tuple object per row
        for strength, normalize in [(1.0, "sum_to_n"), (0.3, "sum_to_n"), (1.7, None)]:
            expected = python_weights(keys, strength, normalize)
            assert np.array_equal(weights(keys, strength, normalize), expected)
            assert np.array_equal(weights(fresh, strength, normalize), expected)


def test_many_groups_and_key_objects():
    keys = [(i % 3000,) for i in range(20_000)] + [(5,)] * 500
    assert np.array_equal(weights(keys, 1.0), python_weights(keys, 1.0))


class Keys:
    """A length that disagrees with the iteration."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __iter__(self):
        return iter(self.items)


@pytest.mark.parametrize(
    "items, length",
    [([(0,), (0,), (0,), (1,)], 2), ([(0,), (0,), (1,), (0,)], 2), ([(0,), (1,)], 5), ([], 3)],
    ids=["raised-row-past-length", "largest-row-past-length", "fewer-keys", "no-keys"],
)
def test_length_and_iteration_disagree(items, length):
    try:
        expected = python_weights(Keys(items, length), 1.0, None)
    except IndexError as e:
        with pytest.raises(IndexError, match=f"^{e}$"):
            weights(Keys(items, length), 1.0, None)
    else:
        assert np.array_equal(weights(Keys(items, length), 1.0, None), expected)


@pytest.mark.parametrize(
    "keys, strength, normalize, exc, match",
    [
        (SIZES_6_3_1, None, None, TypeError, "float"),
        (SIZES_6_3_1, "strong", None, ValueError, "could not convert"),
        (SIZES_6_3_1, float("nan"), None, ValueError, "NaN"),
        (SIZES_6_3_1, float("inf"), None, OverflowError, "infinity"),
        (keys_of([[1], [2]]), 1.0, None, TypeError, "unhashable"),
        (5, 1.0, None, TypeError, "len"),
        (SIZES_6_3_1, 1.0, np.array(["sum_to_n", "x"]), ValueError, "truth value"),
    ],
    ids=["strength-None", "strength-text", "strength-nan", "strength-inf", "unhashable", "no-length",
         "ambiguous-normalize"],
)
def test_weight_failures(keys, strength, normalize, exc, match):
    with pytest.raises(exc, match=match):
        weights(keys, strength, normalize)


def test_no_keys_skip_the_strength():
    assert weights([], "not a number").shape == (0,)


def test_weights_look_numpy_up_at_call_time(monkeypatch):
    class Ones(np.ndarray):
        pass

    class FakeNumpy:
        def __getattr__(self, name):
            return getattr(np, name)

        @staticmethod
        def ones(n, dtype):
            return np.ones(n, dtype).view(Ones)

    monkeypatch.setattr(bs, "np", FakeNumpy())
    w = weights(SIZES_6_3_1, 1.0)
    assert type(w) is Ones
    assert np.array_equal(w, python_weights(SIZES_6_3_1, 1.0))


def test_grouping_serves_signals(signal_interrupts):
    keys = [(i % 1000,) for i in range(3_000_000)]

    def call():
        weights(keys, 1.0)

    where = signal_interrupts(call, after=0.02)
    # raised inside the loop, not once the call had returned
    assert where[0] is not call.__code__


# --- the factory and the scorer -------------------------------------------------


@pytest.mark.parametrize("kwargs", [{}, {"columns": None}])
def test_columns_are_required(kwargs):
    with pytest.raises(ValueError, match="^columns must be specified to make_categorical_balanced_scorer$"):
        make(r2_score, **kwargs)


X5 = np.array([[0.0, 1.0], [0.0, 2.0], [0.0, 3.0], [1.0, 4.0], [np.nan, 5.0]])
Y5 = np.arange(5.0)


@pytest.mark.parametrize(
    "response_method, has, answered",
    [
        ("predict", ["predict", "decision_function"], ["predict"]),
        (None, ["predict", "decision_function"], ["predict"]),
        ("decision_function", ["predict", "decision_function"], ["decision_function"]),
        ("predict_proba", ["predict"], ["predict"]),
        (["predict_proba", "decision_function"], ["predict", "decision_function"], ["decision_function"]),
        (("decision_function", "predict_proba"), ["predict", "decision_function", "predict_proba"],
         ["decision_function"]),
        ([], ["predict", "decision_function"], ["predict"]),
        (["transform", "score_samples"], ["predict"], ["predict"]),
    ],
    ids=["predict", "None", "other-name", "missing-name", "second-of-list", "first-of-tuple", "empty-list",
         "none-of-list"],
)
def test_response_method(response_method, has, answered):
    est = Recording(*has)
    out = make(recorded_score, response_method=response_method, columns=0)(est, X5, Y5)
    assert est.calls == answered
    assert np.array_equal(out["y_pred"], np.ones(5))


def test_list_stops_at_the_first_name_the_estimator_has():
    class Watched(Recording):
        looked_up = []

        def __getattribute__(self, name):
            if not name.startswith("_") and name != "calls":
                type(self).looked_up.append(name)
            return super().__getattribute__(name)

    est = Watched("predict", "decision_function")
    make(recorded_score, response_method=["decision_function", "nonexistent"], columns=0)(est, X5, Y5)
    assert "nonexistent" not in Watched.looked_up and est.calls == ["decision_function"]


@pytest.mark.parametrize(
    "response_method, est, exc, match",
    [
        (7, Recording("predict"), TypeError, "attribute name must be string"),
        (["decision_function", 7], Recording("predict"), TypeError, "attribute name must be string"),
        ("decision_function", Recording(), AttributeError, "predict"),
        (["predict_proba"], Recording(), AttributeError, "predict"),
    ],
    ids=["int-name", "int-in-list", "no-predict", "no-predict-list"],
)
def test_response_method_failures(response_method, est, exc, match):
    scorer = make(recorded_score, response_method=response_method, columns=0)
    with pytest.raises(exc, match=match):
        scorer(est, X5, Y5)


def test_scorer_hands_balanced_weights_and_keywords_to_the_metric():
    est = Recording("predict")
    scorer = make(recorded_score, columns=0, balance_strength=1.0, normalize_weights=None, alpha=1, beta=2)
    out = scorer(est, X5, Y5, gamma=3)
    assert list(out) == ["y_true", "y_pred", "sample_weight", "alpha", "beta", "gamma"]
    assert out["y_true"] is Y5 and (out["alpha"], out["beta"], out["gamma"]) == (1, 2, 3)
    assert out["sample_weight"].tolist() == [1.0, 1.0, 1.0, 3.0, 3.0]


@pytest.mark.parametrize(
    "user_sw, expected",
    [
        (None, [1.0, 1.0, 1.0, 3.0, 3.0]),
        ([1, 2, 0, 0.5, -1], [1.0, 2.0, 0.0, 1.5, -3.0]),
        (np.array([np.nan, 1, 1, 1, np.inf]), [np.nan, 1.0, 1.0, 3.0, np.inf]),
    ],
    ids=["None-is-absent", "list", "not-checked"],
)
def test_caller_weights_multiply_the_balancing_weights(user_sw, expected):
    scorer = make(recorded_score, columns=0, normalize_weights="raw")
    kwargs = {"sample_weight": user_sw}
    out = scorer(Recording("predict"), X5, Y5, **kwargs)
    assert np.array_equal(out["sample_weight"], expected, equal_nan=True)
    assert out["sample_weight"].dtype == np.float64 and kwargs == {"sample_weight": user_sw}


def test_caller_weights_of_another_shape():
    scorer = make(recorded_score, columns=0)
    with pytest.raises(ValueError, match=r"^user sample_weight shape \(5, 1\) does not match \(n_samples,\) \(5,\)$"):
        scorer(Recording("predict"), X5, Y5, sample_weight=np.ones((5, 1)))
    with pytest.raises(ValueError, match=r"shape \(4,\) does not match \(n_samples,\) \(5,\)"):
        scorer(Recording("predict"), X5, Y5, sample_weight=[1, 2, 3, 4])
    with pytest.raises(ValueError, match="could not convert"):
        scorer(Recording("predict"), X5, Y5, sample_weight=["a"] * 5)


def python_duplicate_message(fn, **first):
    try:
        fn(1, 2, sample_weight=None, **first, **{"sample_weight": 3})
    except TypeError as e:
        return str(e)


def test_keywords_given_twice():
    msg = python_duplicate_message(recorded_score)
    assert msg == f"{__name__}.recorded_score() got multiple values for keyword argument 'sample_weight'"
    with pytest.raises(TypeError) as info:
        make(recorded_score, columns=0, sample_weight=1)(Recording("predict"), X5, Y5)
    assert str(info.value) == msg
    with pytest.raises(TypeError, match=r"^sklearn\.metrics\._regression\.r2_score\(\) got multiple values for "
                                        r"keyword argument 'multioutput'$"):
        make(r2_score, columns=0, multioutput="raw_values")(Recording("predict"), X5, Y5, multioutput="x")


def test_greater_is_better_fixes_the_sign():
    def quarter(y_true, y_pred, sample_weight):
        return 0.25

    def pair(y_true, y_pred, sample_weight):
        return np.array([0.5, -1.0])

    assert make(quarter, columns=0)(Recording("predict"), X5, Y5) == 0.25
    assert make(quarter, columns=0, greater_is_better=False)(Recording("predict"), X5, Y5) == -0.25
    assert make(quarter, columns=0, greater_is_better=0)(Recording("predict"), X5, Y5) == -0.25
    assert make(pair, columns=0, greater_is_better=[])(Recording("predict"), X5, Y5).tolist() == [-0.5, 1.0]
    with pytest.raises(TypeError):
        make(lambda *a, **k: object(), columns=0)(Recording("predict"), X5, Y5)


def test_frames_by_name_and_arrays_by_position():
    rng = np.random.default_rng(1)
    band = rng.choice(["young", "adult", "senior"], size=60, p=[0.2, 0.7, 0.1])
    frame = pd.DataFrame({"x": rng.normal(size=60), "band": band})
    y = frame["x"] * 2 + rng.normal(size=60)
    est = DummyRegressor().fit(frame, y)
    keys = cb._resolve_columns_and_groups(frame, "band")[2]
    expected = r2_score(y, est.predict(frame), sample_weight=python_weights(keys, 1.0))
    assert make(r2_score, columns="band")(est, frame, y) == expected
    assert make(r2_score, columns=[1])(est, frame, y) == expected
    assert make(r2_score, columns=1)(est, frame.to_numpy(), y) == expected
    assert make(dm.fraction_of_variance_unexplained, columns="band", greater_is_better=False)(est, frame, y) == (
        -dm.fraction_of_variance_unexplained(y, est.predict(frame), sample_weight=python_weights(keys, 1.0)))


def test_bad_columns_fail_after_the_prediction():
    est = Recording("predict")
    with pytest.raises(IndexError, match="^columns index out of bounds$"):
        make(recorded_score, columns=2)(est, X5, Y5)
    assert est.calls == ["predict"]
    with pytest.raises(KeyError):
        make(recorded_score, columns="missing")(DummyRegressor().fit(X5, Y5), pd.DataFrame(X5, columns=["a", "b"]),
                                                Y5)


def test_no_rows_give_empty_weights():
    out = make(recorded_score, columns=0)(Recording("predict"), np.empty((0, 2)), np.empty(0))
    assert out["sample_weight"].dtype == np.float64 and out["sample_weight"].shape == (0,)


def test_fitted_check_is_advisory(monkeypatch):
    class Unfitted:
        def predict(self, X):
            raise RuntimeError("own predict error")

    with pytest.raises(RuntimeError, match="own predict error"):
        make(r2_score, columns=0)(Unfitted(), X5, Y5)
    with pytest.raises(NotFittedError):
        make(r2_score, columns=0)(Ridge(), X5, Y5)

    def interrupting(estimator):
        raise KeyboardInterrupt

    monkeypatch.setattr(bs, "check_is_fitted", interrupting)
    with pytest.raises(KeyboardInterrupt):
        make(r2_score, columns=0)(Recording("predict"), X5, Y5)


def test_scorer_looks_module_names_up_at_call_time(monkeypatch):
    scorer = make(recorded_score, columns=0)
    monkeypatch.setattr(bs, "_compute_balancing_weights", lambda keys, b, normalize: ("w", len(keys), b, normalize))
    assert scorer(Recording("predict"), X5, Y5)["sample_weight"] == ("w", 5, 1.0, "sum_to_n")
    monkeypatch.setattr(bs, "_resolve_columns_and_groups", lambda X, columns: (None, None))
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 3, got 2\)"):
        scorer(Recording("predict"), X5, Y5)


def test_classifier_with_predict_proba():
    rng = np.random.default_rng(0)
    X = np.c_[rng.integers(0, 3, size=80), rng.normal(size=80)]
    y = (X[:, 1] > 0).astype(int)
    clf = DecisionTreeClassifier(max_depth=2, random_state=0).fit(X, y)

    def positive_rate_error(y_true, proba, sample_weight):
        return float(np.average((proba[:, 1] - y_true) ** 2, weights=sample_weight))

    keys = cb._resolve_columns_and_groups(X, 0)[2]
    scorer = make(positive_rate_error, response_method=["predict_proba"], columns=0, greater_is_better=False)
    assert scorer(clf, X, y) == -positive_rate_error(y, clf.predict_proba(X), python_weights(keys, 1.0))


# --- pickling, model selection, threads -----------------------------------------


def example_scorer():
    return make(dm.mean_squared_log_error, columns="band", balance_strength=0.8, greater_is_better=False,
                response_method=["predict"], nan_policy="raise")


def example_data():
    rng = np.random.default_rng(3)
    n = 240
    frame = pd.DataFrame({"band": rng.choice([0.0, 1.0, 2.0, np.nan], size=n, p=[0.6, 0.25, 0.1, 0.05]),
                          "x": rng.normal(size=n)})
    y = np.exp(1 + 0.5 * frame["x"] + rng.normal(scale=0.1, size=n))
    return frame, y


class ImputingRidge(Ridge):
    def fit(self, X, y, sample_weight=None):
        return super().fit(np.nan_to_num(np.asarray(X, dtype=float), nan=-1.0), y, sample_weight)

    def predict(self, X):
        return np.maximum(super().predict(np.nan_to_num(np.asarray(X, dtype=float), nan=-1.0)), 0.0)


def test_pickle_round_trip():
    scorer = example_scorer()
    X, y = example_data()
    est = ImputingRidge().fit(X, y)
    for copied in (pickle.loads(pickle.dumps(scorer)), copy.deepcopy(scorer)):
        assert copied.__qualname__ == scorer.__qualname__ and copied is not scorer
        assert copied(est, X, y) == scorer(est, X, y)


def test_unpickles_in_a_fresh_process(run_python):
    scorer = example_scorer()
    X, y = example_data()
    est = DummyRegressor(strategy="median").fit(X, y)
    payload = pickle.dumps((scorer, est, X, y))
    out = run_python(
        f"""
        import pickle, sys
        scorer, est, X, y = pickle.loads({payload!r})
        assert "dorv.metrics._balanced_scorer" in sys.modules
        print(scorer.__qualname__, repr(scorer(est, X, y)))
        """
    )
    assert out.split() == ["make_categorical_balanced_scorer.<locals>.scorer", repr(scorer(est, X, y))]


def test_cross_val_score_and_grid_search_in_process_workers():
    scorer = example_scorer()
    X, y = example_data()
    cv = KFold(4, shuffle=True, random_state=0)
    serial = cross_val_score(ImputingRidge(), X, y, cv=cv, scoring=scorer)
    parallel = cross_val_score(ImputingRidge(), X, y, cv=cv, scoring=scorer, n_jobs=2)
    assert np.array_equal(serial, parallel) and np.all(serial < 0)
    grid = {"alpha": [0.01, 1.0, 100.0]}
    one = GridSearchCV(ImputingRidge(), grid, scoring=scorer, cv=cv).fit(X, y)
    two = GridSearchCV(ImputingRidge(), grid, scoring=scorer, cv=cv, n_jobs=2).fit(X, y)
    assert two.best_params_ == one.best_params_
    assert np.array_equal(two.cv_results_["mean_test_score"], one.cv_results_["mean_test_score"])


def test_threads_equal_sequential_calls(same_in_threads):
    rng = np.random.default_rng(5)
    inputs = []
    for i in range(6):
        X = np.c_[rng.integers(0, 5 + i, size=30_000).astype(float), rng.normal(size=30_000)]
        X[rng.random(30_000) < 0.05, 0] = np.nan
        inputs.append((X, X[:, 1] + rng.normal(size=30_000)))
    est = DummyRegressor().fit(inputs[0][0], inputs[0][1])
    scorer = make(mean_squared_error, columns=0, balance_strength=0.5)
    same_in_threads([partial(scorer, est, X, y) for X, y in inputs], repeat=3)


def test_long_grouping_serves_other_threads(serves_other_threads):
    keys = [(i % 50,) for i in range(2_000_000)]
    _, stamps = serves_other_threads(lambda: weights(keys, 1.0))
    assert stamps


def test_calls_keep_no_references():
    X, y = example_data()
    est = ImputingRidge().fit(X, y)
    scorer = example_scorer()
    keys = cb._resolve_columns_and_groups(X, "band")[2]
    sw = np.ones(len(y))
    scorer(est, X, y, sample_weight=sw)
    watched = [X, y, est, sw, keys, scorer, dm.mean_squared_log_error] + list(keys[:5])
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(50):
        scorer(est, X, y, sample_weight=sw)
        weights(keys, 0.5)
        weights(list(keys), 1.0, None)
        with pytest.raises(TypeError):
            weights(keys, None)
    assert [sys.getrefcount(o) for o in watched] == before
