"""Plain formulations of the mixture of experts' prediction: NumPy aggregations, the confidence
routing's selection in NumPy, and the distance routing one row at a time (one joblib task per row,
k one-row predict calls in each)."""
import numpy as np
from joblib import Parallel, delayed
from scipy.spatial.distance import cdist


def simple_aggregation(means, stds):
    return np.mean(means, axis=0), np.sqrt(np.mean(stds ** 2, axis=0))


def inverse_variance_aggregation(means, stds, epsilon):
    inv_variances = 1.0 / (stds ** 2 + epsilon)
    weights = inv_variances / np.sum(inv_variances, axis=0, keepdims=True)
    return np.sum(weights * means, axis=0), np.sqrt(1.0 / np.sum(inv_variances, axis=0))


def mixture_aggregation(means, stds, epsilon, weights=None):
    weights = np.ones(len(means)) / len(means) if weights is None else np.asarray(weights) / np.sum(weights)
    weights = weights.reshape((len(means),) + (1,) * (means.ndim - 1))
    final_mean = np.sum(weights * means, axis=0)
    final_variance = np.sum(weights * (stds ** 2 + (means - final_mean) ** 2), axis=0)
    return final_mean, np.sqrt(np.maximum(final_variance, epsilon))


def aggregate(est, means, stds, weights=None):
    means, stds = np.asarray(means), np.asarray(stds)
    if est.aggregation_method == "simple":
        return simple_aggregation(means, stds)
    if est.aggregation_method == "inverse_variance":
        return inverse_variance_aggregation(means, stds, est.epsilon)
    if est.aggregation_method == "mixture":
        return mixture_aggregation(means, stds, est.epsilon, weights)
    raise ValueError(f"Unknown aggregation method: {est.aggregation_method}")


def route_confidence(est, X, **kwargs):
    results = Parallel(n_jobs=est.n_jobs)(
        delayed(e.predict)(X, return_std=True, **kwargs) for e in est.estimators_)
    all_preds = np.array([r[0] for r in results])
    all_stds = np.array([r[1] for r in results])
    if all_stds.ndim == 3:
        active = np.argsort(np.mean(all_stds, axis=2), axis=0)[:est.n_active, :][:, :, None]
    else:
        active = np.argsort(all_stds, axis=0)[:est.n_active]
    return aggregate(est, np.take_along_axis(all_preds, active, axis=0),
                     np.take_along_axis(all_stds, active, axis=0))


def route_distance(est, X, **kwargs):
    mask = est.distance_cols_
    all_distances = cdist(X[:, mask], est.estimator_centers_[:, mask])
    active = np.argsort(all_distances, axis=1)[:, :est.n_active]
    example_pred, _ = est.estimators_[active[0, 0]].predict(X[0:1], return_std=True, **kwargs)
    multi_output = np.ndim(example_pred) == 2
    shape = (len(X), example_pred.shape[1]) if multi_output else (len(X),)
    final_preds, final_stds = np.zeros(shape), np.zeros(shape)

    def _predict_point(i):
        experts = [est.estimators_[j] for j in active[i]]
        X_i = X[i].reshape(1, -1)
        preds = [e.predict(X_i, return_std=True, **kwargs) for e in experts]
        if multi_output:
            point_preds = np.stack([p[0] for p in preds], axis=0)
            point_stds = np.stack([p[1] for p in preds], axis=0)
        else:
            point_preds = np.array([p[0] for p in preds]).reshape(-1, 1)
            point_stds = np.array([p[1] for p in preds]).reshape(-1, 1)
        if est.aggregation_method == "mixture" and len(experts) > 1:
            weights = 1.0 / (all_distances[i, active[i]] + est.epsilon)
            pred, std = mixture_aggregation(point_preds, point_stds, est.epsilon, weights / np.sum(weights))
        else:
            pred, std = aggregate(est, point_preds, point_stds)
        return pred[0], std[0]

    results = Parallel(n_jobs=est.n_jobs)(delayed(_predict_point)(i) for i in range(len(X)))
    for i, (pred, std) in enumerate(results):
        final_preds[i], final_stds[i] = pred, std
    return final_preds, final_stds
