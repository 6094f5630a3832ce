import numpy as np
from sklearn.utils._param_validation import Interval, Real, validate_params
from sklearn.utils.validation import check_random_state, check_X_y


@validate_params(
    {"X": ["array-like"], "y": ["array-like"], "factor": [Interval(Real, 0.0, None, closed="neither")],
     "shuffle": ["boolean"], "random_state": ["random_state"]},
    prefer_skip_nested_validation=True,
)
def resample_augment(X, y, *, factor: float = 10.0, shuffle: bool = True, random_state=None,
                     sample_weight=None, sample_weight_mode: str = "passthrough"):
    X, y = check_X_y(X, y, multi_output=True)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    n_samples = X.shape[0]
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume'}")
    sw = None
    if sample_weight is not None:
        sw = np.asarray(sample_weight)
        if sw.shape != (n_samples,):
            raise ValueError(f"sample_weight should have shape ({n_samples},), got {sw.shape}")
    rng = check_random_state(random_state)
    n_target = int(round(n_samples * float(factor)))
    if factor < 1.0:
        n_target = max(1, n_target)
    indices = None
    if n_target == n_samples:
        if shuffle:
            indices = rng.permutation(n_samples)
            X_res, y_res = X[indices], y[indices]
        else:
            X_res, y_res = X.copy(), y.copy()
    else:
        p = None
        if mode == "consume" and sample_weight is not None:
            if np.any(sw < 0):
                raise ValueError("sample_weight must be non-negative")
            total = float(sw.sum())
            if not np.isfinite(total) or total <= 0:
                raise ValueError("Sum of sample_weight must be positive")
            p = sw / total
        indices = rng.choice(n_samples, size=n_target, replace=n_target > n_samples, p=p)
        X_res, y_res = X[indices], y[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_res, y_res, indices = X_res[order], y_res[order], indices[order]
    if mode == "consume":
        sw_res = np.ones(n_target if indices is not None else n_samples, dtype=float)
    elif sample_weight is None:
        sw_res = None
    else:
        sw_res = np.asarray(sample_weight) if indices is None else np.asarray(sample_weight)[indices]
    return X_res, y_res.reshape(-1) if y_was_1d else y_res, sw_res
