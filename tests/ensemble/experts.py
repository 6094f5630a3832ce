"""Experts offering predict(X, return_std=True), for the mixture-of-experts suites."""
import os

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import BayesianRidge


class LinearStd(RegressorMixin, BaseEstimator):
    """Least squares on its sample; the std grows with the distance from the sample's mean row."""

    def fit(self, X, y):
        A = np.c_[X, np.ones(len(X))]
        self.coef_ = np.linalg.lstsq(A, y, rcond=None)[0]
        self.center_ = X.mean(axis=0)
        self.scale_ = np.std(y - A @ self.coef_, axis=0) + 0.1
        return self

    def predict(self, X, return_std=False):
        mean = np.c_[X, np.ones(len(X))] @ self.coef_
        if not return_std:
            return mean
        spread = 1.0 + np.linalg.norm(X - self.center_, axis=1)
        return mean, spread.reshape((-1,) + (1,) * (mean.ndim - 1)) * self.scale_


class Fixed(RegressorMixin, BaseEstimator):
    """Predicts the same mean and std (scalars or one per output) for every row; records predict calls."""

    def __init__(self, mean=0.0, std=1.0):
        self.mean = mean
        self.std = std

    def fit(self, X, y):
        return self

    def predict(self, X, **kwargs):
        self.calls_ = getattr(self, "calls_", []) + [(len(X), kwargs)]
        shape = (len(X),) + np.shape(self.mean)
        mean = np.broadcast_to(np.asarray(self.mean, dtype=float), shape).copy()
        std = np.broadcast_to(np.asarray(self.std, dtype=float), shape).copy()
        return (mean, std) if kwargs.get("return_std") else mean


class FailingFit(RegressorMixin, BaseEstimator):
    def __init__(self, error=None):
        self.error = error

    def fit(self, X, y):
        raise self.error


class Interrupt(BaseException):
    """Not an Exception: must pass every handler of the library unchanged."""


class ThreeValues(Fixed):
    """Breaks the uncertainty interface: predict(return_std=True) gives three values."""

    def predict(self, X, **kwargs):
        mean, std = super().predict(X, **kwargs)
        return mean, std, None


class PidRidge(BayesianRidge):
    """Records the process that fitted it."""

    def fit(self, X, y):
        self.fit_pid_ = os.getpid()
        return super().fit(X, y)


class RowWise(RegressorMixin, BaseEstimator):
    """Means and stds of each row from that row's values alone, by element-wise arithmetic: a row's prediction is
    the same whichever rows are predicted with it. `n_outputs` None gives one output (n,), else (n, n_outputs);
    the results have the given dtype."""

    def __init__(self, scale=1.0, offset=0.0, n_outputs=None, dtype=float):
        self.scale = scale
        self.offset = offset
        self.n_outputs = n_outputs
        self.dtype = dtype

    def fit(self, X, y):
        return self

    def predict(self, X, return_std=False):
        x = np.asarray(X, dtype=float)
        mean = self.scale * (x[:, 0] * x[:, 0] - x[:, -1]) + self.offset
        std = self.scale * (1.0 + x[:, 0] * x[:, 0]) * 1e-3
        if self.n_outputs is not None:
            columns = np.arange(1.0, self.n_outputs + 1.0)
            mean, std = mean[:, None] * columns - columns, std[:, None] * columns
        mean, std = mean.astype(self.dtype), std.astype(self.dtype)
        return (mean, std) if return_std else mean
