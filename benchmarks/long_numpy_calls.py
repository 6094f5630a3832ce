"""The single NumPy calls of the augmentations that a Ctrl-C waits for, at signal_latency.py's sizes.

Each is one call of NumPy's RandomState, as both dorv and the plain formulation make it: a signal is
served only when it returns. Printed: the best and the median of the timings.
Usage: .venv/bin/python benchmarks/long_numpy_calls.py [--repeat 7]
"""
import argparse
import statistics
import time

import numpy as np


def cases():
    n = 4_000_000  # histogram_augment on 4e6 rows with factor 1.5
    weights = np.random.default_rng(0).random(n)
    p = weights / weights.sum()
    rows = np.arange(n)
    yield ("histogram_augment: RandomState.choice, 2e6 draws from 4e6 rows with p",
           lambda rng: rng.choice(rows, size=n // 2, replace=True, p=p))
    joined = np.arange(n + n // 2)
    yield ("histogram_augment: RandomState.shuffle of 6e6 row positions", lambda rng: rng.shuffle(joined))
    # category_balance_augment on 2e6 rows in four categories: 4.8e6 rows after balancing
    yield ("category_balance_augment: RandomState.permutation(4.8e6)", lambda rng: rng.permutation(4_800_000))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    print(f"{'call':<72} {'best':>9} {'median':>9}")
    for name, call in cases():
        rng = np.random.RandomState(0)
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            call(rng)
            times.append(time.perf_counter() - start)
        print(f"{name:<72} {min(times) * 1e3:6.0f} ms {statistics.median(times) * 1e3:6.0f} ms", flush=True)


if __name__ == "__main__":
    main()
