"""What dorv can do, on data sets that ship with scikit-learn.

Each experiment is cross-validated; the table shows the mean score and the wall time.
"""
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.compose import TransformedTargetRegressor, make_column_transformer
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score, train_test_split
from sklearn.neural_network import MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import dorv
from dorv.augmentation import (CategoryBalanceAugmentedRegressor, GaussianAugmentedRegressor,
                               ResampleAugmentedClassifier, ResampleAugmentedRegressor, category_balance_augment,
                               gaussian_augment, resample_augment)
from dorv import metrics as dm
from dorv.neural_network import LinearScalingMLPRegressor
from dorv.preprocessing import LogarithmScaler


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


def category_balance():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X["age_band"] = pd.cut(X.pop("age"), [-np.inf, -0.06, 0.06, np.inf], labels=["young", "adult", "senior"])
    counts = X["age_band"].value_counts(sort=False)
    print("\nCategory balance on diabetes with a categorical column age_band "
          f"({', '.join(f'{k} {v}' for k, v in counts.items())})")
    X_bal, _, _ = category_balance_augment(X, y, columns="age_band", random_state=0)
    print(f"  category_balance_augment: a {type(X_bal).__name__} of {len(X_bal)} rows, "
          f"{ {k: int(v) for k, v in X_bal['age_band'].value_counts(sort=False).items()} }")
    _, _, w = category_balance_augment(X, y, columns="age_band", sample_weight_mode="generate")
    print(f"  generate mode: rows unchanged, weights {sorted(float(v) for v in set(np.round(w, 3)))}")

    def encoded_ridge():
        return make_pipeline(make_column_transformer((OneHotEncoder(), ["age_band"]), remainder="passthrough"),
                             Ridge(alpha=0.1))

    cv = KFold(5, shuffle=True, random_state=0)
    experiments = [
        ("Ridge on one-hot age_band + features", encoded_ridge()),
        ("CategoryBalanceAugmentedRegressor(that, columns=age_band)",
         CategoryBalanceAugmentedRegressor(encoded_ridge(), columns="age_band", random_state=0)),
        ("CategoryBalanceAugmentedRegressor(Ridge, generate)",
         CategoryBalanceAugmentedRegressor(Ridge(alpha=0.1), columns="age_band", sample_weight_mode="generate")),
    ]
    table("Regression with balanced age bands, 5-fold R^2", evaluate(experiments, X, y, cv, "r2"))


def log_space_report():
    X, y = load_diabetes(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
    models = [
        ("DecisionTreeRegressor(max_depth=4)", DecisionTreeRegressor(max_depth=4, random_state=0)),
        ("ResampleAugmentedRegressor(tree, factor=5)",
         ResampleAugmentedRegressor(DecisionTreeRegressor(max_depth=4, random_state=0), factor=5.0, random_state=0)),
    ]
    columns = [("RMSLE", dm.root_mean_squared_log_error), ("MAE log10", dm.mean_absolute_log10_error),
               ("R^2 log", dm.log_r2_score), ("FVU", dm.fraction_of_variance_unexplained),
               ("FVU log10", dm.log10_fraction_of_variance_unexplained)]
    print(f"\nLog-space report: diabetes, held-out quarter ({len(y_test)} rows)")
    print(f"  {'model':<44}" + "".join(f"{name:>11}" for name, _ in columns))
    for name, model in models:
        pred = model.fit(X_train, y_train).predict(X_test)
        print(f"  {name:<44}" + "".join(f"{metric(y_test, pred):11.4f}" for _, metric in columns))


def perceptrons_and_log_targets():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(600, 8))
    y = np.exp(1.0 + X @ rng.normal(scale=0.5, size=8) + rng.normal(scale=0.1, size=600))
    print(f"\nPerceptrons and a log-normal target (600 x 8): median {np.median(y):.1f}, mean {y.mean():.1f}, "
          f"max {y.max():.1f}")
    sized = LinearScalingMLPRegressor(3, 64, shrink_factor=0.5).fit(X[:5], y[:5])
    print(f"  LinearScalingMLPRegressor(3, 64, shrink_factor=0.5) sizes its layers when fitted: "
          f"{tuple(int(v) for v in sized.hidden_layer_sizes_)}; shrink_factor=1.0 tapers to the outputs: "
          f"{tuple(int(v) for v in sized.set_params(shrink_factor=1.0).fit(X[:5], y[:5]).hidden_layer_sizes_)}")

    def scaled(model):
        return make_pipeline(StandardScaler(), model)

    def tapered():
        return LinearScalingMLPRegressor(3, 64, shrink_factor=0.5, max_iter=400, random_state=0)

    cv = KFold(5, shuffle=True, random_state=0)
    experiments = [
        ("MLPRegressor(hidden_layer_sizes=(64, 48, 32))",
         scaled(MLPRegressor(hidden_layer_sizes=(64, 48, 32), max_iter=400, random_state=0))),
        ("LinearScalingMLPRegressor(3, 64, shrink_factor=0.5)", scaled(tapered())),
        ("  the same, fitted on log10(y) by LogarithmScaler",
         TransformedTargetRegressor(scaled(tapered()), transformer=LogarithmScaler())),
        ("Ridge", Ridge()),
        ("Ridge, fitted on log(y) by LogarithmScaler('log')",
         TransformedTargetRegressor(Ridge(), transformer=LogarithmScaler("log"))),
    ]
    table("Skewed target, 5-fold R^2 on y", evaluate(experiments, X, y, cv, "r2"))


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    print(f"dorv {dorv.__version__} ({dorv._version.commit_id})")
    augmentation_functions()
    log_space_report()
    regression()
    classification()
    category_balance()
    perceptrons_and_log_targets()
