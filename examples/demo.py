"""What dorv can do, on data sets that ship with scikit-learn.

Each experiment is cross-validated; the table shows the mean score and the wall time.
"""
import time
import warnings

import numpy as np
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import dorv
from dorv.augmentation import (GaussianAugmentedRegressor, ResampleAugmentedClassifier, ResampleAugmentedRegressor,
                               gaussian_augment, resample_augment)


def table(title, rows):
    print(f"\n{title}")
    print(f"  {'model':<58} {'score':>8} {'time':>8}")
    for name, score, seconds in rows:
        print(f"  {name:<58} {score:8.3f} {seconds:7.2f}s")


def evaluate(experiments, X, y, cv, scoring):
    rows = []
    for name, est in experiments:
        start = time.perf_counter()
        scores = cross_val_score(est, X, y, cv=cv, scoring=scoring)
        rows.append((name, float(np.mean(scores)), time.perf_counter() - start))
    return rows


def regression():
    X, y = load_diabetes(return_X_y=True)
    cv = KFold(5, shuffle=True, random_state=0)
    experiments = [
        ("Ridge", make_pipeline(StandardScaler(), Ridge())),
        ("DecisionTreeRegressor(max_depth=4)", DecisionTreeRegressor(max_depth=4, random_state=0)),
        ("ResampleAugmentedRegressor(tree, factor=5)",
         ResampleAugmentedRegressor(DecisionTreeRegressor(max_depth=4, random_state=0), factor=5.0, random_state=0)),
        ("ResampleAugmentedRegressor(tree, factor=0.5)",
         ResampleAugmentedRegressor(DecisionTreeRegressor(max_depth=4, random_state=0), factor=0.5, random_state=0)),
        ("GaussianAugmentedRegressor(tree, factor=5, X_std=0.01)",
         GaussianAugmentedRegressor(DecisionTreeRegressor(max_depth=4, random_state=0), factor=5.0, X_std=0.01,
                                    random_state=0)),
        ("GaussianAugmentedRegressor(ridge, factor=5, rel_std, 0.2)",
         GaussianAugmentedRegressor(make_pipeline(StandardScaler(), Ridge()), factor=5.0, X_std=0.2, y_std=0.2,
                                    rel_std=True, random_state=0)),
    ]
    table("Regression: diabetes (442 x 10), 5-fold R^2", evaluate(experiments, X, y, cv, "r2"))


def classification():
    X, y = load_breast_cancer(return_X_y=True)
    cv = StratifiedKFold(5, shuffle=True, random_state=0)
    experiments = [
        ("LogisticRegression", make_pipeline(StandardScaler(), LogisticRegression())),
        ("DecisionTreeClassifier(max_depth=3)", DecisionTreeClassifier(max_depth=3, random_state=0)),
        ("ResampleAugmentedClassifier(tree, factor=3)",
         ResampleAugmentedClassifier(DecisionTreeClassifier(max_depth=3, random_state=0), factor=3.0,
                                     random_state=0)),
    ]
    table("Classification: breast cancer (569 x 30), 5-fold accuracy",
          evaluate(experiments, X, y, cv, None))


def augmentation_functions():
    X, y = load_diabetes(return_X_y=True)
    print("\nAugmentation functions on diabetes (442 rows)")
    w = np.linspace(0.0, 1.0, len(y))
    X_aug, y_aug, w_aug = resample_augment(X, y, factor=2.0, random_state=0, sample_weight=w)
    print(f"  resample_augment(factor=2.0): {X_aug.shape[0]} rows, weights follow rows: "
          f"mean weight {w_aug.mean():.3f} (input {w.mean():.3f})")
    _, y_c, w_c = resample_augment(X, y, factor=2.0, random_state=0, sample_weight=w, sample_weight_mode="consume")
    print(f"  resample_augment(consume): weights become sampling probabilities: mean target "
          f"{y_c.mean():.1f} vs {y.mean():.1f}, output weights all {w_c[0]:.0f}")
    X_g, y_g, _ = gaussian_augment(X, y, factor=3.0, X_std=0.01, y_std=5.0, shuffle=False, random_state=0)
    print(f"  gaussian_augment(factor=3.0, X_std=0.01, y_std=5.0): {X_g.shape[0]} rows, input rows unchanged: "
          f"{np.array_equal(X_g[:len(X)], X)}, target of the noisy copies: mean {y_g[len(y):].mean():.1f}")


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    print(f"dorv {dorv.__version__} ({dorv._version.commit_id})")
    augmentation_functions()
    regression()
    classification()
