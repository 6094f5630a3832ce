"""The SMOTE classifier's steps in plain NumPy, for seeded replays (smote_augment's are reference.smote's)."""
import math

import numpy as np
from sklearn.neighbors import NearestNeighbors
from sklearn.utils.validation import check_random_state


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

