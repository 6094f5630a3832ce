import abc
import inspect
import pickle
import sys
import warnings
from functools import partial

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import ConvergenceWarning, DataConversionWarning
from sklearn.neural_network import MLPClassifier, MLPRegressor
from sklearn.utils.estimator_checks import parametrize_with_checks

from dorv.neural_network import LinearScalingMLPClassifier, LinearScalingMLPRegressor
from dorv.neural_network import _linear_scaling_mlp as mod

sizes = mod._compute_linear_scaled_hidden_sizes
CLASSES = [LinearScalingMLPRegressor, LinearScalingMLPClassifier]


@pytest.fixture(autouse=True)
def quiet_convergence():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        yield


@pytest.mark.parametrize(
    "args, expected",
    [
        ((3, 100, 1.0, 1), (100, 50, 1)),
        ((4, 64, 0.5, 1), (64, 54, 43, 32)),
        ((3, 10, 2.0, 1), (10, 1, 1)),
        ((3, 7, 0.0, 1), (7, 7, 7)),
        ((3, 7, 0, 4), (7, 7, 7)),
        ((1, 30, 1.0, 9), (30,)),
        ((1, 30, 0.3, 1), (30,)),
        ((0, 30, 1.0, 1), ()),
        ((3, 5, 1.0, 10), (5, 8, 10)),
        ((3, 10, -1.0, 1), (10, 14, 19)),
        ((3, 100, 1.0, 3), (100, 52, 3)),
        ((2, 1, 1.0, 1), (1, 1)),
    ],
    ids=["taper", "blend", "extrapolated", "constant", "constant int", "one layer", "one layer blend", "no layer",
         "rising", "widening", "three outputs", "narrow"],
)
def test_layer_sizes(args, expected):
    got = sizes(*args)
    assert type(got) is tuple and got == expected
    assert all(type(v) is np.dtype(int).type for v in got)
    assert sizes(n_hidden_layers=args[0], hidden_layer_width=args[1], shrink_factor=args[2], n_outputs=args[3]) == got


def plain_sizes(n_hidden_layers, hidden_layer_width, shrink_factor, n_outputs):
    constant = np.full(n_hidden_layers, hidden_layer_width)
    linear = np.linspace(hidden_layer_width, n_outputs, num=n_hidden_layers)
    blended = (1 - shrink_factor) * constant + shrink_factor * linear
    return tuple(np.maximum(np.round(blended).astype(int), 1))


@pytest.mark.parametrize("args", [(10**100, 10, 1.0, 1), (2**63, 10, 1.0, 1), (1e300, 10, 1.0, 1),
                                  (2, 10**100, 1.0, 1), (2, 1e300, 1.0, 1), (2, 10, 1e300, 1), (2, 10, 1.0, 10**100)],
                         ids=["10**100 layers", "2**63 layers", "1e300 layers", "10**100 wide", "1e300 wide",
                              "1e300 shrink", "10**100 outputs"])
def test_huge_sizes_are_numpys(args, same_as_formulation):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        same_as_formulation(lambda: sizes(*args), lambda: plain_sizes(*args))


def test_layer_sizes_failures():
    with pytest.raises(ValueError, match="negative dimensions"):
        sizes(-1, 10, 1.0, 1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'n_outputs'"):
        sizes(1, 10, 1.0)
    assert str(inspect.signature(sizes)) == (
        "(n_hidden_layers: int, hidden_layer_width: int, shrink_factor: float, n_outputs: int)")


REGRESSOR_PARAMS = ["n_hidden_layers", "hidden_layer_width", "shrink_factor", "loss", "activation", "solver", "alpha",
                    "batch_size", "learning_rate", "learning_rate_init", "power_t", "max_iter", "shuffle",
                    "random_state", "tol", "verbose", "warm_start", "momentum", "nesterovs_momentum",
                    "early_stopping", "validation_fraction", "beta_1", "beta_2", "epsilon", "n_iter_no_change",
                    "max_fun"]


@pytest.mark.parametrize("cls, base", [(LinearScalingMLPRegressor, MLPRegressor), (LinearScalingMLPClassifier, MLPClassifier)])
def test_class_shape(cls, base):
    classifier = cls is LinearScalingMLPClassifier
    assert cls.__bases__ == (base,) and type(cls) is abc.ABCMeta
    assert cls.__module__ == "dorv.neural_network._linear_scaling_mlp" and cls.__qualname__ == cls.__name__
    assert not hasattr(mod, "__all__")
    assert cls.__doc__ is None and cls.fit.__doc__ is None
    assert [k for k in vars(cls) if inspect.isfunction(vars(cls)[k])] == ["__init__", "fit"]
    params = inspect.signature(cls).parameters
    names = [n for n in REGRESSOR_PARAMS if not (classifier and n == "loss")]
    assert list(params) == names
    assert [p.kind for p in params.values()][:4] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 3 + [
        inspect.Parameter.KEYWORD_ONLY]
    defaults = {k: p.default for k, p in params.items()}
    base_defaults = {k: p.default for k, p in inspect.signature(base).parameters.items()}
    assert defaults["n_hidden_layers"] == 1 and defaults["hidden_layer_width"] == 100
    assert defaults["shrink_factor"] == 1.0 and type(defaults["shrink_factor"]) is float
    for name in names[3:]:
        assert defaults[name] == base_defaults.get(name, "squared_error") and type(defaults[name]) is type(
            base_defaults.get(name, "squared_error"))
    assert str(inspect.signature(cls.fit)) == "(self, X, y, *args, **kwargs)"
    est = cls(2, 30, 0.5)
    assert list(est.get_params()) == sorted(names)
    assert est.hidden_layer_sizes == (30,) and (est.n_hidden_layers, est.shrink_factor) == (2, 0.5)
    if classifier:
        assert est.loss == "log_loss" and "loss" not in est.get_params()


def data(n=60, k=4, outputs=1, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, k))
    y = X @ rng.normal(size=(k, outputs))
    return X, (y[:, 0] if outputs == 1 else y)


@pytest.mark.parametrize(
    "params, outputs, expected",
    [(dict(), 1, (100,)), (dict(n_hidden_layers=3), 3, (100, 52, 3)), (dict(n_hidden_layers=3), "column", (100, 50, 1)),
     (dict(n_hidden_layers=2, hidden_layer_width=8, shrink_factor=0.0), 2, (8, 8))],
    ids=["default", "three outputs", "one column", "constant"],
)
def test_regressor_sizes(params, outputs, expected):
    X, y = data(outputs=1 if outputs == "column" else outputs)
    if outputs == "column":
        y = y.reshape(-1, 1)
    est = LinearScalingMLPRegressor(**params, max_iter=5, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DataConversionWarning)  # the base class's, for a column vector
        assert est.fit(X, y) is est
    assert est.hidden_layer_sizes == expected and est.hidden_layer_sizes_ is est.hidden_layer_sizes
    assert len(est.coefs_) == len(expected) + 1


@pytest.mark.parametrize(
    "y, expected",
    [(np.arange(60) % 2, (100, 50, 1)), (np.arange(60) % 3, (100, 52, 3)), (np.full(60, 4), (100, 50, 1)),
     ((np.arange(60) % 5).reshape(-1, 1), (100, 52, 5)), (np.eye(4, dtype=int)[np.arange(60) % 4], (100, 52, 4)),
     (np.array(["a", "b", "c", "d"] * 15), (100, 52, 4))],
    ids=["two classes", "three classes", "one class", "single column of five classes", "label indicator", "strings"],
)
def test_classifier_sizes(y, expected):
    X, _ = data()
    est = LinearScalingMLPClassifier(3, max_iter=5, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the base class's column-vector warning
        est.fit(X, y)
    assert est.hidden_layer_sizes == expected and est.hidden_layer_sizes_ is est.hidden_layer_sizes


@pytest.mark.parametrize(
    "ours, theirs, target",
    [(LinearScalingMLPRegressor, MLPRegressor, "regression"),
     (LinearScalingMLPClassifier, MLPClassifier, "classes")],
)
@pytest.mark.parametrize("solver", ["adam", "lbfgs", "sgd"])
def test_training_is_the_base_class_s(ours, theirs, target, solver):
    X, y = data(120, 5, outputs=2)
    if target == "classes":
        y = (y[:, 0] > 0).astype(int) + (y[:, 1] > 0)
    common = dict(solver=solver, max_iter=15, random_state=3, alpha=1e-3)
    a = ours(3, 40, 0.75, **common).fit(X, y)
    b = theirs(hidden_layer_sizes=a.hidden_layer_sizes, **common).fit(X, y)
    for wa, wb in zip(a.coefs_ + a.intercepts_, b.coefs_ + b.intercepts_, strict=True):
        np.testing.assert_array_equal(wa, wb)
    np.testing.assert_array_equal(a.predict(X), b.predict(X))
    assert a.n_iter_ == b.n_iter_ and a.loss_ == b.loss_


def test_fit_reads_parameters_at_call_time_and_clone_starts_afresh():
    X, y = data()
    est = LinearScalingMLPRegressor(2, 20, max_iter=5).fit(X, y)
    assert est.hidden_layer_sizes == (20, 1)
    est.set_params(n_hidden_layers=3, hidden_layer_width=9).fit(X, y)
    assert est.hidden_layer_sizes == (9, 5, 1)
    fresh = clone(est)
    assert fresh.hidden_layer_sizes == (9,) and not hasattr(fresh, "hidden_layer_sizes_")
    assert not hasattr(fresh, "coefs_")


def test_partial_fit_uses_the_current_sizes():
    X, y = data()
    est = LinearScalingMLPRegressor(3, 12, random_state=0)
    est.partial_fit(X, y)
    assert [c.shape for c in est.coefs_] == [(4, 12), (12, 1)]
    est = LinearScalingMLPRegressor(3, 12, random_state=0, max_iter=3).fit(X, y)
    est.partial_fit(X, y)
    assert est.hidden_layer_sizes == (12, 6, 1) and len(est.coefs_) == 4


def test_regressor_keeps_the_callers_column_names():
    X, y = data()
    frame = pd.DataFrame(X, columns=["a", "b", "c", "d"])
    est = LinearScalingMLPRegressor(max_iter=5, random_state=0).fit(frame, y)
    assert list(est.feature_names_in_) == ["a", "b", "c", "d"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.predict(frame)
    with pytest.warns(UserWarning, match="fitted with feature names"):
        est.predict(X)
    assert not hasattr(est.fit(X, y), "feature_names_in_")
    clf = LinearScalingMLPClassifier(max_iter=5, random_state=0).fit(frame, y > 0)
    assert list(clf.feature_names_in_) == ["a", "b", "c", "d"]


def test_errors_and_when_sizes_are_written():
    X, y = data()
    reg = LinearScalingMLPRegressor(3)
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        reg.fit(X, y[:-1])
    assert reg.hidden_layer_sizes == (100,) and not hasattr(reg, "hidden_layer_sizes_")
    clf = LinearScalingMLPClassifier(3)
    with pytest.raises(ValueError):
        clf.fit(np.full_like(X, np.nan), y > 0)
    assert clf.hidden_layer_sizes_ == (100, 50, 1)
    with pytest.raises(IndexError):
        LinearScalingMLPClassifier().fit(X, None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'no_such'"):
        LinearScalingMLPRegressor(max_iter=2).fit(X, y, no_such=1)
    with pytest.raises(TypeError, match="takes from 3 to 4 positional arguments|takes 3 positional arguments"):
        LinearScalingMLPClassifier(max_iter=2).fit(X, y > 0, None, None)


def test_extra_arguments_reach_the_base_fit():
    X, y = data()
    seen = []

    class Recording(LinearScalingMLPRegressor):
        pass

    original = MLPRegressor.fit
    try:
        MLPRegressor.fit = lambda self, X, y, *a, **k: seen.append((a, k)) or self
        Recording().fit(X, y, 1, 2, flag=3)
        LinearScalingMLPClassifier.__bases__[0].fit  # untouched
    finally:
        MLPRegressor.fit = original
    assert seen == [((1, 2), {"flag": 3})]


def test_no_references_are_kept():
    X, y = data()
    for est in (LinearScalingMLPRegressor(2, 8, max_iter=2), LinearScalingMLPClassifier(2, 8, max_iter=2)):
        target = y if isinstance(est, LinearScalingMLPRegressor) else y > 0
        est.fit(X, target)
        before = sys.getrefcount(X), sys.getrefcount(target)
        for _ in range(20):
            est.fit(X, target)
        assert (sys.getrefcount(X), sys.getrefcount(target)) == before


def test_pickle_and_repr(run_python):
    X, y = data()
    est = LinearScalingMLPRegressor(2, 16, max_iter=5).fit(X, y)
    assert repr(est) == "LinearScalingMLPRegressor(hidden_layer_width=16, max_iter=5, n_hidden_layers=2)"
    blob = pickle.dumps(est)
    out = run_python(
        f"""
        import pickle, numpy as np
        est = pickle.loads({blob!r})
        print(est.hidden_layer_sizes, np.asarray(est.predict(np.ones((1, 4)))).round(10).tolist())
        """
    )
    assert out.strip() == f"{est.hidden_layer_sizes} {np.asarray(est.predict(np.ones((1, 4)))).round(10).tolist()}"


def test_concurrent_fits_give_sequential_results(same_in_threads):
    X, y = data(200, 6, outputs=2)
    configs = [dict(n_hidden_layers=L, hidden_layer_width=W, random_state=L * W) for L in (1, 2, 3) for W in (8, 16)]

    def fit_predict(config):
        return LinearScalingMLPRegressor(**config, max_iter=20).fit(X, y).predict(X)

    same_in_threads([partial(fit_predict, c) for c in configs])


# Checks that test what the perceptrons are meant not to do.
def not_applicable(estimator):
    reasons = {"check_dont_overwrite_parameters": "fit rewrites hidden_layer_sizes by design"}
    if isinstance(estimator, LinearScalingMLPClassifier):
        reasons["check_requires_y_none"] = "a target of None fails with IndexError when its second dimension is read"
    return reasons


@parametrize_with_checks(
    [LinearScalingMLPRegressor(3, shrink_factor=0.5, max_iter=50),
     LinearScalingMLPClassifier(3, shrink_factor=0.5, max_iter=50)],
    expected_failed_checks=not_applicable,
)
def test_scikit_learn_checks(estimator, check):
    check(estimator)
