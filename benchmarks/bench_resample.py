import numpy as np

from _timing import Case
from reference import resample as ref

from dorv.augmentation import resample_augment


def cases():
    for n, d, factor in [(100, 5, 2.0), (100, 5, 10.0), (100_000, 20, 2.0), (100_000, 20, 10.0)]:
        rng = np.random.default_rng(0)
        X, y, w = rng.normal(size=(n, d)), rng.normal(size=n), rng.random(n)
        for mode in ("passthrough", "consume"):
            kw = dict(factor=factor, random_state=0, sample_weight=w, sample_weight_mode=mode)
            yield Case(f"resample_augment {n}x{d} x{factor:g} {mode}",
                       lambda kw=kw: resample_augment(X, y, **kw), "same steps in Python",
                       lambda kw=kw: ref.resample_augment(X, y, **kw))
