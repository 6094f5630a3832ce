"""The log-space pipeline written step by step in NumPy: check, transform, per-output value, combine."""
import warnings

import numpy as np
from sklearn.exceptions import UndefinedMetricWarning
from sklearn.utils.validation import check_array, check_consistent_length


def check(y_true, y_pred, sample_weight=None, multioutput="uniform_average", allow_nan=False):
    check_consistent_length(y_true, y_pred)
    finite = "allow-nan" if allow_nan else True
    y_true = check_array(y_true, ensure_2d=False, dtype=float, ensure_all_finite=finite)
    y_pred = check_array(y_pred, ensure_2d=False, dtype=float, ensure_all_finite=finite)
    if y_true.ndim == 1:
        y_true = y_true.reshape(-1, 1)
    if y_pred.ndim == 1:
        y_pred = y_pred.reshape(-1, 1)
    if y_true.shape != y_pred.shape:
        raise ValueError(f"y_true and y_pred have different shapes: {y_true.shape} vs {y_pred.shape}")
    if sample_weight is not None:
        sample_weight = np.asarray(sample_weight, dtype=float)
        if sample_weight.ndim != 1 or sample_weight.shape[0] != y_true.shape[0]:
            raise ValueError("sample_weight must be 1D with length equal to n_samples")
        if np.any(sample_weight < 0):
            raise ValueError("sample_weight must be non-negative")
    if not isinstance(multioutput, str):
        multioutput = np.asarray(list(multioutput), dtype=float)
    return y_true, y_pred, sample_weight, multioutput


def prepare_logs(y_true, y_pred, sample_weight, multioutput, *, transform, family, nan_policy):
    if nan_policy == "raise":
        if family == "log1p" and (np.any(y_true < -1) or np.any(y_pred < -1)):
            raise ValueError("Targets and predictions for log1p-space metrics must be >= -1.")
        if family == "log10" and (np.any(y_true <= 0) or np.any(y_pred <= 0)):
            raise ValueError("Targets and predictions for log10-space metrics must be strictly positive.")
        log_true, log_pred = transform(y_true), transform(y_pred)
        if np.any(~np.isfinite(log_true)) or np.any(~np.isfinite(log_pred)):
            raise ValueError("Non-finite values encountered after log transform.")
        return log_true, log_pred, sample_weight, multioutput
    log_true, log_pred = transform(y_true), transform(y_pred)
    rows = np.all(np.isfinite(log_true), axis=1) & np.all(np.isfinite(log_pred), axis=1)
    if not np.any(rows):
        raise ValueError("All samples were dropped by nan_policy='drop'.")
    sample_weight = None if sample_weight is None else sample_weight[rows]
    return log_true[rows], log_pred[rows], sample_weight, multioutput


def aggregate(per_output, multioutput):
    if isinstance(multioutput, str):
        return per_output if multioutput == "raw_values" else float(np.mean(per_output))
    return float(np.average(per_output, weights=np.asarray(multioutput, dtype=float)))


def _logs(y_true, y_pred, sample_weight, multioutput, nan_policy, family="log1p"):
    values = check(y_true, y_pred, sample_weight, multioutput, allow_nan=nan_policy == "drop")
    transform = np.log1p if family == "log1p" else np.log10
    return prepare_logs(*values, transform=transform, family=family, nan_policy=nan_policy)


def _mean_squared(y_true, y_pred, sample_weight, multioutput, nan_policy, family):
    log_true, log_pred, sample_weight, multioutput = _logs(y_true, y_pred, sample_weight, multioutput, nan_policy,
                                                           family)
    sq = (log_true - log_pred) ** 2
    per_output = np.mean(sq, axis=0) if sample_weight is None else np.average(sq, axis=0, weights=sample_weight)
    return aggregate(per_output, multioutput)


def mean_squared_log_error(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average",
                           nan_policy="raise"):
    return _mean_squared(y_true, y_pred, sample_weight, multioutput, nan_policy, "log1p")


def mean_squared_log10_error(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average",
                             nan_policy="raise"):
    return _mean_squared(y_true, y_pred, sample_weight, multioutput, nan_policy, "log10")


def _sums(t, p, sample_weight):
    if sample_weight is None:
        ss_res = np.sum((t - p) ** 2, axis=0)
        ss_tot = np.sum((t - np.mean(t, axis=0)) ** 2, axis=0)
    else:
        w = sample_weight.reshape(-1, 1)
        w_sum = np.sum(w, axis=0)
        ss_res = np.sum(w * (t - p) ** 2, axis=0)
        ss_tot = np.sum(w * (t - np.sum(w * t, axis=0) / w_sum) ** 2, axis=0)
    return ss_res, ss_tot


def log_r2_score(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average", nan_policy="raise"):
    log_true, log_pred, sample_weight, multioutput = _logs(y_true, y_pred, sample_weight, multioutput, nan_policy)
    if log_true.shape[0] < 2:
        warnings.warn("R^2 score is not well-defined with less than two samples.", UndefinedMetricWarning)
        return float("nan")
    ss_res, ss_tot = _sums(log_true, log_pred, sample_weight)
    nonzero_res, nonzero_tot = ss_res != 0, ss_tot != 0
    valid = nonzero_res & nonzero_tot
    scores = np.ones(log_true.shape[1], dtype=float)
    scores[valid] = 1.0 - ss_res[valid] / ss_tot[valid]
    scores[nonzero_res & ~nonzero_tot] = 0.0
    return aggregate(scores, multioutput)


def fraction_of_variance_unexplained(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average"):
    y_true, y_pred, sample_weight, multioutput = check(y_true, y_pred, sample_weight, multioutput)
    if y_true.shape[0] < 2:
        warnings.warn("R^2 score is not well-defined with less than two samples.", UndefinedMetricWarning)
        return float("nan")
    ss_res, ss_tot = _sums(y_true, y_pred, sample_weight)
    nonzero_tot = ss_tot != 0
    fvu = np.empty(y_true.shape[1], dtype=float)
    fvu[nonzero_tot] = ss_res[nonzero_tot] / ss_tot[nonzero_tot]
    const = ~nonzero_tot
    if np.any(const):
        fvu[const] = np.where(ss_res[const] == 0.0, 0.0, 1.0)
    return aggregate(fvu, multioutput)
