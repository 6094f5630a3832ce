"""Threads inside dorv while the interpreter exits end as they would inside NumPy: the process exits
with the status its main thread gives it, however far the other threads got. Each case runs in
several fresh interpreters at once, each ending at another point of the calls."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from children import DEADLINE
from long_calls import CALLS

RUNS = 4


def _exits(code, *, interrupt_after=None):
    """The exit statuses and error outputs of RUNS interpreters running `code` (formatted with the run's
    `share`, in (0, 1)); with `interrupt_after`, each gets SIGINT that many seconds, scaled by its share,
    after it prints its first line."""
    env = {**os.environ, "PYTHONPATH": str(Path(__file__).resolve().parent)}
    shares = [(run + 0.5) / RUNS for run in range(RUNS)]
    procs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(code).format(share=share)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
             for share in shares]
    # One deadline for every wait below: past it the interpreters are killed, which ends the waits.
    hung = threading.Event()
    watchdog = threading.Timer(DEADLINE, lambda: (hung.set(), [proc.kill() for proc in procs]))
    watchdog.start()
    outcomes = []
    try:
        if interrupt_after is not None and all(proc.stdout.readline() == "ready\n" for proc in procs):
            start = time.monotonic()
            for proc, share in sorted(zip(procs, shares), key=lambda ps: ps[1]):
                time.sleep(max(0.0, start + interrupt_after * share - time.monotonic()))
                proc.send_signal(signal.SIGINT)
        for proc in procs:
            _, err = proc.communicate()
            outcomes.append((proc.returncode, err))
    finally:
        watchdog.cancel()
        for proc in procs:  # still running only when a wait above failed
            proc.kill()
            proc.wait()
    assert not hung.is_set(), "an interpreter did not exit"
    return outcomes


# The main thread returns while a daemon thread runs the call over and over.
DAEMON = """
    import threading, time
    from long_calls import CALLS
    call = CALLS[{name!r}]
    start = time.perf_counter(); call(); took = time.perf_counter() - start
    started = threading.Event()
    def loop():
        while True:
            started.set()
            call()
    threading.Thread(target=loop, daemon=True).start()
    started.wait()
    time.sleep(took * {{share}})
"""


@pytest.mark.parametrize("name", CALLS, ids=list(CALLS))
def test_exit_with_a_daemon_thread_inside_a_call(name):
    for code, err in _exits(DAEMON.format(name=name)):
        assert code == 0, err


# Ctrl-C while joblib's threads run calls: the KeyboardInterrupt ends the main thread, and the
# interpreter exits by SIGINT with the workers still inside dorv.
INTERRUPTED = """
    import joblib, numpy as np
    from dorv.metrics import mean_squared_log_error
    rng = np.random.default_rng(0)
    y, p = rng.random(4_000_000), rng.random(4_000_000)
    mean_squared_log_error(y, p)
    print("ready", flush=True)
    joblib.Parallel(n_jobs=4, backend="threading")(
        joblib.delayed(mean_squared_log_error)(y, p) for _ in range(100_000))
"""


def test_ctrl_c_while_threads_run_calls(keyboard_interrupts):
    for code, err in _exits(INTERRUPTED, interrupt_after=1.0):
        assert code == -signal.SIGINT, err
        assert "KeyboardInterrupt" in err
