"""Inputs with zero rows or zero columns, let through by lenient replacements of the modules' checks: each
function gives what its formulation gives under the same checks."""
import contextlib

import numpy as np
import pytest

from reference import gaussian as reference_gaussian
from reference import histogram as reference_histogram
from reference import resample as reference_resample
from reference import smote as reference_smote

from dorv.augmentation import (_gaussian_augmentation, _histogram_augmentation, _resample_augmentation,
                               _smote_augmentation)


def lenient_check_X_y(X, y, **kwargs):
    return np.asarray(X), np.asarray(y)


def lenient_check_array(X, **kwargs):
    return np.asarray(X)


# (module, formulation module, function name, name of the check, lenient check, arguments)
FAMILIES = [
    (_gaussian_augmentation, reference_gaussian, "gaussian_augment", "check_X_y", lenient_check_X_y,
     [dict(factor=3), dict(factor=3, X_std=0.5, y_std=0.5), dict(factor=3, X_std=0.5, shuffle=False),
      dict(factor=0.5), dict(factor=1.0)]),
    (_resample_augmentation, reference_resample, "resample_augment", "check_X_y", lenient_check_X_y,
     [dict(factor=3.0), dict(factor=0.5, shuffle=False), dict(factor=1.0)]),
    (_histogram_augmentation, reference_histogram, "histogram_augment", "check_array", lenient_check_array,
     [dict(factor=3.0, target="x"), dict(factor=3.0, target="xy"), dict(factor=0.5, target="x")]),
    (_smote_augmentation, reference_smote, "smote_augment", "check_array", lenient_check_array,
     [dict(factor=1.0), dict(factor=1.0, shuffle=False)]),
]
CASES = [(m, r, name, check, lenient, kwargs) for m, r, name, check, lenient, variants in FAMILIES
         for kwargs in variants]


def no_weights_warned(name, kwargs, shape):
    """Whether histogram_augment warns that it computed no weights: target "x" on zero columns leaves no column
    to weigh, which it meets once it has rows and a row count to change."""
    n_rows, n_columns = shape
    return (name == "histogram_augment" and kwargs["target"] == "x" and n_columns == 0 and n_rows > 0
            and max(1, round(n_rows * float(kwargs["factor"]))) != n_rows)


@pytest.mark.filterwarnings("ignore:Input data is empty:UserWarning")
@pytest.mark.parametrize("shape", [(6, 0), (0, 3), (0, 0), (1, 0)])
@pytest.mark.parametrize("module, formulation, name, check, lenient, kwargs", CASES,
                         ids=[f"{c[2]}-{i}" for i, c in enumerate(CASES)])
def test_zero_sized_inputs_give_the_formulation(monkeypatch, same_as_formulation, module, formulation, name, check,
                                                lenient, kwargs, shape):
    monkeypatch.setattr(module, check, lenient)
    monkeypatch.setattr(formulation, check, lenient)
    X = np.arange(shape[0] * shape[1], dtype=float).reshape(shape)
    y = np.arange(shape[0], dtype=float)

    def call(f):
        def run():
            # Where histogram_augment finds no column to weigh, ours warns as the formulation does.
            expected = (pytest.warns(UserWarning, match=r"^No weights computed; defaulting to uniform sampling\.$")
                        if no_weights_warned(name, kwargs, shape) else contextlib.nullcontext())
            with expected:
                return f(X, y, random_state=0, **kwargs)

        return run

    same_as_formulation(call(getattr(module, name)), call(getattr(formulation, name)))
