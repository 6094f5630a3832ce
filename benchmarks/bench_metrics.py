import numpy as np
import sklearn.metrics as skm

from _timing import Case
from reference import metrics as ref

import dorv.metrics as dm


def _drop(transform, metric):
    """The scikit-learn composition for nan_policy='drop': keep the rows whose logarithms are all finite."""
    def score(y_true, y_pred, **kw):
        t, p = transform(y_true), transform(y_pred)
        rows = np.isfinite(t).all(axis=1) & np.isfinite(p).all(axis=1)
        return metric(t[rows], p[rows], **kw)
    return score


def _on(transform, metric):
    return lambda y_true, y_pred, **kw: metric(transform(y_true), transform(y_pred), **kw)


def _fvu(transform):
    return lambda y_true, y_pred, **kw: 1.0 - skm.r2_score(transform(y_true), transform(y_pred), **kw)


def _identity(x):
    return x


# dorv metric and the scikit-learn composition that computes the same value.
PAIRS = [
    (dm.mean_absolute_log_error, _on(np.log1p, skm.mean_absolute_error)),
    (dm.mean_squared_log_error, _on(np.log1p, skm.mean_squared_error)),
    (dm.root_mean_squared_log_error, _on(np.log1p, skm.root_mean_squared_error)),
    (dm.mean_absolute_percentage_log_error, _on(np.log1p, skm.mean_absolute_percentage_error)),
    (dm.log_r2_score, _on(np.log1p, skm.r2_score)),
    (dm.mean_absolute_log10_error, _on(np.log10, skm.mean_absolute_error)),
    (dm.mean_squared_log10_error, _on(np.log10, skm.mean_squared_error)),
    (dm.root_mean_squared_log10_error, _on(np.log10, skm.root_mean_squared_error)),
    (dm.mean_absolute_percentage_log10_error, _on(np.log10, skm.mean_absolute_percentage_error)),
    (dm.log10_r2_score, _on(np.log10, skm.r2_score)),
    (dm.fraction_of_variance_unexplained, _fvu(_identity)),
    (dm.log_fraction_of_variance_unexplained, _fvu(np.log1p)),
    (dm.log10_fraction_of_variance_unexplained, _fvu(np.log10)),
]

# dorv metric and the same pipeline written step by step in NumPy.
STEPS = [
    (dm.mean_squared_log_error, ref.mean_squared_log_error),
    (dm.log_r2_score, ref.log_r2_score),
    (dm.fraction_of_variance_unexplained, ref.fraction_of_variance_unexplained),
]


def _data(n, k=1):
    rng = np.random.default_rng(0)
    shape = (n,) if k == 1 else (n, k)
    y_true = rng.lognormal(1.0, 1.0, size=shape)
    y_pred = y_true * rng.lognormal(0.0, 0.3, size=shape)
    return y_true, y_pred, rng.random(n)


def cases():
    for n in (100, 1_000_000):
        y_true, y_pred, w = _data(n)
        for ours, theirs in PAIRS:
            # 1 - R^2 rounds once more than the fraction itself.
            check = (lambda a, b: np.isclose(a, b, rtol=1e-12, atol=0)) if "variance" in ours.__name__ else True
            yield Case(f"{ours.__name__} n={n}", lambda o=ours: o(y_true, y_pred),
                       "scikit-learn on transformed values", lambda t=theirs: t(y_true, y_pred), check)
        for ours, theirs in [(dm.mean_squared_log_error, PAIRS[1][1]), (dm.log_r2_score, PAIRS[4][1])]:
            yield Case(f"{ours.__name__} weighted n={n}", lambda o=ours: o(y_true, y_pred, sample_weight=w),
                       "scikit-learn on transformed values",
                       lambda t=theirs: t(y_true, y_pred, sample_weight=w))
        yt3, yp3, _ = _data(n // 4 if n > 100 else n, 4)
        yield Case(f"log_r2_score 4 outputs n={len(yt3)}",
                   lambda: dm.log_r2_score(yt3, yp3, multioutput="raw_values"),
                   "scikit-learn on transformed values",
                   lambda: skm.r2_score(np.log1p(yt3), np.log1p(yp3), multioutput="raw_values"))
        yt_nan = y_true.copy()
        yt_nan[::10] = np.nan
        yield Case(f"mean_squared_log_error drop n={n}",
                   lambda: dm.mean_squared_log_error(yt_nan, y_pred, nan_policy="drop"),
                   "scikit-learn on the finite rows",
                   lambda: _drop(np.log1p, skm.mean_squared_error)(yt_nan.reshape(-1, 1), y_pred.reshape(-1, 1)))
        for ours, steps in STEPS:
            yield Case(f"{ours.__name__} n={n}", lambda o=ours: o(y_true, y_pred), "same steps in NumPy",
                       lambda s=steps: s(y_true, y_pred))
