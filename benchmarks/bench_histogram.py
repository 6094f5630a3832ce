import numpy as np

from _timing import Case
from reference import histogram as ref

from dorv.augmentation import histogram_augment


def cases():
    n, d = 1_000_000, 10
    rng = np.random.default_rng(0)
    X, y, w = rng.normal(size=(n, d)), rng.exponential(size=n) ** 3, rng.random(n)
    for target in ("xy", "y"):
        for label, kw in [("x2", dict(factor=2.0)), ("x0.5", dict(factor=0.5)),
                          ("generate", dict(factor=2.0, sample_weight_mode="generate"))]:
            kw = dict(kw, target=target, random_state=0, sample_weight=w)
            yield Case(f"histogram_augment {n:_}x{d} {target} {label}",
                       lambda kw=kw: histogram_augment(X, y, **kw), "plain NumPy formulation",
                       lambda kw=kw: ref.histogram_augment(X, y, **kw))
