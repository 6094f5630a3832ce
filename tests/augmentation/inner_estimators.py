"""Inner estimators that record or refuse what the meta-estimators hand them."""
from collections import namedtuple

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

FitCall = namedtuple("FitCall", "X y sample_weight kw")


class Recorder(RegressorMixin, BaseEstimator):
    """Records each fit call (as a FitCall) and the X given to predict."""

    def fit(self, X, y, sample_weight=None, **kw):
        self.calls_ = getattr(self, "calls_", []) + [FitCall(X, y, sample_weight, kw)]
        return self

    def predict(self, X):
        self.predicted_ = X
        return np.zeros(len(X))


class ClassRecorder(ClassifierMixin, Recorder):
    """A Recorder that is a classifier."""


class NoWeights(Recorder):
    """A Recorder whose fit takes no sample_weight: given one, it raises TypeError."""

    def fit(self, X, y, **kw):
        if "sample_weight" in kw:
            raise TypeError("fit() got an unexpected keyword argument 'sample_weight'")
        return super().fit(X, y, **kw)


class NoFitParams(Recorder):
    """A Recorder whose fit takes only X, y and sample_weight: any other keyword raises TypeError."""

    def fit(self, X, y, sample_weight=None):
        return super().fit(X, y, sample_weight)


class AlwaysTypeError(Recorder):
    """Its fit raises TypeError, with or without weights."""

    def fit(self, X, y, sample_weight=None, **kw):
        raise TypeError("always")
