"""The scaler's NumPy steps give the values, the memory order and the floating-point reports of one call."""
import numpy as np
import pytest
from reference import logarithm_scaler as ref_scaler

from dorv.preprocessing import LogarithmScaler
from floating_point_reports import SETTINGS, reports

ROWS = 300_007
BASE = np.random.default_rng(0).lognormal(size=(ROWS, 2))
X = np.column_stack([BASE, -BASE[:, :1] + 1.0, BASE[:, 1:] * 0.0])  # positive; across 0 and -1; zeros
X[[5, ROWS // 2, ROWS - 2], 0] = 5e-324
X[[9, ROWS - 3], 1] = -1.0
CASES = {
    "log1p": (dict(mode="log1p"), X, "transform"),
    "log": (dict(mode="log"), X, "transform"),
    "log10": (dict(mode="log10"), X, "transform"),
    "log10, Fortran order": (dict(mode="log10"), np.asfortranarray(X), "transform"),
    "log1p inverted": (dict(mode="log1p", inverted=True), X, "transform"),
    "log1p, clipped in place": (dict(mode="log1p", vmin=0.0), X, "transform"),
    "log10, clipped in place, inverted": (dict(mode="log10", vmin=1e-3, inverted=True), X, "transform"),
    "expm1": (dict(mode="log1p"), X * 400.0, "inverse_transform"),
    "exp": (dict(mode="log"), X * -400.0, "inverse_transform"),
    "power, Fortran order, inverted": (dict(mode="log10", inverted=True), np.asfortranarray(X * 200.0),
                                       "inverse_transform"),
}


@pytest.mark.parametrize("settings", [SETTINGS[k] for k in ("defaults", "call", "mixed")],
                         ids=["defaults", "call", "mixed"])
@pytest.mark.parametrize("params, Z, method", CASES.values(), ids=CASES.keys())
def test_scaler_as_one_call(capfd, settings, params, Z, method):
    ours = getattr(LogarithmScaler(**params).fit(Z), method)
    theirs = getattr(ref_scaler.LogarithmScaler(**params).fit(Z), method)
    assert reports(lambda: ours(Z), settings, capfd) == reports(lambda: theirs(Z), settings, capfd)
    with np.errstate(all="ignore"):
        assert ours(Z).flags.f_contiguous == theirs(Z).flags.f_contiguous
