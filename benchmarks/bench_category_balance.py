import numpy as np
import pandas as pd

from _timing import Case
from reference import category_balance as ref

from dorv.augmentation import _category_balance_augmentation as cb
from dorv.augmentation import category_balance_augment


def keys_and_groups(module, X, columns):
    def run():
        _, _, keys = module._resolve_columns_and_groups(X, columns)
        return module._compute_group_indices(keys)
    return run


def cases():
    rng = np.random.default_rng(0)
    n = 1_000_000
    X = rng.integers(0, 10, size=(n, 3)).astype(float)
    X[rng.random(n) < 0.05, 0] = np.nan
    for label, columns in [("1 float column", 0), ("2 columns", [0, 1])]:
        yield Case(f"keys + groups {n:_} rows, {label}", keys_and_groups(cb, X, columns),
                   "same steps in Python", keys_and_groups(ref, X, columns))

    m = 100_000
    frame = pd.DataFrame({
        "city": pd.Categorical(rng.choice(["north", "south", "east", None], size=m, p=[0.6, 0.25, 0.1, 0.05])),
        "x": rng.normal(size=m),
    })
    yield Case(f"keys + groups {m:_}-row frame, categorical column", keys_and_groups(cb, frame, "city"),
               "same steps in Python", keys_and_groups(ref, frame, "city"))

    y = rng.normal(size=m)
    Xa = np.c_[rng.choice(4, size=m, p=[0.6, 0.25, 0.1, 0.05]), rng.normal(size=m)]
    for mode in ("passthrough", "generate"):
        kw = dict(columns=0, random_state=0, sample_weight_mode=mode)
        yield Case(f"category_balance_augment {m:_}x2 {mode}",
                   lambda kw=kw: category_balance_augment(Xa, y, **kw), "same steps in Python",
                   lambda kw=kw: ref.category_balance_augment(Xa, y, **kw))
