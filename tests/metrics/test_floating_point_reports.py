"""A long log transform, computed in blocks, reports NumPy's floating-point conditions as one call over the
whole array does: once per condition, under the caller's np.errstate, in every mode."""
import threading

import numpy as np
import pytest
from reference import metrics as ref_metrics

import dorv.metrics as dm
from floating_point_reports import SETTINGS, reports

ROWS = 300_007  # two columns: longer than one block, so the conditions fall into several blocks
_rng = np.random.default_rng(0)
BASE = _rng.lognormal(size=(ROWS, 2))


def spread(**values):
    """BASE with each value at a row of the first block, one in the middle and the last row."""
    y = BASE.copy()
    for k, v in enumerate(values.values()):
        y[[3 + k, ROWS // 2 + 7 * k, ROWS - 1 - k], k % 2] = v
    return y


SUBNORMAL = 5e-324

# (call of dorv, call of the formulation) for inputs whose transforms meet these conditions
CASES = {
    "log1p, subnormals (underflow)": (dm.mean_squared_log_error, ref_metrics.mean_squared_log_error,
                                      spread(a=SUBNORMAL, b=1e-310), {}),
    "log1p, -1 (divide), then non-finite": (dm.mean_squared_log_error, ref_metrics.mean_squared_log_error,
                                            spread(a=-1.0), {}),
    "log1p drop, all conditions": (dm.mean_squared_log_error, ref_metrics.mean_squared_log_error,
                                   spread(a=SUBNORMAL, b=-1.0, c=-3.0, d=np.nan), dict(nan_policy="drop")),
    "log1p drop, divide and invalid in other blocks": (
        dm.mean_squared_log_error, ref_metrics.mean_squared_log_error,
        np.where(np.arange(ROWS)[:, None] < 10, -1.0, np.where(np.arange(ROWS)[:, None] > ROWS - 10, -5.0, BASE)),
        dict(nan_policy="drop")),
    "log10 drop, zeros and negatives": (dm.mean_squared_log10_error, ref_metrics.mean_squared_log10_error,
                                        spread(a=0.0, b=-2.0, c=SUBNORMAL), dict(nan_policy="drop")),
    "log10, subnormals (no condition)": (dm.mean_squared_log10_error, ref_metrics.mean_squared_log10_error,
                                         spread(a=SUBNORMAL), {}),
}

@pytest.mark.parametrize("settings", SETTINGS.values(), ids=SETTINGS.keys())
@pytest.mark.parametrize("ours, theirs, y, kwargs", CASES.values(), ids=CASES.keys())
def test_metric_reports_as_one_transform(capfd, settings, ours, theirs, y, kwargs):
    y_pred = BASE[::-1].copy()
    got = reports(lambda: ours(y, y_pred, multioutput="raw_values", **kwargs), settings, capfd)
    want = reports(lambda: theirs(y, y_pred, multioutput="raw_values", **kwargs), settings, capfd)
    assert got == want


def test_threads_report_each_under_their_own_settings():
    y = spread(a=SUBNORMAL, b=-1.0, c=-3.0)
    y_pred = BASE[::-1].copy()

    def run(metric, record, errors):
        try:
            with np.errstate(all="call", call=lambda *args: record.append(args)):
                for _ in range(3):
                    metric(y, y_pred, nan_policy="drop")
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    want, errors = [], []
    run(ref_metrics.mean_squared_log_error, want, errors)
    records = [[] for _ in range(4)]
    threads = [threading.Thread(target=run, args=(dm.mean_squared_log_error, r, errors)) for r in records]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert want and not errors and all(r == want for r in records)
    assert np.geterrcall() is None and np.geterr() == {"divide": "warn", "over": "warn", "under": "ignore",
                                                       "invalid": "warn"}
