"""Each family's main calls, for comparing an interpreter that trusts nothing of NumPy's with an ordinary one.

`python untrusted_calls.py <rebinding> <file>` rebinds NumPy names as `REBINDINGS[rebinding]` says, then imports
dorv for the first time, runs every call while the rebinding holds and again once it is undone, and pickles both
outcomes to <file>."""
import pickle
import sys
import warnings
from pathlib import Path
from unittest import mock

import numpy as np
import sklearn.linear_model  # noqa: F401  (loaded before any rebinding, as an application would have it)
import sklearn.metrics  # noqa: F401
from sklearn.exceptions import ConvergenceWarning

sys.path.insert(0, str(Path(__file__).resolve().parent / "ensemble"))


# NumPy's own types, whatever the names are bound to later.
NDARRAY, GENERIC = np.ndarray, np.generic


class Array(np.ndarray):
    """A subclass that changes nothing."""


class Generator(np.random.RandomState):
    """A generator subclass that changes nothing."""


class Float64(np.float64):
    """A scalar subclass that changes nothing."""


class Generic(np.generic):
    """A scalar base subclass that changes nothing."""


def _log(name):
    real = getattr(np, name)

    def log(*args, **kwargs):
        return real(*args, **kwargs)
    return log


REBINDINGS = {
    "nothing": lambda: [],
    "ndarray": lambda: [mock.patch("numpy.ndarray", Array)],
    "RandomState": lambda: [mock.patch("numpy.random.RandomState", Generator)],
    "scalar types": lambda: [mock.patch("numpy.float64", Float64), mock.patch("numpy.generic", Generic)],
    "log ufuncs": lambda: [mock.patch("numpy.log1p", _log("log1p")), mock.patch("numpy.log10", _log("log10"))],
}


def _data():
    rng = np.random.RandomState(0)
    X = rng.uniform(-3, 3, size=(40, 3))
    y = np.sin(X[:, 0]) * 3 + X[:, 1] + rng.normal(scale=0.2, size=40)
    groups = np.repeat([0.0, 1.0, 2.0], [24, 10, 6])
    return dict(X=X, y=y, Y=np.c_[y, X[:, 0] ** 2], Xg=np.c_[groups, X[:, 1:]], labels=(y > 0).astype(int),
                sw=np.linspace(1.0, 2.0, 40), positive=np.exp(X[:, :2]), ratio=np.exp(X[:, :2] * 0.9 + 0.1))


def _calls():
    """name -> call; the calls import dorv when they are made."""
    from sklearn.linear_model import BayesianRidge, LogisticRegression, Ridge
    from sklearn.metrics import mean_squared_error

    from experts import LinearStd

    from dorv import augmentation as da
    from dorv import ensemble as de
    from dorv import metrics as dm
    from dorv import neural_network as dn
    from dorv import preprocessing as dp

    d = _data()
    X, y, Y, Xg, sw = d["X"], d["y"], d["Y"], d["Xg"], d["sw"]
    Xf, Xi = np.asfortranarray(X), (X * 10).astype(np.int32)
    calls = {
        "resample_augment": lambda: da.resample_augment(X, y, factor=2.5, random_state=0),
        "resample_augment consume": lambda: da.resample_augment(
            X, Y, factor=1.5, random_state=np.random.RandomState(1), sample_weight=sw, sample_weight_mode="consume"),
        "gaussian_augment": lambda: da.gaussian_augment(X, y, factor=3.0, random_state=0),
        "gaussian_augment stds": lambda: da.gaussian_augment(
            X, Y, factor=1.0, X_std=0.1, y_std=0.2, rel_std=True, random_state=np.random.RandomState(2),
            sample_weight=sw, sample_weight_mode="consume"),
        "category_balance_augment": lambda: da.category_balance_augment(
            Xg, y, columns=[0], random_state=0, sample_weight=sw),
        "category_balance_augment generate": lambda: da.category_balance_augment(
            Xg, Y, columns=[0], balance_strength=0.5, random_state=np.random.RandomState(3), sample_weight=sw,
            sample_weight_mode="generate"),
        "histogram_augment": lambda: da.histogram_augment(X, y, factor=2.0, random_state=0),
        "histogram_augment X": lambda: da.histogram_augment(
            X, Y, factor=1.5, target="X", n_bins=5, random_state=np.random.RandomState(4), sample_weight=sw),
        "smote_augment": lambda: da.smote_augment(X, y, factor=3.0, k_neighbors=3, random_state=0),
        "smote_augment weighted": lambda: da.smote_augment(
            X, Y, factor=2.0, k_neighbors=4, random_state=np.random.RandomState(5), distance_weights=[1.0, 0.5, 2.0],
            extrapolation=0.2, sample_weight=sw, sample_weight_mode="consume"),
        "smote_augment factor 1": lambda: da.smote_augment(X, y, factor=1.0, random_state=0, sample_weight=sw),
        "resample_augment Fortran": lambda: da.resample_augment(Xf, Y, factor=1.5, shuffle=False, random_state=0),
        "gaussian_augment Fortran": lambda: da.gaussian_augment(Xf, y, factor=2.0, shuffle=False, random_state=0),
        "gaussian_augment Fortran noise": lambda: da.gaussian_augment(
            Xf, Y, factor=2.0, X_std=0.3, shuffle=False, random_state=0),
        # One drawn row has no say in the stack's memory order: the input's Fortran order stays.
        "gaussian_augment Fortran one row": lambda: da.gaussian_augment(
            Xf, y, factor=1.025, shuffle=False, random_state=0),
        "gaussian_augment Fortran one noisy row": lambda: da.gaussian_augment(
            Xf, y, factor=1.025, X_std=0.3, shuffle=False, random_state=0),
        "histogram_augment Fortran one row": lambda: da.histogram_augment(
            Xf, y, factor=1.025, shuffle=False, random_state=0),
        "gaussian_augment ints": lambda: da.gaussian_augment(Xi, y, factor=2.5, X_std=0.3, random_state=0),
        "histogram_augment Fortran": lambda: da.histogram_augment(Xf, y, factor=2.0, shuffle=False, random_state=0),
        "histogram_augment ints": lambda: da.histogram_augment(Xi, Y, factor=0.5, random_state=0),
        "category_balance_augment Fortran": lambda: da.category_balance_augment(
            np.asfortranarray(Xg), y, columns=[0], shuffle=False, random_state=0),
        "smote_augment Fortran": lambda: da.smote_augment(Xf, y, factor=2.0, shuffle=False, random_state=0),
        "smote_augment ints": lambda: da.smote_augment(Xi, Y, factor=2.5, k_neighbors=3, random_state=0),
        "ResampleAugmentedRegressor": lambda: da.ResampleAugmentedRegressor(
            Ridge(), factor=2.0, random_state=0).fit(X, y).predict(X),
        "SMOTEAugmentedClassifier": lambda: da.SMOTEAugmentedClassifier(
            LogisticRegression(), factor=2.0, random_state=0).fit(X, d["labels"]).predict(X),
    }
    voting = de.VotingRegressor([("a", Ridge(alpha=0.1)), ("b", Ridge(alpha=10.0)), ("c", BayesianRidge())],
                                weights=[1.0, 2.0, 0.5])
    calls["VotingRegressor predict"] = lambda: voting.fit(X, y).predict(X, return_std=True)
    calls["VotingRegressor statistics"] = lambda: voting._compute_weighted_statistics(
        np.random.RandomState(6).normal(size=(25, 3, 2)), return_std=True)
    for routing in ("confidence", "distance"):
        for method in ("mixture", "inverse_variance", "simple"):
            for expert, target in ((BayesianRidge(), y), (LinearStd(), Y)):
                def mixture(routing=routing, method=method, expert=expert, target=target):
                    est = de.MixtureOfExpertsRegressor(
                        expert, n_estimators=4, n_clusters=3, routing=routing, aggregation_method=method,
                        random_state=0).fit(X, target)
                    return est.predict(X, return_std=True), est.set_params(n_active=3).predict(X[:7])
                calls[f"MixtureOfExpertsRegressor {routing} {method} {target.ndim}-d"] = mixture

            def scalar_eps(routing=routing, method=method):
                # NumPy's own float64 scalar, however numpy.float64 is bound now.
                eps = np.array(1e-6)[()]
                est = de.MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=4, n_clusters=3, routing=routing,
                                                   aggregation_method=method, epsilon=eps, random_state=0)
                return est.fit(X, y).predict(X, return_std=True)
            calls[f"MixtureOfExpertsRegressor {routing} {method} float64 epsilon"] = scalar_eps
    positive, ratio = d["positive"], d["ratio"]
    for name in sorted(n for n in dir(dm) if "log" in n and not n.startswith("_")):
        metric = getattr(dm, name)
        calls[name] = lambda metric=metric: metric(positive, ratio)
        calls[f"{name} weighted raw"] = lambda metric=metric: metric(
            positive, ratio, sample_weight=sw, multioutput="raw_values")
    calls["fraction_of_variance_unexplained"] = lambda: dm.fraction_of_variance_unexplained(Y, Y * 1.1 + 0.3)
    calls["fraction_of_variance_unexplained weighted"] = lambda: dm.fraction_of_variance_unexplained(
        Y, Y[::-1], sample_weight=sw, multioutput="raw_values")
    scorer = dm.make_categorical_balanced_scorer(mean_squared_error, greater_is_better=False, columns=[0])
    calls["balanced scorer"] = lambda: scorer(Ridge().fit(Xg, y), Xg, y)
    for mode in ("log10", "log", "log1p"):
        def scaler(mode=mode):
            est = dp.LogarithmScaler(mode=mode, eps=1e-3)
            out = est.fit_transform(positive)
            return out, est.inverse_transform(out), dp.LogarithmScaler(mode=mode, inverted=True).fit_transform(X)
        calls[f"LogarithmScaler {mode}"] = scaler

    def perceptrons():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            reg = dn.LinearScalingMLPRegressor(n_hidden_layers=2, hidden_layer_width=8, shrink_factor=0.5,
                                               max_iter=20, random_state=0).fit(X, y)
            clf = dn.LinearScalingMLPClassifier(n_hidden_layers=2, hidden_layer_width=8, max_iter=20,
                                                random_state=0).fit(X, d["labels"])
        return reg.predict(X), clf.predict_proba(X)
    calls["LinearScalingMLP"] = perceptrons
    return calls


def _outcome(call):
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = call()
    except Exception as e:
        return ("raised", type(e).__name__, str(e))
    return ("returned", _plain(result), sorted({(w.category.__name__, str(w.message)) for w in caught}))


def _plain(result):
    """The result as plain values, each array's type, dtype, shape and memory order beside its items."""
    if isinstance(result, tuple):
        return tuple(_plain(r) for r in result)
    if isinstance(result, GENERIC):
        return ("scalar", type(result).__name__, result.item())
    if isinstance(result, NDARRAY):
        return ("array", type(result).__name__, np.asarray(result).tolist(), str(result.dtype), result.shape,
                result.flags.c_contiguous, result.flags.f_contiguous)
    return ("object", type(result).__name__, result)


def _outcomes():
    return {name: _outcome(call) for name, call in _calls().items()}


if __name__ == "__main__":
    assert "dorv" not in sys.modules
    patches = REBINDINGS[sys.argv[1]]()
    for p in patches:
        p.start()
    active = _outcomes()
    for p in reversed(patches):
        p.stop()
    undone = _outcomes()
    with open(sys.argv[2], "wb") as f:
        pickle.dump({"active": active, "undone": undone}, f)
