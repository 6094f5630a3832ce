import numpy as np

from _timing import Case
from reference import logarithm_scaler as ref

from dorv.preprocessing import LogarithmScaler

SETTINGS = [
    dict(),
    dict(vmin=1e-3),
    dict(mode="log1p", eps=1e-6),
    dict(mode="log", inverted=True),
    dict(mode="log", inverted=True, vmin=1e-3),
]


def round_trip(cls, params, X):
    scaler = cls(**params).fit(X)
    Z = scaler.transform(X)
    return Z, scaler.inverse_transform(Z)


def cases():
    rng = np.random.default_rng(0)
    for n, d in [(1000, 10), (1_000_000, 10)]:
        X = rng.lognormal(0.0, 2.0, size=(n, d))
        X[::7, 3] = 0.0
        for params in SETTINGS:
            Xp = -X if params.get("inverted") else X
            label = ", ".join(f"{k}={v!r}" for k, v in params.items()) or "default"
            def ours(params=params, Xp=Xp):
                with np.errstate(all="ignore"):
                    return round_trip(LogarithmScaler, params, Xp)

            def theirs(params=params, Xp=Xp):
                with np.errstate(all="ignore"):
                    return round_trip(ref.LogarithmScaler, params, Xp)

            yield Case(f"LogarithmScaler({label}) fit+transform+inverse {n}x{d}", ours, "plain NumPy formulation",
                       theirs)
