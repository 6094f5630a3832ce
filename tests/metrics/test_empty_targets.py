"""Targets with zero rows or zero columns, let through by a lenient replacement of the module's check_array:
every metric gives what its NumPy formulation gives under the same check (values and warnings)."""
import numpy as np
import pytest

from outcomes import outcome
from reference import metrics as reference

import dorv.metrics as metrics
from dorv.metrics import _log_metrics


def lenient_check_array(y, **kwargs):
    return np.asarray(y, dtype=float)


@pytest.fixture
def lenient_checks(monkeypatch):
    monkeypatch.setattr(_log_metrics, "check_array", lenient_check_array)
    monkeypatch.setattr(reference, "check_array", lenient_check_array)


def per_output_mean(values, sample_weight):
    return np.mean(values, axis=0) if sample_weight is None else np.average(values, axis=0, weights=sample_weight)


def elementwise(term, finish=lambda v: v):
    def formulation(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average", nan_policy="raise"):
        t, p, w, mo = reference._logs(y_true, y_pred, sample_weight, multioutput, nan_policy)
        return reference.aggregate(finish(per_output_mean(term(t, p), w)), mo)
    return formulation


FORMULATIONS = {
    "mean_absolute_log_error": elementwise(lambda t, p: np.abs(t - p)),
    "mean_squared_log_error": reference.mean_squared_log_error,
    "root_mean_squared_log_error": elementwise(lambda t, p: (t - p) ** 2, np.sqrt),
    "mean_absolute_percentage_log_error": elementwise(
        lambda t, p: np.abs((t - p) / np.maximum(np.abs(t), float(np.finfo(float).eps)))),
    "log_r2_score": reference.log_r2_score,
    "fraction_of_variance_unexplained": reference.fraction_of_variance_unexplained,
}


@pytest.mark.parametrize("shape", [(5, 0), (0, 3), (0, 0), (1, 0)])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("multioutput", ["raw_values", "uniform_average"])
@pytest.mark.parametrize("nan_policy", ["raise", "drop"])
@pytest.mark.parametrize("name", list(FORMULATIONS))
def test_zero_sized_targets_give_the_formulation(lenient_checks, same_result, name, shape, weighted,
                                                multioutput, nan_policy):
    y_true = np.full(shape, 2.0)
    y_pred = np.full(shape, 3.0)
    kwargs = dict(multioutput=multioutput)
    if weighted:
        kwargs["sample_weight"] = np.ones(shape[0])
    if name != "fraction_of_variance_unexplained":
        kwargs["nan_policy"] = nan_policy
    elif nan_policy == "drop":
        pytest.skip("no nan_policy")
    ours, our_warnings = outcome(lambda: getattr(metrics, name)(y_true, y_pred, **kwargs))
    want, want_warnings = outcome(lambda: FORMULATIONS[name](y_true, y_pred, **kwargs))
    if isinstance(want, float):
        assert type(ours) is float and (ours == want or (np.isnan(ours) and np.isnan(want)))
    else:
        same_result(ours, want)
    assert our_warnings == want_warnings
