"""A generator that is not NumPy's own RandomState gets the plain formulation's steps: for every odd draw, the
same values and layout (or error class and message), warnings, generator state and inputs afterwards."""
from unittest import mock

import numpy as np
import pandas as pd
import pytest

from odd_generators import OddRandomState, assert_same_outcome, assert_same_runs, odd_draws, run_odd
from reference import category_balance as reference_category_balance
from reference import gaussian as reference_gaussian
from reference import histogram as reference_histogram
from reference import resample as reference_resample
from reference import smote as reference_smote

from dorv.augmentation import (category_balance_augment, gaussian_augment, histogram_augment, resample_augment,
                               smote_augment)

N = 12
SEED = 5


def inputs():
    """Fresh inputs of every row: the caller's arrays, which a draw may change."""
    base = np.random.RandomState(0)
    X = base.rand(N, 3)
    return dict(
        X=X,
        X_int=np.arange(N * 3, dtype=np.int64).reshape(N, 3),
        X_groups=np.column_stack([np.repeat([0.0, 1.0, 2.0], [6, 4, 2]), X[:, 1]]),
        y=np.arange(N, dtype=float),
        y2=np.column_stack([np.arange(N, dtype=float), base.rand(N)]),
        sw=np.linspace(1.0, 2.0, N),
        sw_list=np.linspace(1.0, 2.0, N).tolist(),
    )


# (id, dorv function, formulation, {argument: input name or value})
ROWS = [
    ("gaussian grow, noise, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X", y="y", factor=2.5, X_std=0.1, sample_weight="sw")),
    ("gaussian grow, listed weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X", y="y", factor=2.5, sample_weight="sw_list")),
    ("gaussian grow, relative noise on X and y", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X", y="y2", factor=2.0, X_std=0.1, y_std=0.2, rel_std=True)),
    ("gaussian grow, integer copies, no shuffle", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X_int", y="y", factor=2.0, sample_weight="sw", shuffle=False)),
    ("gaussian grow, consume", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X", y="y", factor=2.0, X_std=0.1, sample_weight="sw", sample_weight_mode="consume")),
    ("gaussian shrink, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X", y="y", factor=0.5, sample_weight="sw")),
    ("gaussian equal size, weights", gaussian_augment, reference_gaussian.gaussian_augment,
     dict(X="X", y="y", factor=1.0, sample_weight="sw")),
    ("resample grow, weights", resample_augment, reference_resample.resample_augment,
     dict(X="X", y="y", factor=2.0, sample_weight="sw")),
    ("resample grow, listed weights", resample_augment, reference_resample.resample_augment,
     dict(X="X", y="y", factor=2.0, sample_weight="sw_list")),
    ("resample shrink, consume", resample_augment, reference_resample.resample_augment,
     dict(X="X", y="y2", factor=0.5, sample_weight="sw", sample_weight_mode="consume")),
    ("resample equal size, weights", resample_augment, reference_resample.resample_augment,
     dict(X="X", y="y", factor=1.0, sample_weight="sw")),
    ("smote, weights", smote_augment, reference_smote.smote_augment,
     dict(X="X", y="y", factor=2.5, k_neighbors=3, sample_weight="sw")),
    ("smote, listed weights", smote_augment, reference_smote.smote_augment,
     dict(X="X", y="y", factor=2.5, k_neighbors=3, sample_weight="sw_list")),
    ("smote, consume, two outputs", smote_augment, reference_smote.smote_augment,
     dict(X="X", y="y2", factor=2.0, k_neighbors=3, sample_weight="sw", sample_weight_mode="consume")),
    ("smote, extrapolation, no shuffle", smote_augment, reference_smote.smote_augment,
     dict(X="X", y="y", factor=2.0, k_neighbors=3, extrapolation=0.5, shuffle=False)),
    ("smote, factor 1", smote_augment, reference_smote.smote_augment,
     dict(X="X", y="y", factor=1.0, sample_weight="sw")),
    ("histogram grow, weights", histogram_augment, reference_histogram.histogram_augment,
     dict(X="X", y="y", n_bins=4, factor=2.5, sample_weight="sw")),
    ("histogram grow, xy, two outputs", histogram_augment, reference_histogram.histogram_augment,
     dict(X="X", y="y2", n_bins=3, factor=2.0, target="xy")),
    ("histogram shrink, weights", histogram_augment, reference_histogram.histogram_augment,
     dict(X="X", y="y", n_bins=4, factor=0.5, sample_weight="sw")),
    ("histogram shrink, listed weights", histogram_augment, reference_histogram.histogram_augment,
     dict(X="X", y="y", n_bins=4, factor=0.5, sample_weight="sw_list")),
    ("histogram equal size, weights", histogram_augment, reference_histogram.histogram_augment,
     dict(X="X", y="y", n_bins=4, factor=1.0, sample_weight="sw")),
    ("category balance", category_balance_augment, reference_category_balance.category_balance_augment,
     dict(X="X_groups", y="y", columns=[0])),
    ("category balance, strength 2, two outputs", category_balance_augment,
     reference_category_balance.category_balance_augment,
     dict(X="X_groups", y="y2", columns=[0], balance_strength=2.0)),
    ("category balance, frame", category_balance_augment, reference_category_balance.category_balance_augment,
     dict(X="frame", y="y", columns=["g"])),
]


def arguments(given, data):
    kwargs = {}
    for key, value in given.items():
        if value == "frame":
            kwargs[key] = pd.DataFrame({"g": data["X_groups"][:, 0], "v": data["X_groups"][:, 1]})
        else:
            kwargs[key] = data[value] if isinstance(value, str) and value in data else value
    return kwargs


def run(function, given, kind=None, at=-1):
    return run_odd(function, arguments(given, inputs()), kind, at, N, SEED)


def cases():
    """Every row, at every draw its formulation makes under an ordinary generator, with every kind of oddity
    that draw can show."""
    for name, function, formulation, given in ROWS:
        draws = run(formulation, given)[2][-1]
        assert draws, name
        for at, method, kind in odd_draws(draws):
            yield pytest.param(function, formulation, given, kind, at, id=f"{name}: {method} #{at} {kind}")


@pytest.mark.parametrize("function, formulation, given, kind, at", list(cases()))
def test_odd_draws_give_the_formulation(function, formulation, given, kind, at):
    assert_same_runs(run(function, given, kind, at), run(formulation, given, kind, at))


@pytest.mark.parametrize("function, formulation, given, kind, at", list(cases()))
def test_rebinding_numpys_generator_type_trusts_nothing_more(function, formulation, given, kind, at):
    """Which generator is NumPy's own was settled when dorv loaded: a subclass that a caller binds as
    numpy.random.RandomState afterwards still gets the formulation's steps."""
    with mock.patch("numpy.random.RandomState", OddRandomState):
        assert_same_runs(run(function, given, kind, at), run(formulation, given, kind, at))


@pytest.mark.parametrize("name, function, formulation, given", ROWS, ids=[r[0] for r in ROWS])
def test_an_ordinary_subclass_gives_numpys_own_draws(name, function, formulation, given):
    """The steps as written, under a subclass that changes nothing, give what the fast path gives."""
    kwargs = arguments(given, inputs())
    fast = function(**kwargs, random_state=np.random.RandomState(SEED))
    assert_same_outcome(run(function, given)[0], fast)
