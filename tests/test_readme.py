"""The README's Python blocks run as written, each in a fresh interpreter."""
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from children import DEADLINE

README = Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), re.MULTILINE | re.DOTALL)

# Appended to each block: whatever it started (a local dask cluster's workers) has ended with it, but
# for multiprocessing's resource tracker, which lives as long as the interpreter.
NOTHING_LEFT = """
import sys as _sys, threading as _threading
_children = __import__("psutil").Process().children(recursive=True) if "distributed" in _sys.modules else []
_children = [" ".join(c.cmdline()) for c in _children]
_children = [c for c in _children if "multiprocessing.resource_tracker" not in c]
assert not _children, f"processes left running: {_children}"
_threads = [t.name for t in _threading.enumerate() if t is not _threading.main_thread() and not t.daemon]
assert not _threads, f"threads left running: {_threads}"
"""


def test_readme_has_python_blocks():
    assert BLOCKS, "no ```python blocks found in README.md"


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_block_runs(code, tmp_path):
    if "dask" in code:
        pytest.importorskip("dask.distributed")
    proc = subprocess.Popen(
        [sys.executable, "-c", code + NOTHING_LEFT], cwd=tmp_path, text=True,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
        env={**os.environ, "PYTHONWARNINGS": "error::DeprecationWarning:dorv"},
    )
    try:
        _, err = proc.communicate(timeout=DEADLINE)
    finally:
        if proc.returncode != 0:  # a timeout or a failure: the interpreter and whatever it started
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
    assert proc.returncode == 0, err
