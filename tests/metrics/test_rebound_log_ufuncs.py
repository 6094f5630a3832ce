"""The log ufuncs whose finite results the metrics know are NumPy's own, held when dorv loaded: a function that a
caller binds as numpy.log1p or numpy.log10 afterwards (a mock, say) gets the test after the transform."""
from unittest import mock

import numpy as np
import pytest

import dorv.metrics as dm

Y = np.array([1.0, 2.0, 3.0])


@pytest.mark.parametrize("name, metric", [("log1p", dm.mean_squared_log_error),
                                          ("log10", dm.mean_squared_log10_error)])
def test_a_function_bound_as_numpys_log_is_checked_after_the_transform(name, metric):
    real = getattr(np, name)

    def leaky(x, *args, **kwargs):
        out = np.array(real(x, *args, **kwargs))
        out.flat[0] = np.nan
        return out

    with mock.patch(f"numpy.{name}", leaky), \
            pytest.raises(ValueError, match=r"^Non-finite values encountered after log transform\.$"):
        metric(Y, Y * 1.1)
