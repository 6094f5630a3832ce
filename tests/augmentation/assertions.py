"""Assertions the augmentation tests share."""
import numpy as np


def assert_identical(actual, expected):
    """Same dtype, shape and bits (NaN where NaN), or both None."""
    if expected is None:
        assert actual is None
        return
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    np.testing.assert_array_equal(actual, expected, strict=True)


def assert_same_layout(actual, expected):
    """The same C and Fortran contiguity flags, or both None."""
    if expected is None:
        assert actual is None
        return
    assert (actual.flags.c_contiguous, actual.flags.f_contiguous) == (
        expected.flags.c_contiguous, expected.flags.f_contiguous)
