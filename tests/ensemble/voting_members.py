"""Members for the voting regressor's tests: they record what they are asked, or predict fixed shapes."""
import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


class Constant(RegressorMixin, BaseEstimator):
    """Predicts `value` for every row (an array of `shape` per row, when given); counts its calls."""

    def __init__(self, value=0.0, shape=()):
        self.value = value
        self.shape = shape

    def fit(self, X, y, sample_weight=None):
        self.fits_ = getattr(self, "fits_", 0) + 1
        return self

    def predict(self, X, **params):
        self.predict_calls_ = getattr(self, "predict_calls_", []) + [params]
        return np.full((len(X),) + tuple(self.shape), self.value, dtype=float)


def fitted_constant(value=0.0, shape=()):
    return Constant(value, shape).fit(None, None)


class NoPredict(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        self.fitted_ = True
        return self


class Interrupting(RegressorMixin, BaseEstimator):
    """Its fitted-state check raises a BaseException that no handler may catch."""

    def fit(self, X, y):
        return self

    def __sklearn_is_fitted__(self):
        raise KeyboardInterrupt

    def predict(self, X):
        return np.zeros(len(X))
