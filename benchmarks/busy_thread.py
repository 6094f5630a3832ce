"""dorv beside the plain formulation while another Python thread of the process is busy.

Each row is timed alone and with one thread spinning in a Python loop (default switch interval),
dorv and the plain formulation interleaved in one process. Printed ratios:
  busy/alone     dorv under the busy thread / dorv alone (1 means the busy thread costs nothing)
  plain/dorv     plain formulation / dorv, both under the busy thread (above 1 means dorv is faster)
Usage: .venv/bin/python benchmarks/busy_thread.py [--repeat 3] [substring-of-row-name ...]
"""
import argparse
import pathlib
import sys

import numpy as np
from sklearn.linear_model import BayesianRidge, Lasso, LinearRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from _timing import Spinner, best_time, one_blas_thread, same_result  # noqa: E402
from reference import gaussian as ref_gaussian  # noqa: E402
from reference import logarithm_scaler as ref_scaler  # noqa: E402
from reference import metrics as ref_metrics  # noqa: E402
from reference import resample as ref_resample  # noqa: E402
from reference import voting as ref_voting  # noqa: E402

from dorv.augmentation import gaussian_augment, resample_augment  # noqa: E402
from dorv.ensemble import VotingRegressor  # noqa: E402
from dorv.metrics import mean_squared_log_error  # noqa: E402
from dorv.preprocessing import LogarithmScaler  # noqa: E402


def rows():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(100_000, 20))
    y = rng.normal(size=100_000)
    yield ("resample_augment 100000x20 factor 10",
           lambda: resample_augment(X, y, factor=10.0, random_state=0),
           lambda: ref_resample.resample_augment(X, y, factor=10.0, random_state=0))
    yield ("gaussian_augment 100000x20 factor 10 X_std=0.1",
           lambda: gaussian_augment(X, y, 10.0, X_std=0.1, random_state=0),
           lambda: ref_gaussian.gaussian_augment(X, y, 10.0, X_std=0.1, random_state=0))

    # The log metrics transform long inputs in blocks, one NumPy call each.
    for n in (4_000_000, 40_000_000):
        t, p = rng.random(n) * 10, rng.random(n) * 10
        for shape in ((n,), (n // 3, 3)):
            tt, pp = t[:np.prod(shape)].reshape(shape), p[:np.prod(shape)].reshape(shape)
            yield (f"mean_squared_log_error {n} values, shape {shape}",
                   lambda tt=tt, pp=pp: mean_squared_log_error(tt, pp),
                   lambda tt=tt, pp=pp: ref_metrics.mean_squared_log_error(tt, pp))
        del t, p

    Xs = rng.random((1_000_000, 4)) * 100
    ours = LogarithmScaler(mode="log1p", eps=1e-3).fit(Xs)
    theirs = ref_scaler.LogarithmScaler(mode="log1p", eps=1e-3).fit(Xs)
    yield ("LogarithmScaler(log1p, eps=1e-3) transform 1000000x4",
           lambda: ours.transform(Xs), lambda: theirs.transform(Xs))
    del Xs
    # Above 2**24 elements the scaler's steps run in blocks, one NumPy call each.
    Xl = rng.random((5_000_000, 4)) * 100
    ours_l, theirs_l = LogarithmScaler(mode="log1p").fit(Xl), ref_scaler.LogarithmScaler(mode="log1p").fit(Xl)
    Zl = ours_l.transform(Xl)
    yield ("LogarithmScaler(log1p) transform 5000000x4",
           lambda: ours_l.transform(Xl), lambda: theirs_l.transform(Xl))
    yield ("LogarithmScaler(log1p) inverse_transform 5000000x4",
           lambda: ours_l.inverse_transform(Zl), lambda: theirs_l.inverse_transform(Zl))
    del Xl, Zl

    Xv = rng.normal(size=(100_000, 8))
    yv = Xv @ rng.normal(size=8) + rng.normal(size=100_000)
    members = [m.fit(Xv[:2000], yv[:2000]) for m in (
        LinearRegression(), Ridge(alpha=10.0), Lasso(alpha=0.1), BayesianRidge(),
        DecisionTreeRegressor(max_depth=6, random_state=0))]
    v = VotingRegressor([(f"m{k}", m) for k, m in enumerate(members)]).assume_fitted()
    yield ("VotingRegressor.predict(return_std=True) 100000 rows",
           one_blas_thread(lambda: v.predict(Xv, return_std=True)),
           one_blas_thread(lambda: ref_voting.predict(members, Xv, return_std=True)))


def measure(ours, theirs, repeat=3):
    if not same_result(ours(), theirs()):
        raise AssertionError("dorv's result differs from the plain formulation's")
    alone = min(best_time(ours, 1, 1) for _ in range(repeat))
    busy, plain = float("inf"), float("inf")
    with Spinner():
        for _ in range(repeat):
            busy = min(busy, best_time(ours, 1, 1))
            plain = min(plain, best_time(theirs, 1, 1))
    return alone, busy, plain


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3, help="timings of each side (the best is printed)")
    parser.add_argument("filters", nargs="*")
    args = parser.parse_args()
    switch = sys.getswitchinterval()
    print(f"switch interval {switch * 1e3:.1f} ms; best of {args.repeat}; goals: busy at most 2 x alone + "
          "2 switch intervals, and at most plain busy")
    print(f"{'call':<56} {'alone':>9} {'busy':>9} {'plain busy':>11} {'busy/alone':>11} {'plain/dorv':>11} "
          f"{'goals':>6}")
    for name, ours, theirs in rows():
        if args.filters and not any(f in name for f in args.filters):
            continue
        alone, busy, plain = measure(ours, theirs, args.repeat)
        met = busy <= 2 * alone + 2 * switch and busy <= plain
        print(f"{name:<56} {alone * 1e3:6.1f} ms {busy * 1e3:6.1f} ms {plain * 1e3:8.1f} ms "
              f"{busy / alone:11.2f} {plain / busy:11.2f} {'met' if met else 'missed':>6}", flush=True)


if __name__ == "__main__":
    main()
