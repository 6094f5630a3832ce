"""Targets changed by the caller's code while the metric checks its other arguments: the domain test sees
the values the transform reads, as in the formulation."""
import numpy as np
import pytest

from reference import metrics as reference

import dorv.metrics as metrics
from dorv.metrics import _log_metrics


class Changing:
    """Writes -5.0 into `target` when NumPy converts it (weights) or iterates it (output weights)."""

    def __init__(self, target, values):
        self.target, self.values = target, values

    def __array__(self, dtype=None, copy=None):
        self.target[0] = -5.0
        return np.asarray(self.values, dtype=dtype)

    def __iter__(self):
        self.target[0] = -5.0
        return iter(self.values)


def targets():
    return np.array([[1.0, 2.0], [2.0, 3.0], [3.0, 5.0]]), np.array([[1.5, 2.0], [2.0, 3.5], [3.0, 4.0]])


@pytest.mark.parametrize("name", ["mean_squared_log_error", "log_r2_score"])
@pytest.mark.parametrize("argument", ["sample_weight", "multioutput"])
@pytest.mark.parametrize("changed", [0, 1])
def test_targets_changed_by_the_arguments_conversion(same_as_formulation, name, argument, changed):
    def call(f):
        def run():
            pair = targets()
            values = np.ones(3) if argument == "sample_weight" else [1.0, 2.0]
            return f(*pair, **{argument: Changing(pair[changed], values)})
        return run

    same_as_formulation(call(getattr(metrics, name)), call(getattr(reference, name)))


def test_targets_changed_by_the_nan_policy_check(monkeypatch):
    y_true, y_pred = targets()

    def validate(nan_policy):
        y_true[0, 0] = -5.0

    monkeypatch.setattr(_log_metrics, "_validate_nan_policy", validate)
    with pytest.raises(ValueError, match=r"^Targets and predictions for log1p-space metrics must be >= -1\.$"):
        metrics.mean_squared_log_error(y_true, y_pred)
