"""make_categorical_balanced_scorer and its balancing weights written in Python."""
import numpy as np
from sklearn.utils.validation import check_is_fitted

from .category_balance import _resolve_columns_and_groups


def _compute_balancing_weights(keys, balance_strength: float, normalize: str = "sum_to_n"):
    n = len(keys)
    groups = {}
    for i, k in enumerate(keys):
        groups.setdefault(k, []).append(i)
    if not groups:
        return np.ones(n, dtype=float)
    sizes = {k: len(idxs) for k, idxs in groups.items()}
    n_max = max(sizes.values())
    target = int(np.ceil(n_max * float(balance_strength)))
    w = np.ones(n, dtype=float)
    for k, idxs in groups.items():
        n_g = sizes[k]
        if n_g < n_max:
            t = max(n_g, target)
            factor = float(t) / float(n_g)
            if factor > 1.0:
                w[idxs] = factor
    if normalize == "sum_to_n":
        s = float(w.sum())
        if s > 0 and np.isfinite(s):
            w *= n / s
    return w


def make_categorical_balanced_scorer(score_func, *, response_method="predict", greater_is_better=True,
                                     columns=None, balance_strength: float = 1.0,
                                     normalize_weights: str = "sum_to_n", **kwargs):
    if columns is None:
        raise ValueError("columns must be specified to make_categorical_balanced_scorer")
    sign = 1 if greater_is_better else -1

    def _get_response(estimator, X):
        methods = response_method
        if methods is None:
            methods = "predict"
        if isinstance(methods, (list, tuple)):
            for m in methods:
                if hasattr(estimator, m):
                    return getattr(estimator, m)(X)
            return estimator.predict(X)
        if hasattr(estimator, methods):
            return getattr(estimator, methods)(X)
        return estimator.predict(X)

    def scorer(estimator, X, y_true, **score_kwargs):
        try:
            check_is_fitted(estimator)
        except Exception:
            pass
        y_pred = _get_response(estimator, X)
        _, _, keys = _resolve_columns_and_groups(X, columns)
        w_bal = _compute_balancing_weights(keys, balance_strength, normalize_weights)
        user_sw = score_kwargs.pop("sample_weight", None)
        if user_sw is None:
            w_final = w_bal
        else:
            user_sw = np.asarray(user_sw, dtype=float)
            if user_sw.shape != w_bal.shape:
                raise ValueError(f"user sample_weight shape {user_sw.shape} does not match (n_samples,) {w_bal.shape}")
            w_final = w_bal * user_sw
        result = score_func(y_true, y_pred, sample_weight=w_final, **kwargs, **score_kwargs)
        return sign * result

    return scorer
