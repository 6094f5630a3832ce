"""What the meta-estimators do alike: the inner fit retried without weights on TypeError, pickling, the
classifiers' classes_ and scoring by name."""
import json
import pickle

import numpy as np
import pytest
from sklearn.base import clone, is_classifier
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import accuracy_score, balanced_accuracy_score
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score
from sklearn.utils.validation import check_is_fitted

from fit_data import Xb, Xc, Xr, yb, yc, yr
from inner_estimators import AlwaysTypeError, NoFitParams

from dorv.augmentation import (
    CategoryBalanceAugmentedClassifier, CategoryBalanceAugmentedRegressor, GaussianAugmentedClassifier,
    GaussianAugmentedRegressor, HistogramAugmentedClassifier, HistogramAugmentedRegressor,
    ResampleAugmentedClassifier, ResampleAugmentedRegressor, SMOTEAugmentedClassifier, SMOTEAugmentedRegressor,
)

META_ESTIMATORS = {
    "resample regressor": lambda inner: ResampleAugmentedRegressor(inner, factor=1.0),
    "resample classifier": lambda inner: ResampleAugmentedClassifier(inner, factor=1.0),
    "gaussian regressor": lambda inner: GaussianAugmentedRegressor(inner, factor=1.0),
    "gaussian classifier": lambda inner: GaussianAugmentedClassifier(inner, factor=1.0),
    "category balance regressor": lambda inner: CategoryBalanceAugmentedRegressor(inner, columns=0),
    "category balance classifier": lambda inner: CategoryBalanceAugmentedClassifier(inner, columns=0),
    "histogram regressor": lambda inner: HistogramAugmentedRegressor(inner, factor=2.0),
    "histogram classifier": lambda inner: HistogramAugmentedClassifier(inner, factor=2.0),
    "smote regressor": lambda inner: SMOTEAugmentedRegressor(inner, factor=2.0, random_state=0),
    "smote classifier": lambda inner: SMOTEAugmentedClassifier(inner, factor=2.0, random_state=0),
}
CLASSIFIERS = {name: make for name, make in META_ESTIMATORS.items() if name.endswith("classifier")}


def data_for(est):
    return (Xc, yc) if is_classifier(est) else (Xr, yr)


def seeded(make, inner):
    return make(inner).set_params(random_state=0)


def fold_scores(est, X, y, metric, cv):
    """The metric of each fold's predictions, computed from predict."""
    return [metric(y[test], clone(est).fit(X[train], y[train]).predict(X[test])) for train, test in cv.split(X, y)]


@pytest.mark.parametrize("make", META_ESTIMATORS.values(), ids=list(META_ESTIMATORS))
def test_second_type_error_propagates_with_context(make):
    est = make(AlwaysTypeError())
    X, y = data_for(est)
    with pytest.raises(TypeError, match="always") as info:
        est.fit(X, y)
    assert isinstance(info.value.__context__, TypeError) and info.value.__cause__ is None
    assert not hasattr(est, "estimator_") and est.n_features_in_ == 3


@pytest.mark.parametrize("name", ["gaussian regressor", "gaussian classifier", "category balance regressor",
                                  "category balance classifier"])
def test_unknown_fit_param_fails_in_both_calls(name):
    est = META_ESTIMATORS[name](NoFitParams())
    X, y = data_for(est)
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'") as info:
        est.fit(X, y, bogus=1)
    assert isinstance(info.value.__context__, TypeError) and info.value.__cause__ is None
    assert not hasattr(est, "estimator_")


@pytest.mark.parametrize("make", META_ESTIMATORS.values(), ids=list(META_ESTIMATORS))
def test_classes_come_from_inner_estimator_of_classifiers_only(make):
    est = seeded(make, None)
    est.set_params(estimator=LogisticRegression() if is_classifier(est) else LinearRegression())
    assert not hasattr(est, "classes_")
    with pytest.raises(NotFittedError):
        check_is_fitted(est)
    X, y = data_for(est)
    labels = np.array([-1, 7])[y] if is_classifier(est) else y
    est.fit(X, labels)
    assert hasattr(est, "classes_") == is_classifier(est) and "classes_" not in vars(est)
    if is_classifier(est):
        assert est.classes_ is est.estimator_.classes_ and est.classes_.tolist() == [-1, 7]
        with pytest.raises(AttributeError):
            est.classes_ = np.array([0, 1])
        assert est.classes_.tolist() == [-1, 7]


@pytest.mark.parametrize("make", CLASSIFIERS.values(), ids=list(CLASSIFIERS))
def test_classifiers_scored_by_name_in_cross_validation(make):
    est, cv = seeded(make, LogisticRegression()), StratifiedKFold(3)
    scores = cross_val_score(est, Xc, yc, scoring="accuracy", cv=cv)
    np.testing.assert_allclose(scores, fold_scores(est, Xc, yc, accuracy_score, cv), rtol=0, atol=1e-12)


@pytest.mark.parametrize("make", CLASSIFIERS.values(), ids=list(CLASSIFIERS))
def test_classifiers_scored_by_name_in_grid_search(make):
    # On imbalanced classes the candidates score differently, so the choice between them shows.
    est, cv, weights = seeded(make, LogisticRegression()), StratifiedKFold(3), [None, "balanced"]
    search = GridSearchCV(est, {"estimator__class_weight": weights}, scoring="balanced_accuracy", cv=cv).fit(Xb, yb)
    expected = np.array([fold_scores(est.set_params(estimator__class_weight=w), Xb, yb, balanced_accuracy_score, cv)
                         for w in weights])
    tested = np.array([search.cv_results_[f"split{i}_test_score"] for i in range(3)]).T
    assert np.isfinite(tested).all()
    np.testing.assert_allclose(tested, expected, rtol=0, atol=1e-12)
    assert search.best_params_ == {"estimator__class_weight": weights[int(np.argmax(expected.mean(axis=1)))]}
    assert search.classes_.tolist() == [0, 1]


def test_pickled_fitted_estimators_load_in_fresh_process(tmp_path, run_python):
    fitted = {}
    for name, make in META_ESTIMATORS.items():
        est = make(None)
        est.set_params(estimator=LogisticRegression() if is_classifier(est) else LinearRegression())
        X, y = data_for(est)
        fitted[name] = est.fit(X, y), X
    path = tmp_path / "fitted.pkl"
    path.write_bytes(pickle.dumps(fitted))
    out = run_python(
        f"""
        import json, pickle, sys, numpy as np
        fitted = pickle.loads(open({str(path)!r}, "rb").read())
        print(json.dumps({{name: type(est).__module__ for name, (est, _) in fitted.items()}}))
        print("dorv.augmentation" in sys.modules)
        print(json.dumps({{name: est.classes_.tolist() for name, (est, _) in fitted.items() if hasattr(est, "classes_")}}))
        np.savez({str(tmp_path / "pred.npz")!r}, **{{name: est.predict(X) for name, (est, X) in fitted.items()}})
        """
    )
    modules, loaded, classes = out.splitlines()
    assert json.loads(modules) == {name: type(est).__module__ for name, (est, _) in fitted.items()}
    assert loaded == "True"
    assert json.loads(classes) == {name: [0, 1] for name in CLASSIFIERS}
    predictions = np.load(tmp_path / "pred.npz")
    for name, (est, X) in fitted.items():
        np.testing.assert_array_equal(predictions[name], est.predict(X), err_msg=name)
