import threading

import numpy as np
import pytest

from dorv.augmentation import category_balance_augment, gaussian_augment, resample_augment

CALLS = {
    "resample": lambda X, y, seed: resample_augment(X, y, factor=3.0, random_state=seed, sample_weight=y),
    "gaussian": lambda X, y, seed: gaussian_augment(X, y, 3.0, y, X_std=0.1, y_std=0.1, random_state=seed),
    "category-balance": lambda X, y, seed: category_balance_augment(X, y, columns=0, random_state=seed),
}


@pytest.mark.parametrize("call", CALLS, ids=list(CALLS))
def test_concurrent_calls_give_sequential_results(call):
    fn = CALLS[call]
    rng = np.random.default_rng(0)
    inputs = []
    for seed in range(8):
        X = np.c_[rng.integers(0, 5, 50_000), rng.normal(size=(50_000, 4))]
        inputs.append((np.asfortranarray(X) if seed % 2 else X, rng.random(50_000), seed))
    expected = [fn(*args) for args in inputs]
    results, errors = [None] * len(inputs), []

    def work(i):
        try:
            results[i] = fn(*inputs[i])
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors
    for got, want in zip(results, expected):
        for a, b in zip(got, want):
            if b is None:
                assert a is None
            else:
                np.testing.assert_array_equal(a, b, strict=True)
