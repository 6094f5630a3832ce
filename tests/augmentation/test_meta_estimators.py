"""What the meta-estimators do alike: the inner fit retried without weights on TypeError, pickling."""
import json
import pickle

import numpy as np
import pytest
from sklearn.base import is_classifier
from sklearn.linear_model import LinearRegression, LogisticRegression

from fit_data import Xc, Xr, yc, yr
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


def data_for(est):
    return (Xc, yc) if is_classifier(est) else (Xr, yr)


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
        np.savez({str(tmp_path / "pred.npz")!r}, **{{name: est.predict(X) for name, (est, X) in fitted.items()}})
        """
    )
    modules, loaded = out.splitlines()
    assert json.loads(modules) == {name: type(est).__module__ for name, (est, _) in fitted.items()}
    assert loaded == "True"
    predictions = np.load(tmp_path / "pred.npz")
    for name, (est, X) in fitted.items():
        np.testing.assert_array_equal(predictions[name], est.predict(X), err_msg=name)
