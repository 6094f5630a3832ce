"""The voting regressor's prediction steps written in NumPy: stack the members' predictions, then average."""
import numpy as np


def predict_raw(estimators, X):
    preds_list = [est.predict(X) for est in estimators]
    if np.asarray(preds_list[0]).ndim == 1:
        return np.stack(preds_list, axis=1)
    return np.transpose(np.stack(preds_list, axis=0), (1, 0, 2))


def weighted_statistics(predictions, weights=None, return_std=False):
    mean = np.average(predictions, axis=1, weights=weights)
    if not return_std:
        return mean
    if weights is None:
        variance = np.var(predictions, axis=1)
    else:
        weighted_mean = np.average(predictions, axis=1, weights=weights)
        if len(predictions.shape) == 2:
            deviations = predictions - weighted_mean[:, np.newaxis]
        else:
            deviations = predictions - weighted_mean[:, np.newaxis, :]
        variance = np.average(deviations ** 2, axis=1, weights=weights)
    return mean, np.sqrt(variance)


def predict(estimators, X, weights=None, return_std=False):
    return weighted_statistics(predict_raw(estimators, X), weights, return_std=return_std)
