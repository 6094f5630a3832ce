import numpy as np

from _timing import Case, assert_same
from reference import gaussian as ref

from dorv.augmentation import gaussian_augment


def cases():
    for n, d, baseline in [(100, 5, "same steps in Python"), (100_000, 20, "plain NumPy formulation")]:
        rng = np.random.default_rng(0)
        X, y, w = rng.normal(size=(n, d)), rng.normal(size=n), rng.random(n)
        for label, kw in [("noise", dict(X_std=0.1, y_std=0.1)),
                          ("rel_std noise", dict(X_std=0.1, y_std=0.1, rel_std=True)),
                          ("no noise", dict())]:
            kw = dict(kw, factor=10.0, random_state=0, sample_weight=w)
            assert_same(gaussian_augment(X, y, **kw), ref.gaussian_augment(X, y, **kw))
            yield Case(f"gaussian_augment {n}x{d} x10 {label}",
                       lambda kw=kw: gaussian_augment(X, y, **kw), baseline,
                       lambda kw=kw: ref.gaussian_augment(X, y, **kw))
