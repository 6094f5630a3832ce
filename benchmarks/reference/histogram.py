import warnings

import numpy as np
from sklearn.utils._param_validation import Interval, Real, validate_params
from sklearn.utils.validation import _num_samples, check_array, check_consistent_length, check_random_state


def _validate_histogram_params(n_bins, factor, smoothing_coeff):
    if factor <= 0.0:
        raise ValueError(f"factor must be > 0.0, got {factor}")
    if smoothing_coeff < 0.0:
        raise ValueError(f"smoothing_coeff must be >= 0.0, got {smoothing_coeff}")
    return n_bins, factor, smoothing_coeff


def _compute_histogram_weights_for_column(values, bins, smoothing_coeff):
    values = np.asarray(values)
    try:
        hist, bin_edges = np.histogram(values, bins=bins)
    except MemoryError:
        hist, bin_edges = np.histogram(values, bins=100)
        warnings.warn("bin calculation failed due to MemoryError. Falling back to 100 bins.", RuntimeWarning)
    if len(hist) == 0:
        return np.ones(values.shape[0], dtype=np.float64)
    bin_idx = np.searchsorted(bin_edges, values, side="right") - 1
    bin_idx = np.clip(bin_idx, 0, len(hist) - 1)
    smoothed_hist = hist.astype(np.float64) + float(smoothing_coeff)
    inv_counts = 1.0 / smoothed_hist
    return inv_counts[bin_idx]


def _aggregate_weights(weight_vectors, agg):
    if len(weight_vectors) == 0:
        return None
    W = np.vstack(weight_vectors)
    if agg == "mean":
        return np.mean(W, axis=0)
    if agg == "max":
        return np.max(W, axis=0)
    if agg == "geometric":
        return np.exp(np.mean(np.log(np.maximum(W, 1e-12)), axis=0))
    raise ValueError(f"Unsupported agg='{agg}'. Expected one of ['geometric','mean','max']")


_BINS = [Interval(Real, 1, None, closed="left"), str, "array-like"]


@validate_params(
    {"X": ["array-like"], "y": ["array-like"], "n_bins": _BINS, "random_state": ["random_state"],
     "factor": [Interval(Real, 0.0, None, closed="neither")], "shuffle": ["boolean"],
     "smoothing_coeff": [Interval(Real, 0.0, None, closed="left")], "target": [str],
     "x_bins": [None] + _BINS, "y_bins": [None] + _BINS, "agg": [str]},
    prefer_skip_nested_validation=True,
)
def histogram_augment(X, y, n_bins="auto", random_state=None, factor=10.0, shuffle=True, smoothing_coeff=1.0,
                      target="y", x_bins=None, y_bins=None, agg="geometric", *, sample_weight=None,
                      sample_weight_mode="passthrough"):
    n_bins, factor, smoothing_coeff = _validate_histogram_params(n_bins, factor, smoothing_coeff)
    if len(X) == 0 and len(y) == 0:
        warnings.warn("Input data is empty. Returning empty arrays.", UserWarning)
        return np.empty((0, 1), dtype=np.float64), np.empty(0, dtype=np.float64), np.empty(0, dtype=np.float64)
    if len(X) == 0 or len(y) == 0:
        check_consistent_length(X, y)
    X = check_array(X, accept_sparse=False, ensure_2d=True)
    y_arr = np.asarray(y)
    if y_arr.ndim == 0:
        y_arr = y_arr.reshape(1)
    elif y_arr.ndim > 2:
        raise ValueError(f"Target y must be 1D or 2D, got {y_arr.ndim}D")
    n_samples = _num_samples(X)
    y_len = y_arr.shape[0]
    if n_samples != y_len:
        raise ValueError(f"X and y have inconsistent numbers of samples: X has {n_samples} samples, "
                         f"y has {y_len} samples")
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume", "generate"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume','generate'}")
    if mode == "consume":
        raise ValueError("histogram_augment does not support sample_weight_mode='consume'")
    sw = None
    if sample_weight is not None:
        sw = np.asarray(sample_weight)
        if sw.shape != (n_samples,):
            raise ValueError(f"sample_weight should have shape ({n_samples},), got {sw.shape}")
    n_target = max(1, int(round(n_samples * float(factor))))
    rng = check_random_state(random_state)

    if n_target == n_samples:
        if shuffle:
            combined_indices = np.arange(n_samples)
            rng.shuffle(combined_indices)
            return (X[combined_indices], y_arr[combined_indices],
                    None if sample_weight is None else np.asarray(sample_weight)[combined_indices])
        return X.copy(), y_arr.copy(), sw

    target_lower = str(target).lower()
    if target_lower not in ("x", "y", "xy"):
        raise ValueError("target must be one of {'x','y','xy'}")
    x_bins_eff = n_bins if x_bins is None else x_bins
    y_bins_eff = n_bins if y_bins is None else y_bins
    weight_vectors = []
    if target_lower in ("x", "xy"):
        for j in range(X.shape[1]):
            weight_vectors.append(_compute_histogram_weights_for_column(X[:, j], x_bins_eff, smoothing_coeff))
    if target_lower in ("y", "xy"):
        if y_arr.ndim == 1:
            weight_vectors.append(_compute_histogram_weights_for_column(y_arr, y_bins_eff, smoothing_coeff))
        else:
            for t in range(y_arr.shape[1]):
                weight_vectors.append(_compute_histogram_weights_for_column(y_arr[:, t], y_bins_eff,
                                                                            smoothing_coeff))
    aggregated_weights = _aggregate_weights(weight_vectors, agg)
    uniform = np.ones(n_samples, dtype=float) / float(n_samples)
    if aggregated_weights is None:
        warnings.warn("No weights computed; defaulting to uniform sampling.", UserWarning)
        sampling_probas = uniform
    else:
        total = float(np.sum(aggregated_weights))
        if not np.isfinite(total) or total <= 1e-12:
            warnings.warn("Sum of sampling weights is invalid or near zero. Defaulting to uniform sampling.",
                          UserWarning)
            sampling_probas = uniform
        else:
            sampling_probas = aggregated_weights / total

    if mode == "generate":
        if n_target > n_samples:
            w = np.ones(n_samples, dtype=float) + (n_target - n_samples) * sampling_probas
        else:
            w = float(n_target) * sampling_probas
        if sw is not None:
            if np.any(sw < 0):
                raise ValueError("sample_weight must be non-negative")
            w = w * sw
        total_w = float(np.sum(w))
        if not np.isfinite(total_w) or total_w <= 1e-12:
            w = np.ones(n_samples, dtype=float) * (float(n_target) / float(n_samples))
        else:
            w = w * (float(n_target) / total_w)
        return X.copy(), y_arr.copy(), w

    if n_target < n_samples:
        indices = rng.choice(np.arange(n_samples), size=n_target, replace=False, p=sampling_probas)
        X_sub, y_sub = X[indices], y_arr[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_sub, y_sub = X_sub[order], y_sub[order]
        sw_sub = None if sample_weight is None else np.asarray(sample_weight)[indices]
        if shuffle and sw_sub is not None:
            sw_sub = sw_sub[order]
        return X_sub, y_sub, sw_sub

    original_indices = np.arange(n_samples)
    augmented_indices = rng.choice(original_indices, size=n_target - n_samples, replace=True, p=sampling_probas)
    X_combined = np.vstack([X, X[augmented_indices]])
    if y_arr.ndim == 1:
        y_combined = np.concatenate([y_arr, y_arr[augmented_indices]])
    else:
        y_combined = np.vstack([y_arr, y_arr[augmented_indices]])
    sw_combined = None
    if sw is not None:
        indices_all = np.concatenate([np.arange(n_samples), augmented_indices])
        sw_combined = np.asarray(sample_weight)[indices_all]
    if shuffle:
        combined_indices = np.arange(len(y_combined))
        rng.shuffle(combined_indices)
        X_combined, y_combined = X_combined[combined_indices], y_combined[combined_indices]
        if sw_combined is not None:
            sw_combined = sw_combined[combined_indices]
    return X_combined, y_combined, sw_combined
