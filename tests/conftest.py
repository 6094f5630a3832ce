import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from sklearn.base import BaseEstimator

from children import DEADLINE

# The plain formulations of the benchmarks are the tests' oracles too: `from reference import smote`.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))


def _run_python(code, *args):
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONWARNINGS": "error::DeprecationWarning:dorv"},
        timeout=DEADLINE,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def _outcome(call):
    try:
        return call()
    except Exception as e:
        return e


def _assert_same_results(ours, want):
    if isinstance(want, tuple):
        assert isinstance(ours, tuple) and len(ours) == len(want)
        for a, b in zip(ours, want):
            _assert_same_results(a, b)
    elif want is None or isinstance(want, np.ndarray):
        assert (ours is None) == (want is None)
        if want is not None:
            np.testing.assert_array_equal(ours, want, strict=True)
    else:
        assert type(ours) is type(want)


@pytest.fixture
def same_as_formulation():
    """same_as_formulation(call, expected): call() gives what `expected` gives (a plain formulation to call, or an
    exception instance): the same exception class and message, which names neither C++ nor the binding
    library, or results of the same kinds with equal arrays. Returns call()'s outcome."""

    def check(call, expected):
        ours = _outcome(call)
        want = _outcome(expected) if callable(expected) else expected
        if isinstance(want, BaseException) or isinstance(ours, BaseException):
            assert (type(ours), str(ours)) == (type(want), str(want))
            assert not re.search(r"C\+\+|pybind", str(ours), re.IGNORECASE), str(ours)
        else:
            _assert_same_results(ours, want)
        return ours

    return check


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter, with `args` as its sys.argv[1:], and returns its stdout (fails on a
    non-zero exit)."""
    return _run_python


@pytest.fixture
def import_order():
    """The names of dorv's modules that the import system looks up, in order, while `statement` runs in a
    fresh interpreter that has imported dorv."""

    def order(statement):
        out = _run_python(
            f"""
            import json, sys
            import dorv
            asked = []
            class Recorder:
                def find_spec(self, name, path=None, target=None):
                    if name.startswith("dorv."):
                        asked.append(name)
            sys.meta_path.insert(0, Recorder())
            {statement}
            print(json.dumps(asked))
            """
        )
        return json.loads(out)

    return order


def assert_same_result(got, want):
    """Equal values of equal types: arrays with their dtype and shape, containers item by item."""
    if want is None:
        assert got is None
    elif isinstance(want, np.ndarray):
        np.testing.assert_array_equal(got, want, strict=True)
    elif isinstance(want, (tuple, list)):
        assert type(got) is type(want) and len(got) == len(want)
        for a, b in zip(got, want):
            assert_same_result(a, b)
    elif isinstance(want, dict):
        assert list(got) == list(want)
        for key in want:
            assert_same_result(got[key], want[key])
    else:
        assert got == want


def _same_in_threads(calls, *, repeat=1, check=assert_same_result):
    expected = [call() for call in calls]
    results, errors = [[] for _ in calls], []

    def work(i):
        try:
            for _ in range(repeat):
                results[i].append(calls[i]())
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(calls))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors, errors
    for got, want in zip(results, expected):
        assert len(got) == repeat
        for result in got:
            check(result, want)


@pytest.fixture
def same_in_threads():
    """Calls each function of `calls` once on its own, then `repeat` times in a thread of its own while the
    other threads run theirs, and checks every threaded result against the first (`check(got, want)`)."""
    return _same_in_threads


# Calls of fn, each with its own window, before serves_other_threads reports the last one's: on a loaded
# machine the other thread may get no processor during one call.
_CALLS = 20


def _serves_other_threads(fn, *, tick=0.001, busy=False, switch_interval=None, until=bool):
    stamps, noted, done = [], threading.Event(), threading.Event()

    def other():
        while not done.is_set():
            stamps.append(time.perf_counter())
            noted.set()
            if busy:  # runs Python until the next tick
                while time.perf_counter() < stamps[-1] + tick:
                    pass
            else:
                time.sleep(tick)

    interval = sys.getswitchinterval()
    if switch_interval is not None:
        sys.setswitchinterval(switch_interval)
    t = threading.Thread(target=other)
    try:
        t.start()
        noted.wait()
        for _ in range(_CALLS):
            start = time.perf_counter()
            result = fn()
            end = time.perf_counter()
            during = [s for s in stamps if start < s < end]
            if until(during):
                break
    finally:
        done.set()
        t.join()
        sys.setswitchinterval(interval)
    return result, during


@pytest.fixture
def serves_other_threads():
    """Calls `fn()` while another thread notes the clock every `tick` seconds, sleeping in between or, when
    `busy`, running Python; returns fn's result and the times the other thread noted while that call ran.
    fn is called again, up to a bound, until the times noted within one call alone satisfy `until` (some
    time noted, by default). A call that holds the interpreter in C throughout still lets the other thread
    in where it runs Python code, as at its ends."""
    return _serves_other_threads


@pytest.fixture
def same_result():
    """assert_same_result(got, want): equal values of equal types, arrays with their dtype and shape."""
    return assert_same_result


@pytest.fixture
def keyboard_interrupts():
    """SIGINT raises KeyboardInterrupt while the test runs, as in an interpreter started from a terminal,
    however the suite was started (a background job of a shell starts with SIGINT ignored). The interpreters
    that the test starts meanwhile get SIGINT's default disposition, and so Python's handler: exec resets a
    handled signal to its default, where an ignored one stays ignored."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


class Interrupted(Exception):
    """What the SIGALRM handler of signal_interrupts raises."""


def _signal_interrupts(fn, after):
    where = []

    def handler(signum, frame):
        where.append(frame.f_code)
        raise Interrupted

    old = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(Interrupted):
            signal.setitimer(signal.ITIMER_REAL, after)  # armed right before the call, in the block
            fn()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    return where


@pytest.fixture
def signal_interrupts():
    """Calls `fn()` with SIGALRM due `after` seconds later, whose handler raises; checks that fn raised it and
    returns the code objects the handler ran in."""
    return _signal_interrupts


class RecordingRandomState(np.random.RandomState):
    """A seeded RandomState that records each draw asked of it from outside as (method, args, kwargs);
    the draws those methods make of each other are not recorded."""

    DRAWS = ("choice", "permutation", "randint", "rand", "normal", "shuffle")

    def __init__(self, seed):
        super().__init__(seed)
        self.calls, self.depth = [], 0

    def __getattribute__(self, name):
        attr = super().__getattribute__(name)
        if name not in RecordingRandomState.DRAWS:
            return attr

        def record(*args, **kwargs):
            if not self.depth:
                self.calls.append((name, args, kwargs))
            self.depth += 1
            try:
                return attr(*args, **kwargs)
            finally:
                self.depth -= 1

        return record

    def summary(self):
        """The recorded calls with each array argument written as "array"."""

        def brief(value):
            return value if value is None or np.isscalar(value) or isinstance(value, tuple) else "array"

        return [(name, tuple(brief(a) for a in args), {k: brief(v) for k, v in kwargs.items()})
                for name, args, kwargs in self.calls]


@pytest.fixture
def recording_rng():
    """RecordingRandomState: `recording_rng(seed)` makes one."""
    return RecordingRandomState


def _python_twin(name, signature):
    namespace = {}
    exec(f"def __init__(self, {signature[1:-1]}):\n"
         "    for key, value in list(locals().items())[1:]:\n"
         "        setattr(self, key, value)\n", namespace)
    return type(name, (BaseEstimator,), {"__init__": namespace["__init__"]})


@pytest.fixture
def python_twin():
    """A Python estimator class called `name` whose __init__ has `signature` (as str(inspect.signature)
    writes it) and stores each parameter: the oracle for get_params, clone and repr."""
    return _python_twin
