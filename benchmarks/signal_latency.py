"""How long a Ctrl-C waits inside a long call: dorv beside the plain formulation.

For each shot a helper process sends SIGINT to this process at a random 15-40 % of the call's
usual duration (of dorv's call for dorv, of the formulation's for the formulation); the time
from the signal to the KeyboardInterrupt caught around the call is the latency. Shots of dorv and of the formulation alternate. Printed per case: median latency and the
share of shots served later than 100 ms.

The helper process (not a thread of this process) sends the signal, so a call that holds the GIL
cannot delay the signal's sending; both processes read the same monotonic clock. With --busy, a
thread of this process spins in a Python loop throughout (as in busy_thread.py).
Usage: .venv/bin/python benchmarks/signal_latency.py [--n 40000000] [--shots 18] [--busy] [substring-of-case-name ...]
"""
import argparse
import contextlib
import gc
import os
import pathlib
import random
import signal
import statistics
import subprocess
import sys
import time

import numpy as np

from sklearn.metrics import mean_squared_error

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from _timing import Spinner  # noqa: E402
from reference import balanced_scorer as ref_scorer  # noqa: E402
from reference import category_balance as ref_balance  # noqa: E402
from reference import histogram as ref_histogram  # noqa: E402
from reference import logarithm_scaler as ref_scaler  # noqa: E402
from reference import metrics as ref  # noqa: E402

import dorv.metrics as dm  # noqa: E402
from dorv.augmentation import category_balance_augment, histogram_augment  # noqa: E402
from dorv.metrics import make_categorical_balanced_scorer  # noqa: E402
from dorv.preprocessing import LogarithmScaler  # noqa: E402

# Sleeps until each absolute time.perf_counter() value it reads, sends SIGINT to its parent and
# writes back when it sent it.
_SENDER = r"""
import os, signal, sys, time
parent = os.getppid()
for line in sys.stdin:
    at = float(line)
    while (left := at - time.perf_counter()) > 0:
        time.sleep(min(left, 0.002) if left < 0.01 else left - 0.005)
    sent = time.perf_counter()
    os.kill(parent, signal.SIGINT)
    print(sent, flush=True)
"""


class Sender:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", _SENDER], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)

    def shot(self, call, delay):
        """Latency of one SIGINT `delay` seconds into `call`, or None when the call ended first."""
        start = time.perf_counter()
        self.proc.stdin.write(f"{start + delay!r}\n")
        self.proc.stdin.flush()
        try:
            call()
            caught = None
            time.sleep(0.5)  # the signal still comes: take it here
        except KeyboardInterrupt:
            caught = time.perf_counter()
        sent = float(self.proc.stdout.readline())
        return None if caught is None else caught - sent

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def _data(n):
    rng = np.random.default_rng(0)
    y_true = rng.lognormal(1.0, 1.0, size=n)
    y_pred = y_true * rng.lognormal(0.0, 0.3, size=n)
    return y_true, y_pred, rng.random(n)


class _SecondColumn:
    """A fitted model that predicts X[:, 1]: the scorer's time is the scorer's own."""

    def predict(self, X):
        return X[:, 1]


def _augmentation_cases():
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(4_000_000, 4)), rng.exponential(size=4_000_000) ** 3
    kw = dict(factor=1.5, random_state=0)
    yield ("histogram_augment 4e6 x 4, factor 1.5", lambda: histogram_augment(X, y, **kw),
           lambda: ref_histogram.histogram_augment(X, y, **kw))
    n = 2_000_000
    Xc = np.c_[rng.choice(4, size=n, p=[0.6, 0.25, 0.1, 0.05]), rng.normal(size=n)]
    yc = rng.normal(size=n)
    kw = dict(columns=0, random_state=0)
    yield ("category_balance_augment 2e6 rows", lambda: category_balance_augment(Xc, yc, **kw),
           lambda: ref_balance.category_balance_augment(Xc, yc, **kw))
    n = 3_000_000
    Xs = np.c_[rng.integers(0, 1_000_000, size=n).astype(float), rng.normal(size=n)]
    ys = rng.normal(size=n)
    ours = make_categorical_balanced_scorer(mean_squared_error, columns=0)
    theirs = ref_scorer.make_categorical_balanced_scorer(mean_squared_error, columns=0)
    yield ("balanced scorer 3e6 rows, 1e6 keys", lambda: ours(_SecondColumn(), Xs, ys),
           lambda: theirs(_SecondColumn(), Xs, ys))


def cases(n):
    y_true, y_pred, w = _data(n)
    for name in ("mean_squared_log_error", "log_r2_score"):
        ours, theirs = getattr(dm, name), getattr(ref, name)
        yield (f"{name} weighted", lambda o=ours: o(y_true, y_pred, sample_weight=w),
               lambda t=theirs: t(y_true, y_pred, sample_weight=w))
    yield ("fraction_of_variance_unexplained weighted",
           lambda: dm.fraction_of_variance_unexplained(y_true, y_pred, sample_weight=w),
           lambda: ref.fraction_of_variance_unexplained(y_true, y_pred, sample_weight=w))
    X = y_true.reshape(-1, 10)
    yield ("LogarithmScaler(mode='log1p', eps=1e-3) fit_transform",
           lambda: LogarithmScaler(mode="log1p", eps=1e-3).fit_transform(X),
           lambda: ref_scaler.LogarithmScaler(mode="log1p", eps=1e-3).fit_transform(X))
    yield from _augmentation_cases()


def duration(call, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def summary(latencies):
    if not latencies:
        return f"{'-':>9} {'-':>9}"
    over = sum(x > 0.1 for x in latencies)
    return f"{statistics.median(latencies) * 1e3:6.1f} ms {over:3d}/{len(latencies):<3d}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=40_000_000)
    parser.add_argument("--shots", type=int, default=18)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--busy", action="store_true", help="a thread spins in Python beside the calls")
    parser.add_argument("filters", nargs="*")
    args = parser.parse_args()
    pick = random.Random(args.seed)
    sender = Sender()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print(f"n={args.n}, {args.shots} shots each{', beside a busy thread' if args.busy else ''}; "
          "median latency, shots over 100 ms")
    print(f"{'case':<48} {'call (dorv, formulation)':>18} {'dorv':>16} {'formulation':>16}")
    with Spinner() if args.busy else contextlib.nullcontext():
        run(args, pick, sender)


def run(args, pick, sender):
    try:
        for name, ours, theirs in cases(args.n):
            if args.filters and not any(f in name for f in args.filters):
                continue
            calls = {"dorv": ours, "formulation": theirs}
            took = {key: duration(call) for key, call in calls.items()}
            lat = {key: [] for key in calls}
            for _ in range(args.shots):
                for key, call in calls.items():
                    gc.collect()
                    latency = sender.shot(call, pick.uniform(0.15, 0.40) * took[key])
                    if latency is not None:
                        lat[key].append(latency)
            print(f"{name:<48} {took['dorv'] * 1e3:7.0f} {took['formulation'] * 1e3:7.0f} ms "
                  f"{summary(lat['dorv']):>16} {summary(lat['formulation']):>16}", flush=True)
    finally:
        sender.close()


if __name__ == "__main__":
    main()
