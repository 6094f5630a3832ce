"""A signal that arrives during one NumPy step of the scaler is served before the next step starts,
and fit leaves the scaler as it was."""
import numpy as np
import pytest

from dorv.preprocessing import LogarithmScaler
from dorv.preprocessing import _logarithm_scaler as module
from pending_signals import TRIPPED, StepProxy, assert_first_block_served, in_a_step, served, tripping

X = np.random.default_rng(0).lognormal(size=(30, 4))


def test_fit_is_interrupted_before_it_records_anything(monkeypatch):
    monkeypatch.setattr(module, "check_array", tripping(module.check_array))
    scaler = LogarithmScaler()
    with served() as frames, pytest.raises(KeyboardInterrupt):
        scaler.fit(X)
    assert len(frames) == 1 and not in_a_step(frames[0], __file__), frames[0]
    assert not hasattr(scaler, "n_features_in_")


CASES = {
    # A strided input takes the clip of NumPy, then the logarithm.
    "clip": (dict(vmin=1e-3), lambda s, Z: s.transform(Z[:, ::2]), "clip"),
    # The exponential, then the negation.
    "exponential": (dict(mode="log", inverted=True), lambda s, Z: s.inverse_transform(Z), "exp"),
}


@pytest.mark.parametrize("params, call, step", CASES.values(), ids=CASES.keys())
def test_signal_is_served_before_the_next_step(monkeypatch, params, call, step):
    Z = np.ascontiguousarray(np.hstack([X, X])) if step == "clip" else -X
    scaler = LogarithmScaler(**params).fit(Z[:, ::2] if step == "clip" else Z)
    proxy = StepProxy(step)
    monkeypatch.setattr(module, "np", proxy)
    with served() as frames, pytest.raises(KeyboardInterrupt):
        call(scaler, Z)
    assert len(frames) == 1 and not in_a_step(frames[0], __file__), frames[0]
    assert proxy.calls[-1] == TRIPPED


def test_a_long_transform_serves_a_signal_after_its_first_block(monkeypatch):
    Z = np.random.default_rng(1).lognormal(size=(4_194_311, 4))  # over 2**24 elements: in blocks
    scaler = LogarithmScaler(mode="log1p").fit(Z)
    assert_first_block_served(monkeypatch, module, np.log1p, lambda: scaler.transform(Z), Z, __file__)
