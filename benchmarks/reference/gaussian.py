import numpy as np
from sklearn.utils.validation import check_random_state, check_X_y


def gaussian_augment(X, y, factor=10.0, sample_weight=None, sample_weight_mode="passthrough", X_std=None,
                     y_std=None, rel_std=False, shuffle=True, random_state=None):
    y_numeric = y_std is not None and float(y_std) > 0.0
    X, y = check_X_y(X, y, multi_output=True, y_numeric=y_numeric)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    n_samples = X.shape[0]
    if factor <= 0:
        raise ValueError("factor must be positive, got %r" % (factor,))
    random_state = check_random_state(random_state)
    n_target = max(1, int(round(n_samples * float(factor))))
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume'}")
    p = None
    if sample_weight is not None:
        sw = np.asarray(sample_weight)
        if sw.shape != (n_samples,):
            raise ValueError(f"sample_weight should have shape ({n_samples},), got {sw.shape}")
        if mode == "consume":
            if np.any(sw < 0):
                raise ValueError("sample_weight must be non-negative")
            total_w = float(sw.sum())
            if not np.isfinite(total_w) or total_w <= 0:
                raise ValueError("Sum of sample_weight must be positive")
            p = sw / total_w

    def weights(n, indices):
        if mode == "consume":
            return np.ones(n, dtype=float)
        if sample_weight is None:
            return None
        return np.asarray(sample_weight) if indices is None else np.asarray(sample_weight)[indices]

    def out(X_out, y_out, sw_out):
        return X_out, y_out.reshape(-1) if y_was_1d else y_out, sw_out

    if n_target == n_samples:
        if not shuffle:
            return out(X, y, weights(n_samples, None))
        indices = random_state.permutation(n_samples)
        return out(X[indices], y[indices], weights(n_samples, indices))
    if n_target < n_samples:
        indices = random_state.choice(n_samples, size=n_target, replace=False, p=p)
        X_out, y_out = X[indices], y[indices]
        if shuffle:
            order = random_state.permutation(n_target)
            X_out, y_out, indices = X_out[order], y_out[order], indices[order]
        return out(X_out, y_out, weights(n_target, indices))
    n_new = n_target - n_samples
    if mode == "consume":
        indices = random_state.choice(n_samples, size=n_new, replace=True, p=p)
    else:
        indices = random_state.randint(0, n_samples, size=n_new)
    X_aug = X[indices].copy()
    y_aug = y[indices].copy()
    if X_std is not None and X_std > 0:
        noise_std = np.abs(X_aug * X_std) if rel_std else X_std
        X_aug = X_aug.astype(np.float64)
        X_aug += random_state.normal(0, noise_std, X_aug.shape)
    if y_std is not None and y_std > 0:
        noise_std = np.abs(y_aug * y_std) if rel_std else y_std
        y_aug = y_aug.astype(np.float64)
        y_aug += random_state.normal(0, noise_std, y_aug.shape)
    X_combined = np.vstack([X, X_aug])
    y_combined = np.vstack([y, y_aug])
    if mode == "consume":
        sw_combined = np.ones(X_combined.shape[0], dtype=float)
    elif sample_weight is None:
        sw_combined = None
    else:
        sw_combined = np.concatenate([np.asarray(sample_weight), np.asarray(sample_weight)[indices]])
    if shuffle:
        perm = random_state.permutation(len(X_combined))
        X_combined, y_combined = X_combined[perm], y_combined[perm]
        if sw_combined is not None:
            sw_combined = sw_combined[perm]
    return out(X_combined, y_combined, sw_combined)
