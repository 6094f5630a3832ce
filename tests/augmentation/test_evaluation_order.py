"""One draw indexing several arrays: each array is read when, and in the order in which, the plain formulation
reads it. A drawn index that NumPy reads through Python, or a tuple in place of an index array, shows the
order: the rows each array gets, the log of reads, and which array an indexing error names."""
import warnings

import numpy as np
import pytest

from odd_generators import assert_same_outcome
from recorded_draws import LoggedWeights, RecordingRandomState, kinds_for
from test_foreign_generators import N, ROWS, SEED, arguments, inputs


def run(function, given, kind=None, at=-1, logged_weights=False):
    """function(**given) under RecordingRandomState: outcome (result or exception), warnings and the log."""
    log = []
    kwargs = arguments(given, inputs())
    if logged_weights and "sample_weight" in kwargs:
        kwargs["sample_weight"] = LoggedWeights(kwargs["sample_weight"], log)
    rng = RecordingRandomState(SEED, kind, at, N, log)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            outcome = function(**kwargs, random_state=rng)
        except Exception as e:  # compared below
            outcome = e
    return outcome, [(w.category, str(w.message)) for w in caught], log


def cases():
    """Every row at every draw of its formulation's sequence, with each oddity the draw can show, and with
    the weights logged where the row has weights."""
    for name, function, formulation, given in ROWS:
        plain = run(formulation, given)[2]
        draws = [entry[1] for entry in plain if entry[0] == "draw"]
        for at, method in enumerate(draws):
            for kind in kinds_for(method):
                for logged in [False, True] if "sample_weight" in given else [False]:
                    case = f"{name}: {method} #{at} {kind}{', logged weights' if logged else ''}"
                    yield pytest.param(function, formulation, given, kind, at, logged, id=case)


@pytest.mark.parametrize("function, formulation, given, kind, at, logged", list(cases()))
def test_arrays_are_read_in_the_formulations_order(function, formulation, given, kind, at, logged):
    ours = run(function, given, kind, at, logged)
    want = run(formulation, given, kind, at, logged)
    assert_same_outcome(ours[0], want[0])
    assert ours[1] == want[1]
    assert ours[2] == want[2]


@pytest.mark.parametrize("factor", [1.0, 2.0])
def test_smote_classifier_reads_rows_targets_and_weights_in_order(factor):
    """SMOTEAugmentedClassifier's last permutation indexes X, then y, then the weights: with the drawn index
    read through Python, the k-th read gives rows rolled by k; with a tuple, X's indexing error comes first."""
    from dorv.augmentation import SMOTEAugmentedClassifier
    from inner_estimators import ClassRecorder

    X, y = inputs()["X"], np.tile([0, 1, 1], N // 3)
    sw = np.linspace(1.0, 2.0, N)

    def fit(shuffle, rng):
        model = SMOTEAugmentedClassifier(ClassRecorder(), factor=factor, k_neighbors=2, shuffle=shuffle,
                                         random_state=rng)
        return model.fit(X, y, sample_weight=sw).estimator_.calls_[-1]

    plain_rng = RecordingRandomState(SEED)
    plain = fit(False, plain_rng)
    at = len(plain_rng.calls)
    perm = plain_rng.permutation(len(plain.X))
    odd = fit(True, RecordingRandomState(SEED, "recorded", at, N))
    np.testing.assert_array_equal(odd.X, plain.X[perm], strict=True)
    np.testing.assert_array_equal(odd.y, plain.y[np.roll(perm, -1)], strict=True)
    np.testing.assert_array_equal(odd.sample_weight, plain.sample_weight[np.roll(perm, -2)], strict=True)
    with pytest.raises(IndexError, match="array is 2-dimensional"):
        fit(True, RecordingRandomState(SEED, "tuple", at, N))
