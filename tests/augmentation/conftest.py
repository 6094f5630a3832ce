import pytest
from sklearn.neighbors import NearestNeighbors

from dorv.augmentation import _smote_augmentation


@pytest.fixture
def neighbour_searches(monkeypatch):
    """The keyword arguments of each NearestNeighbors the SMOTE module makes while the test runs."""
    calls = []

    class Spy(NearestNeighbors):
        def __init__(self, **kwargs):
            calls.append(kwargs)
            super().__init__(**kwargs)

    monkeypatch.setattr(_smote_augmentation, "NearestNeighbors", Spy)
    return calls
