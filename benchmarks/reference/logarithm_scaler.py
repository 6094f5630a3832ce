"""The logarithm scaler's steps as plain NumPy, one vectorised operation each."""
import numpy as np
from sklearn.base import BaseEstimator, OneToOneFeatureMixin, TransformerMixin
from sklearn.utils._param_validation import Interval, Real, StrOptions, validate_params
from sklearn.utils.validation import check_array, check_is_fitted


class LogarithmScaler(OneToOneFeatureMixin, BaseEstimator, TransformerMixin):
    @validate_params(
        {"mode": [StrOptions({"log1p", "log", "log10"})], "inverted": ["boolean"],
         "eps": [Interval(Real, 0.0, None, closed="left")], "vmin": [Interval(Real, 0.0, None, closed="left"), None]},
        prefer_skip_nested_validation=True,
    )
    def __init__(self, mode="log10", *, inverted=False, eps=0.0, vmin=None):
        self.mode, self.inverted, self.eps, self.vmin = mode, inverted, eps, vmin

    @staticmethod
    def _check(X):
        return check_array(X, ensure_2d=True, dtype=float, ensure_all_finite=False)

    def fit(self, X, y=None):
        self.n_features_in_ = self._check(X).shape[1]
        return self

    def _lower_bound(self):
        if self.mode in ("log10", "log"):
            return None if self.vmin is None else float(self.vmin)
        if self.vmin is None and self.eps <= 0.0:
            return None
        return -1.0 + float(max(float(self.eps), float(self.vmin or 0.0)))

    def _forward(self, Z):
        lb = self._lower_bound()
        f = np.log10 if self.mode == "log10" else np.log if self.mode == "log" else np.log1p
        return f(Z) if lb is None else f(np.clip(Z, lb, None))

    def _checked(self, X):
        check_is_fitted(self, attributes=["n_features_in_"])
        X = self._check(X)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} features, expected {self.n_features_in_}.")
        return X

    def transform(self, X):
        X = self._checked(X)
        return self._forward(-X if self.inverted else X)

    def inverse_transform(self, X):
        X = self._checked(X)
        Z = np.power(10.0, X) if self.mode == "log10" else np.exp(X) if self.mode == "log" else np.expm1(X)
        return -Z if self.inverted else Z
