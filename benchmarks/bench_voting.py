import numpy as np
from sklearn.linear_model import BayesianRidge, Lasso, LinearRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

from _timing import Case, one_blas_thread
from reference import voting as ref

from dorv.ensemble import VotingRegressor


def _case(name, ours, theirs):
    return Case(name, ours, "plain NumPy formulation", theirs)


def cases():
    rng = np.random.default_rng(0)
    n, d = 100_000, 8
    X = rng.normal(size=(n, d))
    y = X @ rng.normal(size=d) + rng.normal(size=n)
    members = [LinearRegression(), Ridge(alpha=10.0), Lasso(alpha=0.1), BayesianRidge(),
               DecisionTreeRegressor(max_depth=6, random_state=0)]
    fitted = [m.fit(X[:2000], y[:2000]) for m in members]
    weights = [1.0, 2.0, 1.0, 0.5, 3.0]
    for w, label in [(None, "plain"), (weights, "weighted")]:
        v = VotingRegressor([(f"m{k}", m) for k, m in enumerate(fitted)], weights=w).assume_fitted()
        yield _case(f"voting predict std 5 members {n} rows {label}",
                    one_blas_thread(lambda v=v: v.predict(X, return_std=True)),
                    one_blas_thread(lambda w=w: ref.predict(fitted, X, w, return_std=True)))
        P = v.predict_raw(X)
        yield _case(f"voting statistics std 5 members {n} rows {label}",
                    lambda v=v, P=P: v._compute_weighted_statistics(P, return_std=True),
                    lambda w=w, P=P: ref.weighted_statistics(P, w, return_std=True))
        yield _case(f"voting statistics mean 5 members {n} rows {label}",
                    lambda v=v, P=P: v._compute_weighted_statistics(P),
                    lambda w=w, P=P: ref.weighted_statistics(P, w))
        P3 = np.transpose(np.stack([P, 2 * P, -P], axis=2).transpose(1, 0, 2).copy(), (1, 0, 2))
        yield _case(f"voting statistics std 5 members {n}x3 outputs {label}",
                    lambda v=v, P=P3: v._compute_weighted_statistics(P, return_std=True),
                    lambda w=w, P=P3: ref.weighted_statistics(P, w, return_std=True))
        yield _case(f"voting statistics mean 5 members {n}x3 outputs {label}",
                    lambda v=v, P=P3: v._compute_weighted_statistics(P),
                    lambda w=w, P=P3: ref.weighted_statistics(P, w))
    wide = rng.normal(size=(n // 10, 12))
    v = VotingRegressor([(f"m{k}", m) for k, m in enumerate(fitted * 3)][:12]).assume_fitted()
    yield _case(f"voting statistics std 12 members {n // 10} rows",
                lambda: v._compute_weighted_statistics(wide, return_std=True),
                lambda: ref.weighted_statistics(wide, None, return_std=True))
    for k, rows in [(50, 200_000), (200, 20_000)]:
        P = rng.normal(size=(rows, k))  # np.stack(predictions, axis=1)
        P3 = np.transpose(rng.normal(size=(k, rows // 4, 4)), (1, 0, 2))  # predictions of 4 outputs
        weights = list(rng.uniform(0.5, 2.0, k))
        for w, label in [(None, "plain"), (weights, "weighted")]:
            v = VotingRegressor([(f"m{i}", m) for i, m in enumerate(fitted * (k // 5))], weights=w)
            for std in (False, True):
                what = "std" if std else "mean"
                yield _case(f"voting statistics {what} {k} members {rows} rows {label}",
                            lambda v=v, P=P, std=std: v._compute_weighted_statistics(P, return_std=std),
                            lambda w=w, P=P, std=std: ref.weighted_statistics(P, w, return_std=std))
                yield _case(f"voting statistics {what} {k} members {rows // 4}x4 outputs {label}",
                            lambda v=v, P=P3, std=std: v._compute_weighted_statistics(P, return_std=std),
                            lambda w=w, P=P3, std=std: ref.weighted_statistics(P, w, return_std=std))
