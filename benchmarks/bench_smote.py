import contextlib
import sys

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin

from _timing import Case
from reference import smote as ref

from dorv.augmentation import SMOTEAugmentedClassifier, _smote_augmentation, smote_augment

N, D, FACTOR = 100_000, 20, 10.0
# The cases that include the neighbour search, which grows with the square of the rows: fewer rows, where it
# is still most of the call.
N_SEARCH = 20_000


class Table:
    """A neighbour search that answers with a table computed beforehand."""

    table = None

    def __init__(self, **kwargs):
        pass

    def fit(self, X):
        return self

    def kneighbors(self, X):
        return None, Table.table


@contextlib.contextmanager
def tabled():
    saved = _smote_augmentation.NearestNeighbors, ref.NearestNeighbors
    _smote_augmentation.NearestNeighbors = ref.NearestNeighbors = Table
    try:
        yield
    finally:
        _smote_augmentation.NearestNeighbors, ref.NearestNeighbors = saved


class Keep(ClassifierMixin, BaseEstimator):
    def fit(self, X, y, sample_weight=None):
        return self

    def predict(self, X):
        return np.zeros(len(X))


def per_class_counts(ours, theirs):
    return all(np.array_equal(np.unique(a[1], return_counts=True)[1], np.unique(b[1], return_counts=True)[1])
               and a[0].shape == b[0].shape for a, b in [(ours, theirs)])


def cases():
    rng = np.random.default_rng(0)
    X, y, w = rng.normal(size=(N, D)), rng.normal(size=N), rng.random(N)

    # The steps after the neighbour search (a table computed beforehand); NumPy's own generator draws on
    # both sides.
    Table.table = rng.integers(0, N, size=(N, 6))

    def steps(fn):
        def run():
            with tabled():
                return fn(X, y, FACTOR, random_state=0, sample_weight=w)
        return run

    yield Case(f"smote_augment {N}x{D} x{FACTOR:g}, draws to result", steps(smote_augment),
               "plain NumPy formulation", steps(ref.smote_augment))
    Xs, ys = X[:N_SEARCH], y[:N_SEARCH]
    kw = dict(factor=FACTOR, random_state=0, sample_weight=w[:N_SEARCH])
    yield Case(f"smote_augment {N_SEARCH}x{D} x{FACTOR:g}, whole call", lambda: smote_augment(Xs, ys, **kw),
               "plain NumPy formulation", lambda: ref.smote_augment(Xs, ys, **kw))

    try:
        from imblearn.over_sampling import SMOTE
    except ImportError:
        print("bench_smote: imbalanced-learn is not importable; the comparison with its SMOTE is skipped",
              file=sys.stderr)
        return
    labels = rng.choice(3, size=N_SEARCH, p=[10 / 21, 10 / 21, 1 / 21])
    counts = np.bincount(labels)
    clf = SMOTEAugmentedClassifier(Keep(), factor=2.0, k_neighbors=5, random_state=0, shuffle=False,
                                   store_augmented=True)

    def ours():
        fitted = clf.fit(Xs, labels)
        return fitted.augmented_X_, fitted.augmented_y_

    peer = SMOTE(sampling_strategy={c: 2 * int(n) for c, n in enumerate(counts)}, k_neighbors=5, random_state=0)
    yield Case(f"SMOTEAugmentedClassifier {N_SEARCH}x{D}, 3 classes 10:10:1", ours, "imbalanced-learn SMOTE",
               lambda: peer.fit_resample(Xs, labels), per_class_counts)
