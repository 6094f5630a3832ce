"""What dorv can do, on data sets that ship with scikit-learn.

Each experiment is cross-validated; the table shows the mean score and the wall time.
"""
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.compose import TransformedTargetRegressor, make_column_transformer
from sklearn.datasets import load_breast_cancer, load_diabetes, make_classification, make_regression
from sklearn.linear_model import BayesianRidge, LogisticRegression, Ridge
from sklearn.metrics import mean_absolute_error, r2_score, recall_score
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score, train_test_split
from sklearn.neural_network import MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, PolynomialFeatures, StandardScaler
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import dorv
from dorv import metrics as dm
from dorv.augmentation import (CategoryBalanceAugmentedRegressor, GaussianAugmentedRegressor,
                               HistogramAugmentedRegressor, ResampleAugmentedClassifier, ResampleAugmentedRegressor,
                               SMOTEAugmentedClassifier, SMOTEAugmentedRegressor, category_balance_augment,
                               gaussian_augment, histogram_augment, resample_augment, smote_augment)
from dorv.ensemble import MixtureOfExpertsRegressor, VotingRegressor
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
    table("Classification: breast cancer (569 x 30), 5-fold balanced accuracy",
          evaluate(experiments, X, y, cv, "balanced_accuracy"))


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


def balanced_scoring():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X["age_band"] = pd.cut(X.pop("age"), [-np.inf, -0.06, 0.06, np.inf], labels=["young", "adult", "senior"])

    def encoded(model):
        return make_pipeline(make_column_transformer((OneHotEncoder(), ["age_band"]), remainder="passthrough"), model)

    models = [("Ridge", encoded(Ridge(alpha=0.1))),
              ("DecisionTreeRegressor(max_depth=4)", encoded(DecisionTreeRegressor(max_depth=4, random_state=0)))]
    balanced = dm.make_categorical_balanced_scorer(r2_score, columns="age_band")
    cv = KFold(5, shuffle=True, random_state=0)
    rows = []
    for plain, weighted in zip(evaluate(models, X, y, cv, "r2"), evaluate(models, X, y, cv, balanced)):
        rows += [(f"{plain[0]}: R^2", *plain[1:]), (f"{weighted[0]}: balanced R^2", *weighted[1:])]
    table("Scoring over the age bands of diabetes, 5-fold (balanced: every band weighs the same)", rows)
def histogram_tail():
    X, y = load_diabetes(return_X_y=True)
    y = (y / 100.0) ** 3  # a skewed target: few rows in its upper range
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.3, random_state=0)
    cut = np.quantile(y_train, 0.9)
    tail = y_test > cut
    _, y_aug, _ = histogram_augment(X_train, y_train, factor=3.0, random_state=0)
    print(f"\nHistogram augmentation on diabetes with the target cubed: rows above the 90th percentile make "
          f"{np.mean(y_train > cut):.0%} of the training set, {np.mean(y_aug > cut):.0%} of the augmented one")
    print(f"  {'model':<58} {'MAE':>8} {'MAE tail':>9}   (held-out {len(y_test)} rows, {tail.sum()} in the tail)")
    for name, model in [
        ("Ridge", Ridge(alpha=0.1)),
        ("HistogramAugmentedRegressor(ridge, factor=3)",
         HistogramAugmentedRegressor(Ridge(alpha=0.1), factor=3.0, random_state=0)),
        ("HistogramAugmentedRegressor(ridge, factor=3, generate)",
         HistogramAugmentedRegressor(Ridge(alpha=0.1), factor=3.0, sample_weight_mode="generate")),
        ("DecisionTreeRegressor(max_depth=4)", DecisionTreeRegressor(max_depth=4, random_state=0)),
        ("HistogramAugmentedRegressor(tree, factor=3, generate)",
         HistogramAugmentedRegressor(DecisionTreeRegressor(max_depth=4, random_state=0), factor=3.0,
                                     sample_weight_mode="generate")),
    ]:
        error = np.abs(model.fit(X_train, y_train).predict(X_test) - y_test)
        print(f"  {name:<58} {error.mean():8.3f} {error[tail].mean():9.3f}")
def smote():
    X, y = make_classification(n_samples=2100, n_features=8, n_informative=5, n_classes=3, n_clusters_per_class=1,
                               weights=[10 / 21, 10 / 21, 1 / 21], class_sep=0.8, random_state=0)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.5, stratify=y, random_state=0)
    print(f"\nSMOTE-style interpolation: 3 classes of {np.bincount(y_train).tolist()} training rows")
    X_aug, y_aug, _ = smote_augment(X_train, y_train.astype(float), factor=2.0, random_state=0)
    print(f"  smote_augment(factor=2.0): {len(X_aug)} rows, every new row on a segment between neighbours")
    tree = DecisionTreeClassifier(min_samples_leaf=5, random_state=0)
    for name, est in [("DecisionTreeClassifier(min_samples_leaf=5)", tree),
                      ("SMOTEAugmentedClassifier(tree, factor=3)",
                       SMOTEAugmentedClassifier(tree, factor=3.0, random_state=0))]:
        pred = est.fit(X_train, y_train).predict(X_test)
        print(f"  {name:<48} accuracy {np.mean(pred == y_test):.3f}, "
              f"recall of the rare class {recall_score(y_test, pred, labels=[2], average='macro'):.3f}")

    X, y = make_regression(n_samples=1000, n_features=6, noise=5.0, random_state=0)
    y = np.exp(y / 100.0) * 10  # a long right tail: high targets are rare
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.5, random_state=0)
    tail = y_test > np.quantile(y_train, 0.95)
    print(f"  regression with a rare high-target region ({int(tail.sum())} of {len(y_test)} test rows)")
    for name, est in [("DecisionTreeRegressor(min_samples_leaf=10)", DecisionTreeRegressor(min_samples_leaf=10,
                                                                                            random_state=0)),
                      ("SMOTEAugmentedRegressor(tree, factor=5)",
                       SMOTEAugmentedRegressor(DecisionTreeRegressor(min_samples_leaf=10, random_state=0),
                                               factor=5.0, random_state=0))]:
        pred = est.fit(X_train, y_train).predict(X_test)
        print(f"  {name:<48} MAE {mean_absolute_error(y_test, pred):7.2f}, "
              f"MAE in the tail {mean_absolute_error(y_test[tail], pred[tail]):7.2f}")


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


def voting_ensemble():
    X, y = load_diabetes(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
    models = [
        ("ridge", make_pipeline(StandardScaler(), Ridge()).fit(X_train, y_train)),
        ("tree", DecisionTreeRegressor(max_depth=4, random_state=0).fit(X_train, y_train)),
        ("resampled tree", ResampleAugmentedRegressor(DecisionTreeRegressor(max_depth=4, random_state=0), factor=5.0,
                                                      random_state=0).fit(X_train, y_train)),
    ]
    print(f"\nVoting ensemble of already fitted models: diabetes, held-out quarter ({len(y_test)} rows)")
    for name, model in models:
        print(f"  {name:<48} R^2 {r2_score(y_test, model.predict(X_test)):6.3f}")
    ensemble = VotingRegressor(models).assume_fitted()

    def report(label):
        mean, spread = ensemble.predict(X_test, return_std=True)
        print(f"  {label:<48} R^2 {r2_score(y_test, mean):6.3f}   spread between members: mean {spread.mean():.1f}, "
              f"largest {spread.max():.1f}")

    report(f"mean of the {len(models)} (adopted, not refitted)")
    moe = MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=5, random_state=0).fit(X_train, y_train)
    ensemble.add_models([("mixture of experts", moe)])
    report(f"with a mixture of experts added ({len(models)} models)")
    ensemble.weights = [2.0] + [1.0] * (len(models) - 1)
    report("ridge weighted twice")


def mixture_of_experts():
    rng = np.random.default_rng(0)
    X = rng.uniform(-3, 3, size=(2000, 1))
    noise = np.where(X[:, 0] < 0, 0.1, 0.8)
    y = np.sin(2 * X[:, 0]) + rng.normal(size=len(X)) * noise
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.5, random_state=0)
    quiet = X_test[:, 0] < 0

    def curve():
        return make_pipeline(PolynomialFeatures(5), StandardScaler(), BayesianRidge())

    models = [("BayesianRidge on a degree-5 curve", curve())]
    for routing in ("distance", "confidence"):
        models.append((f"MixtureOfExpertsRegressor(that, routing={routing})",
                       MixtureOfExpertsRegressor(curve(), n_estimators=10, n_clusters=5, routing=routing,
                                                 random_state=0)))
    print("\nUncertainty where the noise differs: std 0.1 for x < 0, 0.8 for x > 0 (1000 held-out rows)")
    print(f"  {'model':<52} {'region':>7} {'RMSE':>6} {'mean std':>9} {'within 1 std':>13}")
    for name, model in models:
        mean, std = model.fit(X_train, y_train).predict(X_test, return_std=True)
        for region, rows in (("x < 0", quiet), ("x > 0", ~quiet)):
            rmse = np.sqrt(np.mean((y_test[rows] - mean[rows]) ** 2))
            covered = np.mean(np.abs(y_test[rows] - mean[rows]) <= std[rows])
            print(f"  {name:<52} {region:>7} {rmse:6.3f} {std[rows].mean():9.3f} {covered:12.0%}")
            name = ""
    print("  (a calibrated one-sigma band holds about 68% of the rows)")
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
    voting_ensemble()
    regression()
    classification()
    category_balance()
    balanced_scoring()
    histogram_tail()
    mixture_of_experts()
    smote()
    perceptrons_and_log_targets()
