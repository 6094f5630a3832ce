"""The voting regressor written in Python: the oracle for signatures, messages and exception chains."""
from numbers import Real
from typing import Callable, List, Optional, Tuple, Union

import numpy as np
from sklearn.base import is_regressor
from sklearn.ensemble import VotingRegressor as _BaseVotingRegressor
from sklearn.utils._param_validation import validate_params
from sklearn.utils.validation import check_is_fitted

from reference import voting


class VotingRegressor(_BaseVotingRegressor):
    @validate_params(
        {"estimators": [list], "weights": ["array-like", None], "n_jobs": [None, int], "verbose": ["boolean"]},
        prefer_skip_nested_validation=False,
    )
    def __init__(self, estimators: List[Tuple[str, object]], *, weights: Optional[Union[List[Real], np.ndarray]] = None,
                 n_jobs: Optional[int] = None, verbose: bool = False):
        super().__init__(estimators=estimators, weights=weights, n_jobs=n_jobs, verbose=verbose)

    def fit(self, X, y, **fit_params):
        shape = np.asarray(y).shape
        if shape:
            self.n_outputs_ = 1 if len(shape) == 1 else shape[1]
        return super().fit(X, y, **fit_params)

    def assume_fitted(self) -> "VotingRegressor":
        try:
            names, clfs = self._validate_estimators()
            for name, clf in zip(names, clfs):
                if not hasattr(clf, "predict"):
                    raise ValueError(f"Estimator {name} does not have a predict method")
                try:
                    check_is_fitted(clf)
                except Exception as e:
                    raise ValueError(f"Estimator {name} is not fitted: {str(e)}")
            self.estimators_ = list(clfs)
            return self
        except Exception as e:
            raise ValueError(f"Failed to validate estimators: {str(e)}")

    def add_models(self, estimators: List[Tuple[str, object]]) -> "VotingRegressor":
        if not isinstance(estimators, list):
            raise ValueError("estimators must be a list")
        for item in estimators:
            name, estimator = item
            if not isinstance(name, str):
                raise ValueError(f"Estimator name must be a string, got {type(name)}")
            if not is_regressor(estimator):
                raise ValueError(f"Estimator {name} is not a regressor")
        stored = self.estimators
        extend = stored.extend
        self.estimators = list(stored) + estimators
        try:
            adopted = self.assume_fitted()
        finally:
            self.estimators = stored
        extend(estimators)
        return adopted

    def _compute_weighted_statistics(self, predictions: np.ndarray, return_std: bool = False
                                     ) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
        return voting.weighted_statistics(predictions, self._weights_not_none, return_std=return_std)

    def predict_raw(self, X: Union[np.ndarray, List], **predict_params) -> np.ndarray:
        check_is_fitted(self)
        preds_list = [est.predict(X, **predict_params) for est in self.estimators_]
        first = np.asarray(preds_list[0])
        if first.ndim == 1:
            return np.stack(preds_list, axis=1)
        elif first.ndim == 2:
            stacked = np.stack(preds_list, axis=0)
            return np.transpose(stacked, (1, 0, 2))
        raise ValueError("Unsupported estimator prediction shape; expected 1D or 2D predictions")

    def predict(self, X: Union[np.ndarray, List], return_std: bool = False,
                scale_func: Optional[Callable[[np.ndarray], np.ndarray]] = None, **predict_params
                ) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
        predictions = self.predict_raw(X, **predict_params)
        if scale_func is not None:
            if not callable(scale_func):
                raise ValueError("scale_func must be callable")
            try:
                predictions = scale_func(predictions)
            except Exception as e:
                raise ValueError(f"scale_func failed: {str(e)}")
        return self._compute_weighted_statistics(predictions, return_std=return_std)
