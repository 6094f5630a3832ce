"""Inner estimators that record or refuse what the meta-estimators hand them."""
from collections import namedtuple

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin

FitCall = namedtuple("FitCall", "X y sample_weight kw")


class Recorder(RegressorMixin, BaseEstimator):
    """Records each fit call (as a FitCall) and the X given to predict."""

    def __init__(self, accept_weights=True):
        self.accept_weights = accept_weights

    def fit(self, X, y, sample_weight=None, **kw):
        if not self.accept_weights and sample_weight is not None:
            raise TypeError("no weights here")
        self.calls_ = getattr(self, "calls_", []) + [FitCall(X, y, sample_weight, kw)]
        return self

    def predict(self, X):
        self.predicted_ = X
        return np.zeros(len(X))


class AlwaysTypeError(RegressorMixin, BaseEstimator):
    def fit(self, X, y, sample_weight=None):
        raise TypeError("always")
