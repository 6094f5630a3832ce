"""The SMOTE meta-estimators' steps in plain NumPy, for seeded replays (smote_augment's are reference.smote's)."""
import math

import numpy as np
from sklearn.neighbors import NearestNeighbors
from sklearn.utils.validation import _num_samples, check_random_state, check_X_y

from reference.smote import smote_augment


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
                     n_jobs=None, extrapolation=0.0, sample_weight=None, sample_weight_mode="passthrough"):
    """The rows, labels and weights SMOTEAugmentedClassifier.fit hands to the inner fit."""
    X, y = check_X_y(X, y, multi_output=False)
    rng = check_random_state(random_state)
    n_samples = _num_samples(X)
    if factor < 1.0:
        raise ValueError("factor must be >= 1.0 for SMOTE augmentation")
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume'}")
    if sample_weight is not None and np.asarray(sample_weight).shape != (n_samples,):
        raise ValueError(f"sample_weight should have shape ({n_samples},), got {np.asarray(sample_weight).shape}")

    def unchanged_size(X, y, sample_weight):
        if shuffle:
            idx = rng.permutation(n_samples)
            X, y = X[idx], y[idx]
            if sample_weight is not None:
                sample_weight = np.asarray(sample_weight)[idx]
        return X, y, sample_weight

    if factor == 1.0:
        return unchanged_size(X, y, sample_weight)
    y_arr = np.asarray(y)
    classes = np.unique(y_arr)
    n_total = int(round(n_samples * (factor - 1.0)))
    if n_total <= 0:
        return unchanged_size(X, y, sample_weight)
    shares = class_shares([int(np.sum(y_arr == c)) for c in classes], n_samples, n_total)
    rows, labels = [], []
    for c, n_c in zip(classes, shares):
        if n_c <= 0:
            continue
        mask = y_arr == c
        X_c = X[mask]
        sw_c = np.asarray(sample_weight)[mask] if sample_weight is not None else None
        if X_c.shape[0] <= 1:
            continue
        k = min(k_neighbors, X_c.shape[0] - 1)
        if k <= 0:
            continue
        nn = NearestNeighbors(n_neighbors=k + 1, algorithm=algorithm, n_jobs=n_jobs)
        nn.fit(X_c)
        neigh_idx = nn.kneighbors(X_c)[1][:, 1:]
        if sample_weight is not None and mode == "consume":
            total = float(sw_c.sum())
            if not np.isfinite(total) or total <= 0:
                raise ValueError("Sum of sample_weight must be positive")
            base_idx = rng.choice(X_c.shape[0], size=n_c, replace=True, p=sw_c / total)
        else:
            base_idx = rng.randint(0, X_c.shape[0], size=n_c)
        neigh_choice = rng.randint(0, k, size=n_c)
        neigh_pick = neigh_idx[base_idx, neigh_choice]
        base_X = X_c[base_idx]
        neigh_X = X_c[neigh_pick]
        alpha = rng.rand(n_c)
        if extrapolation and extrapolation > 0.0:
            alpha = (extrapolation + 1.0) * alpha - extrapolation / 2.0
        rows.append(base_X + alpha[:, np.newaxis] * (neigh_X - base_X))
        labels.append(np.full(n_c, c))
    if not rows:
        X_aug, y_aug = X, y
        sw_aug = None if sample_weight is None else np.asarray(sample_weight)
    else:
        X_synth = np.vstack(rows)
        y_synth = np.concatenate(labels)
        X_aug, y_aug = np.vstack([X, X_synth]), np.concatenate([y_arr, y_synth])
        sw_aug = None
        if sample_weight is not None and mode == "passthrough":
            sw_aug = np.concatenate([np.asarray(sample_weight), np.ones(X_synth.shape[0], dtype=float)])
    if shuffle:
        idx = rng.permutation(X_aug.shape[0])
        X_aug, y_aug = X_aug[idx], y_aug[idx]
        if sw_aug is not None:
            sw_aug = sw_aug[idx]
    return X_aug, y_aug, sw_aug


def regressor_steps(X, y, factor=10.0, k_neighbors=5, distance_weights=None, random_state=None, shuffle=True,
                    algorithm="auto", n_jobs=None, extrapolation=0.0, sample_weight_mode="passthrough",
                    sample_weight=None):
    """The rows, targets and weights SMOTEAugmentedRegressor.fit hands to the inner fit."""
    X, y = check_X_y(X, y, multi_output=True, y_numeric=True)
    rng = check_random_state(random_state)
    y_was_1d = len(y.shape) == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    X_aug, y_aug, sw_aug = smote_augment(X, y, factor=factor, distance_weights=distance_weights,
                                         k_neighbors=k_neighbors, random_state=rng, shuffle=False,
                                         algorithm=algorithm, n_jobs=n_jobs, extrapolation=extrapolation,
                                         sample_weight=sample_weight, sample_weight_mode=sample_weight_mode)
    if shuffle:
        indices = np.arange(_num_samples(X_aug))
        rng.shuffle(indices)
        X_aug, y_aug = X_aug[indices], y_aug[indices]
        if sw_aug is not None:
            sw_aug = sw_aug[indices]
    if y_was_1d:
        y_aug = y_aug.ravel()
    return X_aug, y_aug, sw_aug
