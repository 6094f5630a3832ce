import os
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter and returns its stdout (fails on a non-zero exit)."""

    def run(code):
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONWARNINGS": "error::DeprecationWarning:dorv"},
        )
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    return run
