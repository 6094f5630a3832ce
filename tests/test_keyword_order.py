"""A fit hands its parameters on by keyword, reading each attribute where the call's keyword stands: left to
right, as Python evaluates a call's arguments. A subclass whose attribute reads run code sees that order."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from dorv.augmentation import (CategoryBalanceAugmentedClassifier, CategoryBalanceAugmentedRegressor,
                               GaussianAugmentedClassifier, GaussianAugmentedRegressor, HistogramAugmentedClassifier,
                               HistogramAugmentedRegressor, ResampleAugmentedClassifier, ResampleAugmentedRegressor,
                               SMOTEAugmentedClassifier, SMOTEAugmentedRegressor)
from dorv.ensemble import MixtureOfExpertsRegressor
from dorv.neural_network import LinearScalingMLPClassifier, LinearScalingMLPRegressor

rng = np.random.RandomState(0)
X = np.column_stack([np.repeat([0.0, 1.0], [20, 10]), rng.rand(30, 2)])
y_reg = rng.rand(30)
y_cls = np.tile([0, 1, 1], 10)

HISTOGRAM = ["n_bins", "random_state", "factor", "shuffle", "smoothing_coeff", "target", "x_bins", "y_bins", "agg",
             "sample_weight_mode"]
CATEGORY_BALANCE = ["columns", "balance_strength", "shuffle", "random_state", "sample_weight_mode"]
MLP = ["n_hidden_layers", "hidden_layer_width", "shrink_factor"]

# (class, constructor arguments, target, the attributes its call reads, in keyword order)
CASES = [
    (ResampleAugmentedRegressor, dict(estimator=LinearRegression(), factor=2.0), y_reg,
     ["factor", "shuffle", "random_state", "sample_weight_mode"]),
    (ResampleAugmentedClassifier, dict(estimator=LogisticRegression(), factor=2.0), y_cls,
     ["factor", "shuffle", "random_state", "sample_weight_mode"]),
    (GaussianAugmentedRegressor, dict(estimator=LinearRegression(), factor=2.0), y_reg,
     ["factor", "sample_weight_mode", "X_std", "y_std", "rel_std", "shuffle", "random_state"]),
    (GaussianAugmentedClassifier, dict(estimator=LogisticRegression(), factor=2.0), y_cls,
     ["factor", "sample_weight_mode", "X_std", "rel_std", "shuffle", "random_state"]),
    (SMOTEAugmentedRegressor, dict(estimator=LinearRegression(), factor=2.0), y_reg,
     ["factor", "distance_weights", "k_neighbors", "random_state_", "algorithm", "n_jobs", "extrapolation",
      "sample_weight_mode"]),
    (SMOTEAugmentedClassifier, dict(estimator=LogisticRegression(), factor=2.0), y_cls, ["algorithm", "n_jobs"]),
    (HistogramAugmentedRegressor, dict(estimator=LinearRegression(), factor=2.0), y_reg, HISTOGRAM),
    (HistogramAugmentedClassifier, dict(estimator=LogisticRegression(), factor=2.0), y_cls, HISTOGRAM),
    (CategoryBalanceAugmentedRegressor, dict(estimator=LinearRegression(), columns=[0]), y_reg, CATEGORY_BALANCE),
    (CategoryBalanceAugmentedClassifier, dict(estimator=LogisticRegression(), columns=[0]), y_cls,
     CATEGORY_BALANCE),
    (LinearScalingMLPRegressor, dict(max_iter=5), y_reg, MLP),
    (LinearScalingMLPClassifier, dict(max_iter=5), y_cls, MLP),
    (MixtureOfExpertsRegressor, dict(estimator=LinearRegression(), n_estimators=2, n_clusters=2), y_reg,
     ["n_clusters", "random_state_"]),
]


def logging_subclass(cls, names, log):
    """cls whose instances log each read of an attribute in `names`."""

    def __getattribute__(self, name):
        if name in names:
            log.append(name)
        return cls.__getattribute__(self, name)

    return type(cls.__name__, (cls,), {"__getattribute__": __getattribute__, "__module__": __name__})


def contains_run(sequence, run):
    return any(sequence[i:i + len(run)] == run for i in range(len(sequence) - len(run) + 1))


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("cls, kwargs, y, keywords", CASES, ids=[c[0].__name__ for c in CASES])
def test_keyword_attributes_are_read_in_call_order(cls, kwargs, y, keywords):
    log = []
    estimator = logging_subclass(cls, set(keywords), log)(**kwargs)
    estimator.fit(X, y)
    assert contains_run(log, keywords), log
