"""What a call gives and how NumPy reports its floating-point conditions, to compare with the formulation."""
import warnings

import numpy as np

SETTINGS = {
    "defaults": {},
    "warn": dict(all="warn"),
    "raise": dict(all="raise"),
    "call": dict(all="call"),
    "log": dict(all="log"),
    "print": dict(all="print"),
    "ignore": dict(all="ignore"),
    "mixed": dict(under="warn", divide="call", invalid="raise"),
}


class Log:
    def __init__(self, record):
        self.record = record

    def write(self, message):
        self.record.append(("write", message))


def reports(call, settings, capfd):
    """What `call` gives and reports under `settings`: its outcome, warnings, errcall calls, stderr."""
    record = []
    capfd.readouterr()
    kwargs = dict(settings)
    if "call" in settings.values():
        kwargs["call"] = lambda *args: record.append(("call", *args))
    elif "log" in settings.values():
        kwargs["call"] = Log(record)
    with warnings.catch_warnings(record=True) as caught, np.errstate(**kwargs):
        warnings.simplefilter("always")
        try:
            outcome = call()
        except Exception as e:  # noqa: BLE001  (the outcome compared)
            outcome = (type(e), str(e))
    record += [(w.category, str(w.message)) for w in caught]
    if isinstance(outcome, np.ndarray):
        outcome = (outcome.dtype, outcome.shape, outcome.tobytes())
    return outcome, record, capfd.readouterr().err
