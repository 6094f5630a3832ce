"""A signal that arrives during one draw or copy of an augmentation is served before the next step."""
import numpy as np
import pytest

from dorv.augmentation import gaussian_augment, histogram_augment, resample_augment, smote_augment
from pending_signals import TRIPPED, in_a_step, served, tripping

_rng = np.random.default_rng(0)
X = _rng.normal(size=(30, 3))
y = _rng.normal(size=30)


class TrippingState(np.random.RandomState):
    """A generator whose method `name`, at its call number `at`, trips the signal as it returns; every
    method it draws with is wrapped, so a signal served late is served inside the next draw."""

    def __init__(self, name, at=1):
        super().__init__(0)
        self.calls = []
        for method in ("choice", "permutation", "randint", "rand", "normal", "shuffle"):
            setattr(self, method, tripping(getattr(super(), method), at if method == name else 0, self.calls))


# (augmentation given the generator, draw that trips)
CASES = {
    "resample: draw, then order": (lambda rng: resample_augment(X, y, factor=2.0, random_state=rng), "choice"),
    "smote: base rows, then neighbours": (lambda rng: smote_augment(X, y, factor=2.0, random_state=rng), "randint"),
    "gaussian: noise of X, then of y": (
        lambda rng: gaussian_augment(X, y, 2.0, X_std=0.1, y_std=0.1, random_state=rng), "normal"),
    "histogram: fewer rows, then order": (
        lambda rng: histogram_augment(X, y, n_bins=4, factor=0.5, random_state=rng), "choice"),
}


@pytest.mark.parametrize("augment, draw", CASES.values(), ids=CASES.keys())
def test_signal_is_served_before_the_next_draw(augment, draw):
    rng = TrippingState(draw)
    with served() as frames, pytest.raises(KeyboardInterrupt):
        augment(rng)
    assert len(frames) == 1 and not in_a_step(frames[0], __file__), frames[0]
    assert rng.calls[-1] == TRIPPED, rng.calls
