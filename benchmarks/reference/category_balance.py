"""The group-key steps and category_balance_augment written in Python."""
import warnings

import numpy as np
from sklearn.utils._param_validation import Interval, Real, StrOptions, validate_params
from sklearn.utils.validation import check_random_state, check_X_y

_NAN_GROUP = object()


def _as_numpy_2d(X):
    arr = np.asarray(X)
    if arr.ndim == 1:
        arr = arr.reshape(-1, 1)
    return arr


def _is_nan_scalar(x):
    try:
        return x != x
    except Exception:
        return False


def _is_nan_like(x):
    try:
        return bool(_is_nan_scalar(x))
    except TypeError:  # pd.NA: the comparison has no truth value
        return True


def _resolve_columns_and_groups(X, columns):
    n_samples = len(X)
    column_names = None
    has_columns = hasattr(X, "columns")
    spec = [columns] if isinstance(columns, (str, int)) else list(columns)
    if has_columns and any(isinstance(c, str) for c in spec):
        cols = list(spec)
        column_names = [str(c) for c in cols]
        column_indexes = [int(X.columns.get_loc(c)) for c in cols]
        values = np.asarray(X[cols[0]] if len(cols) == 1 else X[cols])
        if values.ndim == 1:
            values = values.reshape(-1, 1)
    else:
        X_arr = _as_numpy_2d(X)
        idxs = [int(c) for c in spec]
        for i in idxs:
            if i < 0 or i >= X_arr.shape[1]:
                raise IndexError("columns index out of bounds")
        column_indexes = idxs
        if has_columns:
            column_names = [str(X.columns[i]) for i in idxs]
        values = X_arr[:, idxs]
        if values.ndim == 1:
            values = values.reshape(-1, 1)
    keys = np.empty(n_samples, dtype=object)
    if values.shape[1] == 1:
        v = values[:, 0]
        for i in range(n_samples):
            keys[i] = (_NAN_GROUP,) if _is_nan_like(v[i]) else (v[i],)
    else:
        for i in range(n_samples):
            keys[i] = tuple(_NAN_GROUP if _is_nan_like(x) else x for x in values[i, :])
    return column_names, column_indexes, keys


def _compute_group_indices(keys):
    groups = {}
    for i, k in enumerate(keys):
        groups.setdefault(k, []).append(i)
    return groups


@validate_params(
    {"X": ["array-like"], "y": ["array-like"], "columns": [str, int, "array-like"],
     "balance_strength": [Interval(Real, 0.0, None, closed="neither")], "shuffle": ["boolean"],
     "random_state": ["random_state"], "sample_weight_mode": [StrOptions({"passthrough", "generate"})]},
    prefer_skip_nested_validation=True,
)
def category_balance_augment(X, y, *, columns, balance_strength: float = 1.0, shuffle: bool = True,
                             random_state=None, sample_weight=None, sample_weight_mode: str = "passthrough"):
    _, _, keys = _resolve_columns_and_groups(X, columns)
    X_arr, y_arr = check_X_y(X, y, multi_output=True, dtype=None, ensure_all_finite="allow-nan")
    n_samples = X_arr.shape[0]
    rng = check_random_state(random_state)
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "generate"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','generate'}")
    group_to_indices = _compute_group_indices(keys)
    n_max = max(len(idxs) for idxs in group_to_indices.values())
    target_base = int(np.ceil(n_max * float(balance_strength)))
    if mode == "generate":
        w = np.ones(n_samples, dtype=float)
        for idxs in group_to_indices.values():
            n_g = len(idxs)
            if n_g < n_max:
                factor = float(max(n_g, target_base)) / float(n_g)
                if factor > 1.0:
                    w[idxs] = factor
        if sample_weight is not None:
            sw = np.asarray(sample_weight, dtype=float)
            if sw.shape != (n_samples,):
                raise ValueError(f"sample_weight should have shape ({n_samples},), got {sw.shape}")
            if np.any(sw < 0):
                raise ValueError("sample_weight must be non-negative")
            w = w * sw
        return X_arr, y_arr, w
    if sample_weight is not None:
        warnings.warn("sample_weight is ignored in sample_weight_mode 'passthrough'", UserWarning, stacklevel=2)
    aug_indices = []
    for idxs in group_to_indices.values():
        n_g = len(idxs)
        add = (n_g if n_g >= n_max else max(n_g, target_base)) - n_g
        aug_indices.extend(idxs)
        if add > 0:
            aug_indices.extend(rng.choice(idxs, size=add, replace=True).tolist())
    aug_indices = np.asarray(aug_indices, dtype=int)
    X_aug = X.iloc[aug_indices] if hasattr(X, "iloc") else X_arr[aug_indices]
    y_was_1d = y_arr.ndim == 1
    if hasattr(y, "iloc"):
        y_aug = y.iloc[aug_indices]
    else:
        y_aug = y_arr[aug_indices] if y_was_1d else y_arr[aug_indices, :]
    if shuffle:
        order = rng.permutation(len(aug_indices))
        X_aug = X_aug.iloc[order] if hasattr(X_aug, "iloc") else X_aug[order]
        if hasattr(y_aug, "iloc"):
            y_aug = y_aug.iloc[order]
        else:
            y_aug = y_aug[order] if y_was_1d else y_aug[order, :]
    return X_aug, y_aug, None
