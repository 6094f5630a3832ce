"""Every returned array has the C/Fortran contiguity that the plain NumPy formulation gives it (stacking
keeps the pieces' order, a gather is C), for every layout of X and y, row count and weight mode."""
import numpy as np
import pytest
from assertions import assert_identical, assert_same_layout
from inner_estimators import ClassRecorder
from reference import category_balance, gaussian, histogram, resample, smote
from smote_replay import classifier_steps
from sklearn.utils.validation import check_X_y

from dorv.augmentation import (SMOTEAugmentedClassifier, category_balance_augment, gaussian_augment,
                               histogram_augment, resample_augment, smote_augment)

N = 12
LAYOUTS = {
    "C": lambda X: X,
    "F": np.asfortranarray,
    "strided": lambda X: np.repeat(X, 2, axis=1)[::-1, ::2][::-1],
    "F strided": lambda X: np.asfortranarray(np.repeat(X, 2, axis=0))[::2],
}
TARGETS = {
    "1-D": lambda y: y,
    "2-D": lambda y: np.c_[y, -y],
    "F 2-D": lambda y: np.asfortranarray(np.c_[y, -y, 2 * y]),
}
# Rows added (negative: removed) to N input rows.
ROWS = {"shrink": -6, "same": 0, "+1": 1, "+2": 2, "many": 2 * N}
# Each family's function and its plain formulation, with the keywords they share.
FAMILIES = {
    "resample": (resample_augment, resample.resample_augment, {}),
    "gaussian": (gaussian_augment, gaussian.gaussian_augment, {}),
    "gaussian noise": (gaussian_augment, gaussian.gaussian_augment, {"X_std": 0.5, "y_std": 0.25}),
    "histogram": (histogram_augment, histogram.histogram_augment, {}),
    "smote": (smote_augment, smote.smote_augment, {"algorithm": "kd_tree"}),
}
WEIGHTS = ["none", "passthrough", "consume"]
# Targets with the weight modes they are tried with ("consume" is "generate" for the histogram family).
TARGET_WEIGHTS = [("1-D", "none"), ("1-D", "passthrough"), ("1-D", "consume"), ("2-D", "passthrough"),
                  ("F 2-D", "none"), ("F 2-D", "consume")]


def data(n, seed=0):
    rng = np.random.RandomState(seed)
    return rng.randn(n, 3), rng.randn(n)


def strided_weights(n):
    return np.linspace(0.5, 2.0, 2 * n)[::2]


def assert_same_results(actual, expected):
    assert len(actual) == len(expected)
    for a, e in zip(actual, expected):
        assert_identical(a, e)
        assert_same_layout(a, e)


FAMILY_ROWS = [(family, rows) for family in FAMILIES for rows in ROWS
               if family != "smote" or ROWS[rows] >= 0]  # SMOTE only grows


@pytest.mark.parametrize("family, rows", FAMILY_ROWS, ids=[" ".join(c) for c in FAMILY_ROWS])
@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
@pytest.mark.parametrize("target, weights", TARGET_WEIGHTS, ids=[" ".join(c) for c in TARGET_WEIGHTS])
@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
def test_augment_layouts_are_the_formulations(family, rows, layout, target, weights, shuffle):
    ours, plain, kwargs = FAMILIES[family]
    rows = ROWS[rows]
    X, y = data(N)
    X, y = LAYOUTS[layout](X), TARGETS[target](y)
    mode = "generate" if family == "histogram" and weights == "consume" else weights
    kwargs = dict(kwargs, factor=(N + rows) / N, shuffle=shuffle, random_state=0)
    if weights != "none":
        kwargs.update(sample_weight=strided_weights(N), sample_weight_mode=mode)
    expected = plain(X, y, **kwargs)
    assert len(expected[0]) == (N if mode == "generate" else N + rows)
    assert_same_results(ours(X, y, **kwargs), expected)


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
@pytest.mark.parametrize("target", TARGETS, ids=list(TARGETS))
@pytest.mark.parametrize("rows", [1, 2, 2 * N], ids=["+1", "+2", "many"])
@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
def test_category_balance_layouts_are_the_formulations(layout, target, rows, shuffle):
    labels = np.r_[np.zeros(rows + 4), np.ones(4)]
    X = LAYOUTS[layout](np.c_[labels, data(len(labels))[0]])
    y = TARGETS[target](data(len(labels))[1])
    kwargs = dict(columns=0, shuffle=shuffle, random_state=0)
    expected = category_balance.category_balance_augment(X, y, **kwargs)
    assert len(expected[0]) == len(labels) + rows
    assert_same_results(category_balance_augment(X, y, **kwargs), expected)


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
@pytest.mark.parametrize("rows", [0, 1, 2, 2 * N], ids=["same", "+1", "+2", "many"])
@pytest.mark.parametrize("shuffle", [True, False], ids=["shuffle", "in-order"])
@pytest.mark.parametrize("weights", WEIGHTS)
def test_smote_classifier_fits_the_formulations_layouts(layout, rows, shuffle, weights):
    X = LAYOUTS[layout](data(N)[0])
    y = np.arange(N) % 2
    kwargs = dict(factor=(N + rows) / N, shuffle=shuffle, algorithm="kd_tree")
    fit_kw = {}
    if weights != "none":
        fit_kw = dict(sample_weight=strided_weights(N))
        kwargs.update(sample_weight_mode=weights)
    est = SMOTEAugmentedClassifier(ClassRecorder(), random_state=0, **kwargs).fit(X, y, **fit_kw)
    (X_fit, y_fit, sw_fit, _), = est.estimator_.calls_
    X_valid, y_valid = check_X_y(X, y)
    expected = classifier_steps(X_valid, y_valid, random_state=0, **kwargs, **fit_kw)
    assert len(expected[0]) == N + rows
    assert_same_results((X_fit, y_fit, sw_fit), expected)
