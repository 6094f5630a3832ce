"""The SMOTE family's documented steps in plain NumPy, for seeded replays, and a recording generator."""
import math

import numpy as np
from sklearn.neighbors import NearestNeighbors
from sklearn.utils import check_consistent_length
from sklearn.utils.validation import _num_samples, check_array, check_random_state


def smote_augment_steps(X, y, factor=10.0, k_neighbors=5, random_state=None, distance_weights=None, shuffle=True,
                        algorithm="auto", n_jobs=None, extrapolation=0.0, *, sample_weight=None,
                        sample_weight_mode="passthrough"):
    X = check_array(X, accept_sparse=False, ensure_2d=True)
    y_valid = check_array(y, ensure_2d=False)
    y_was_1d = y_valid.ndim == 1
    y = y_valid.reshape(-1, 1) if y_was_1d else y_valid
    check_consistent_length(X, y)
    n_samples = _num_samples(X)
    if factor < 1.0:
        raise ValueError("factor must be >= 1.0 for SMOTE augmentation, got %r" % (factor,))
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume'}")
    sw = None if sample_weight is None else np.asarray(sample_weight)
    if sw is not None and sw.shape != (n_samples,):
        raise ValueError(f"sample_weight should have shape ({n_samples},), got {sw.shape}")

    def early_weights():
        return np.ones(n_samples, dtype=float) if mode == "consume" else sw

    if factor == 1.0:
        if not shuffle:
            return X, y_valid, early_weights()
        indices = check_random_state(random_state).permutation(n_samples)
        w = np.ones(n_samples, dtype=float) if mode == "consume" else (None if sw is None else sw[indices])
        yo = y[indices]
        return X[indices], yo.reshape(-1) if y_was_1d else yo, w
    n_synthetic = int(round(n_samples * (factor - 1.0)))
    if n_synthetic == 0:
        return X, y_valid, early_weights()
    k = min(k_neighbors, n_samples - 1)
    if k <= 0:
        return X, y_valid, early_weights()
    rng = check_random_state(random_state)
    metric_params = None
    if distance_weights is not None:
        dw = np.asarray(distance_weights)
        if dw.shape != (X.shape[1],):
            raise ValueError(f"distance_weights must have shape ({X.shape[1]},), got {dw.shape}")
        metric_params = {"w": dw}
    nn = NearestNeighbors(n_neighbors=k + 1, algorithm=algorithm, n_jobs=n_jobs, metric="minkowski",
                          metric_params=metric_params)
    nn.fit(X)
    neighbor_indices = nn.kneighbors(X)[1][:, 1:]
    if mode == "consume" and sw is not None:
        if np.any(sw < 0):
            raise ValueError("sample_weight must be non-negative")
        total = float(sw.sum())
        if not np.isfinite(total) or total <= 0:
            raise ValueError("Sum of sample_weight must be positive")
        selected = rng.choice(n_samples, size=n_synthetic, replace=True, p=sw / total)
    else:
        selected = rng.randint(0, n_samples, size=n_synthetic)
    slots = rng.randint(0, k, size=n_synthetic)
    chosen = neighbor_indices[selected, slots]
    alpha = rng.rand(n_synthetic)
    if extrapolation and extrapolation > 0.0:
        alpha = (extrapolation + 1.0) * alpha - extrapolation / 2.0
    X_aug = np.vstack([X, X[selected] + alpha[:, np.newaxis] * (X[chosen] - X[selected])])
    y_aug = np.vstack([y, y[selected] + alpha[:, np.newaxis] * (y[chosen] - y[selected])])
    if mode == "consume":
        sw_aug = np.ones(X_aug.shape[0], dtype=float)
    elif sw is None:
        sw_aug = None
    else:
        clipped = np.clip(alpha, 0.0, 1.0)
        sw_aug = np.concatenate([sw, (1.0 - clipped) * sw[selected] + clipped * sw[chosen]])
    if shuffle:
        indices = rng.permutation(X_aug.shape[0])
        X_aug, y_aug = X_aug[indices], y_aug[indices]
        if sw_aug is not None:
            sw_aug = sw_aug[indices]
    return X_aug, y_aug.reshape(-1) if y_was_1d else y_aug, sw_aug


def class_shares(counts, n_samples, target):
    """Rows per class: the rounded shares, or the largest-remainder rule when they overshoot."""
    exact = [target * (count / float(n_samples)) for count in counts]
    shares = [max(0, int(round(e))) for e in exact]
    if sum(shares) > target:
        shares = [int(math.floor(e)) for e in exact]
    delta = target - sum(shares)
    remainders = [e - s for e, s in zip(exact, shares)]
    order = sorted(range(len(counts)), key=lambda i: remainders[i], reverse=True)
    for i in range(delta):
        shares[order[i % len(order)]] += 1
    return shares


def classifier_steps(X, y, factor=2.0, k_neighbors=5, random_state=None, shuffle=True, algorithm="auto",
                     extrapolation=0.0, sample_weight=None, sample_weight_mode="passthrough"):
    """The rows, labels and weights SMOTEAugmentedClassifier.fit hands to the inner fit."""
    rng = check_random_state(random_state)
    n_samples = len(X)
    mode = sample_weight_mode.lower()
    n_total = int(round(n_samples * (factor - 1.0)))
    if factor == 1.0 or n_total <= 0:
        if shuffle:
            idx = rng.permutation(n_samples)
            X, y = X[idx], y[idx]
            if sample_weight is not None:
                sample_weight = np.asarray(sample_weight)[idx]
        return X, y, sample_weight
    classes = np.unique(y)
    shares = class_shares([int(np.sum(y == c)) for c in classes], n_samples, n_total)
    rows, labels = [], []
    for c, n_c in zip(classes, shares):
        mask = y == c
        X_c = X[mask]
        if n_c <= 0 or len(X_c) <= 1:
            continue
        k = min(k_neighbors, len(X_c) - 1)
        if k <= 0:
            continue
        neigh = NearestNeighbors(n_neighbors=k + 1, algorithm=algorithm).fit(X_c).kneighbors(X_c)[1][:, 1:]
        if sample_weight is not None and mode == "consume":
            sw_c = np.asarray(sample_weight)[mask]
            base = rng.choice(len(X_c), size=n_c, replace=True, p=sw_c / float(sw_c.sum()))
        else:
            base = rng.randint(0, len(X_c), size=n_c)
        pick = neigh[base, rng.randint(0, k, size=n_c)]
        alpha = rng.rand(n_c)
        if extrapolation and extrapolation > 0.0:
            alpha = (extrapolation + 1.0) * alpha - extrapolation / 2.0
        rows.append(X_c[base] + alpha[:, np.newaxis] * (X_c[pick] - X_c[base]))
        labels.append(np.full(n_c, c))
    if not rows:
        X_aug, y_aug = X, y
        sw_aug = None if sample_weight is None else np.asarray(sample_weight)
    else:
        X_synth = np.vstack(rows)
        X_aug, y_aug = np.vstack([X, X_synth]), np.concatenate([y, np.concatenate(labels)])
        sw_aug = None
        if sample_weight is not None and mode == "passthrough":
            sw_aug = np.concatenate([np.asarray(sample_weight), np.ones(len(X_synth))])
    if shuffle:
        idx = rng.permutation(len(X_aug))
        X_aug, y_aug = X_aug[idx], y_aug[idx]
        if sw_aug is not None:
            sw_aug = sw_aug[idx]
    return X_aug, y_aug, sw_aug


class Recording(np.random.RandomState):
    """Records each draw made from outside as (name, positional args, keyword names)."""

    def __init__(self, seed):
        super().__init__(seed)
        self.calls, self.depth = [], 0

    def __getattribute__(self, name):
        attr = super().__getattribute__(name)
        if name not in ("choice", "permutation", "randint", "rand", "normal", "shuffle"):
            return attr

        def record(*args, **kwargs):
            if not self.depth:
                self.calls.append((name, tuple(a if np.isscalar(a) else "array" for a in args),
                                   {k: v if v is None or np.isscalar(v) else "array" for k, v in kwargs.items()}))
            self.depth += 1
            try:
                return attr(*args, **kwargs)
            finally:
                self.depth -= 1
        return record


def assert_identical(actual, expected):
    """Same dtype, shape and bits (NaN where NaN), or both None."""
    if expected is None:
        assert actual is None
        return
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    np.testing.assert_array_equal(actual, expected, strict=True)
