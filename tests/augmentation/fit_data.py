"""The data the meta-estimator tests fit: 40 rows of 3 features, with a regression and a two-class target, and a
two-class target whose second class is a quarter of the rows."""
from sklearn.datasets import make_classification, make_regression

Xr, yr = make_regression(n_samples=40, n_features=3, random_state=0)
Xc, yc = make_classification(n_samples=40, n_features=3, n_informative=2, n_redundant=0, random_state=0)
Xb, yb = make_classification(n_samples=40, n_features=3, n_informative=2, n_redundant=0, weights=[0.75],
                             random_state=0)
