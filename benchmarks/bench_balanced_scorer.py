import numpy as np
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.metrics import mean_squared_error
from sklearn.pipeline import make_pipeline

from _timing import Case
from reference import balanced_scorer as ref
from reference import category_balance as ref_keys

from dorv.augmentation import _category_balance_augmentation as cb
from dorv.metrics import _balanced_scorer as bs


def _case(name, ours, theirs):
    return Case(name, ours, "same steps in Python", theirs)


def cases():
    rng = np.random.default_rng(0)
    n = 200_000
    X = rng.normal(size=(n, 4))
    X[:, 0] = rng.integers(0, 49, size=n)
    X[rng.random(n) < 0.03, 0] = np.nan  # the 50th group
    y = X[:, 1] - 2 * X[:, 2] + rng.normal(size=n)
    model = make_pipeline(SimpleImputer(), Ridge()).fit(X, y)

    ours = bs.make_categorical_balanced_scorer(mean_squared_error, columns=0, greater_is_better=False)
    theirs = ref.make_categorical_balanced_scorer(mean_squared_error, columns=0, greater_is_better=False)
    yield _case(f"balanced scorer {n:_} rows, 50 groups", lambda: ours(model, X, y), lambda: theirs(model, X, y))

    keys = cb._resolve_columns_and_groups(X, 0)[2]
    yield _case(f"balancing weights {n:_} keys, 50 groups", lambda: bs._compute_balancing_weights(keys, 1.0),
                   lambda: ref._compute_balancing_weights(keys, 1.0))

    fresh = ref_keys._resolve_columns_and_groups(X, 0)[2]  # one tuple object per row
    yield _case(f"balancing weights {n:_} keys, one tuple per row",
                   lambda: bs._compute_balancing_weights(fresh, 1.0),
                   lambda: ref._compute_balancing_weights(fresh, 1.0))

    yield _case(f"keys + balancing weights {n:_} rows",
                   lambda: bs._compute_balancing_weights(cb._resolve_columns_and_groups(X, 0)[2], 0.5),
                   lambda: ref._compute_balancing_weights(ref_keys._resolve_columns_and_groups(X, 0)[2], 0.5))
