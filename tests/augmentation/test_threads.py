from functools import partial

import numpy as np
import pytest

from dorv.augmentation import category_balance_augment, gaussian_augment, resample_augment

CALLS = {
    "resample": lambda X, y, seed: resample_augment(X, y, factor=3.0, random_state=seed, sample_weight=y),
    "gaussian": lambda X, y, seed: gaussian_augment(X, y, 3.0, y, X_std=0.1, y_std=0.1, random_state=seed),
    "category-balance": lambda X, y, seed: category_balance_augment(X, y, columns=0, random_state=seed),
}


@pytest.mark.parametrize("call", CALLS, ids=list(CALLS))
def test_concurrent_calls_give_sequential_results(call, same_in_threads):
    rng = np.random.default_rng(0)
    calls = []
    for seed in range(8):
        X = np.c_[rng.integers(0, 5, 50_000), rng.normal(size=(50_000, 4))]
        calls.append(partial(CALLS[call], np.asfortranarray(X) if seed % 2 else X, rng.random(50_000), seed))
    same_in_threads(calls)
