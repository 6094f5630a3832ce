"""One long call of each family's GIL-free kernels, for the tests that run them beside other threads."""
import numpy as np

from dorv.augmentation import gaussian_augment, histogram_augment, resample_augment, smote_augment
from dorv.ensemble import MixtureOfExpertsRegressor, VotingRegressor
from dorv.metrics import mean_squared_log_error
from dorv.metrics._balanced_scorer import _compute_balancing_weights
from dorv.preprocessing import LogarithmScaler

_rng = np.random.default_rng(0)
_X = _rng.normal(size=(40_000, 10))
_y = _rng.normal(size=40_000)
_t, _p = _rng.random(3_000_000), _rng.random(3_000_000)
_S = _rng.random((600_000, 4)) * 10
_M, _D = _rng.normal(size=(8, 300_000)), _rng.random((8, 300_000)) + 0.1
_keys = np.tile(np.arange(50), 20_000)

CALLS = {
    "resample": lambda: resample_augment(_X, _y, factor=20.0, random_state=0),
    "gaussian": lambda: gaussian_augment(_X, _y, 10.0, X_std=0.1, random_state=0),
    # Integer bins: "auto" bins spend most of the call in NumPy's hash-based np.unique, which aborts the
    # process when the interpreter's exit ends a thread inside it.
    "histogram": lambda: histogram_augment(_X, _y, n_bins=64, x_bins=64, y_bins=64, target="xy", factor=5.0,
                                           random_state=0),
    "smote": lambda: smote_augment(_X[:5000], _y[:5000], factor=40.0, random_state=0),
    "log-metrics": lambda: mean_squared_log_error(_t, _p),
    "scaler": lambda: LogarithmScaler(mode="log1p", eps=1e-3).fit(_S).transform(_S),
    "voting-statistics": lambda: VotingRegressor([("a", None)])._compute_weighted_statistics(_M, return_std=True),
    "mixture-aggregation": lambda: MixtureOfExpertsRegressor()._mixture_aggregation(_M, _D),
    "balancing-weights": lambda: _compute_balancing_weights(_keys, 1.0),
}
