"""Assertions the augmentation tests share."""
import numpy as np


def assert_identical(actual, expected):
    """Same dtype, shape and bits (NaN where NaN), or both None."""
    if expected is None:
        assert actual is None
        return
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    np.testing.assert_array_equal(actual, expected, strict=True)
