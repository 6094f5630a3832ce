"""An interpreter that imports dorv while numpy.ndarray, numpy.random.RandomState, NumPy's scalar types or its log
ufuncs are bound to something else trusts nothing as NumPy's own for its whole life: every fast path that refuses
an object then takes the plain steps, and each family's calls give what they give in an ordinary interpreter,
with the rebinding still in place and after it is undone."""
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from children import DEADLINE
from untrusted_calls import REBINDINGS

HERE = Path(__file__).resolve().parent
REBOUND = [name for name in REBINDINGS if name != "nothing"]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    """rebinding -> {"active": ..., "undone": ...}, each a fresh interpreter, all run side by side."""
    folder = tmp_path_factory.mktemp("untrusted")
    runs = {name: subprocess.Popen([sys.executable, str(HERE / "untrusted_calls.py"), name, str(folder / name)],
                                   cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for name in REBINDINGS}
    results = {}
    try:
        for name, run in runs.items():
            _, err = run.communicate(timeout=DEADLINE)
            assert run.returncode == 0, f"{name}: {err}"
            results[name] = pickle.loads((folder / name).read_bytes())
    finally:
        for run in runs.values():  # still running only when a wait above failed
            run.kill()
            run.wait()
    return results


def differences(ours, ordinary):
    found = []
    for call, want in ordinary.items():
        try:
            np.testing.assert_equal(ours[call], want)
        except AssertionError:
            found.append(f"{call}: {str(ours[call])[:300]}")
    return found


@pytest.mark.parametrize("phase", ["active", "undone"])
@pytest.mark.parametrize("rebinding", REBOUND)
def test_each_call_gives_what_an_ordinary_interpreter_gives(outcomes, rebinding, phase):
    ordinary = outcomes["nothing"]["active"]
    assert differences(outcomes[rebinding][phase], ordinary) == []
