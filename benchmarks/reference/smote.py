import numpy as np
from sklearn.neighbors import NearestNeighbors
from sklearn.utils import check_consistent_length
from sklearn.utils.validation import _num_samples, check_array, check_random_state


def smote_augment(X, y, factor=10.0, k_neighbors=5, random_state=None, distance_weights=None, shuffle=True,
                  algorithm="auto", n_jobs=None, extrapolation=0.0, *, sample_weight=None,
                  sample_weight_mode="passthrough"):
    X = check_array(X, accept_sparse=False, ensure_2d=True)
    y = check_array(y, ensure_2d=False)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    check_consistent_length(X, y)
    n_samples = _num_samples(X)
    if factor < 1.0:
        raise ValueError("factor must be >= 1.0 for SMOTE augmentation, got %r" % (factor,))
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume'}")
    if sample_weight is not None and np.asarray(sample_weight).shape != (n_samples,):
        raise ValueError(f"sample_weight should have shape ({n_samples},), got {np.asarray(sample_weight).shape}")

    def out(X_out, y_out, sw_out):
        return X_out, y_out.reshape(-1) if y_was_1d else y_out, sw_out

    def early_weights():
        if mode == "consume":
            return np.ones(n_samples, dtype=float)
        return None if sample_weight is None else np.asarray(sample_weight)

    if factor == 1.0:
        if not shuffle:
            return out(X, y, early_weights())
        indices = check_random_state(random_state).permutation(n_samples)
        w = early_weights()
        return out(X[indices], y[indices], w if w is None or mode == "consume" else w[indices])
    n_synthetic = int(round(n_samples * (factor - 1.0)))
    if n_synthetic == 0:
        return out(X, y, early_weights())
    k = min(k_neighbors, n_samples - 1)
    if k <= 0:
        return out(X, y, early_weights())
    random_state = check_random_state(random_state)
    metric_params = None
    if distance_weights is not None:
        dw = np.asarray(distance_weights)
        if dw.shape != (X.shape[1],):
            raise ValueError(f"distance_weights must have shape ({X.shape[1]},), got {dw.shape}")
        metric_params = {"w": dw}
    nn = NearestNeighbors(n_neighbors=k + 1, algorithm=algorithm, n_jobs=n_jobs, metric="minkowski",
                          metric_params=metric_params)
    nn.fit(X)
    _, all_neighbor_indices = nn.kneighbors(X)
    neighbor_indices = all_neighbor_indices[:, 1:]
    if mode == "consume" and sample_weight is not None:
        sw = np.asarray(sample_weight)
        if np.any(sw < 0):
            raise ValueError("sample_weight must be non-negative")
        total = float(sw.sum())
        if not np.isfinite(total) or total <= 0:
            raise ValueError("Sum of sample_weight must be positive")
        selected_indices = random_state.choice(n_samples, size=n_synthetic, replace=True, p=sw / total)
    else:
        selected_indices = random_state.randint(0, n_samples, size=n_synthetic)
    selected_neighbors = random_state.randint(0, k, size=n_synthetic)
    chosen_neighbor_indices = neighbor_indices[selected_indices, selected_neighbors]
    alpha = random_state.rand(n_synthetic)
    if extrapolation and extrapolation > 0.0:
        alpha = (extrapolation + 1.0) * alpha - extrapolation / 2.0
    X_synthetic = X[selected_indices] + alpha[:, np.newaxis] * (X[chosen_neighbor_indices] - X[selected_indices])
    y_synthetic = y[selected_indices] + alpha[:, np.newaxis] * (y[chosen_neighbor_indices] - y[selected_indices])
    X_augmented = np.vstack([X, X_synthetic])
    y_augmented = np.vstack([y, y_synthetic])
    if mode == "consume":
        sw_augmented = np.ones(X_augmented.shape[0], dtype=float)
    elif sample_weight is None:
        sw_augmented = None
    else:
        alpha_clip = np.clip(alpha, 0.0, 1.0)
        w = np.asarray(sample_weight)
        w_syn = (1.0 - alpha_clip) * w[selected_indices] + alpha_clip * w[chosen_neighbor_indices]
        sw_augmented = np.concatenate([w, w_syn])
    if shuffle:
        indices = random_state.permutation(X_augmented.shape[0])
        X_augmented, y_augmented = X_augmented[indices], y_augmented[indices]
        if sw_augmented is not None:
            sw_augmented = sw_augmented[indices]
    return out(X_augmented, y_augmented, sw_augmented)
