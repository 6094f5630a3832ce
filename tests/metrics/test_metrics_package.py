import dorv.metrics as dm
import pytest
from dorv.metrics import _fvu, _log_metrics

ALL = ["mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error", "log_r2_score",
       "root_mean_squared_log_error", "mean_absolute_log10_error", "mean_squared_log10_error",
       "mean_absolute_percentage_log10_error", "log10_r2_score", "root_mean_squared_log10_error",
       "fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
       "log10_fraction_of_variance_unexplained", "make_categorical_balanced_scorer"]


def test_names():
    # the package lists what its modules provide, in its fixed order
    assert dm.__all__ == [n for n in ALL if hasattr(dm, n)]
    assert set(ALL[:13]) <= set(dm.__all__)
    for name in dm.__all__:
        module = _fvu if "fraction" in name else _log_metrics
        if name != "make_categorical_balanced_scorer":
            assert getattr(dm, name) is getattr(module, name)
    ns = {}
    exec("from dorv.metrics import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(dm.__all__)
    with pytest.raises(ImportError):
        exec("from dorv.metrics import MultioutputType", {})
    assert not hasattr(dm, "_check_y_true_pred_sample_weight")


def test_importing_one_module_loads_what_it_needs(run_python):
    out = run_python(
        """
        import sys
        from dorv.metrics._fvu import fraction_of_variance_unexplained
        print(sorted(m for m in sys.modules if m.startswith("dorv.metrics")))
        """
    )
    assert out.strip() == "['dorv.metrics', 'dorv.metrics._fvu', 'dorv.metrics._log_metrics']"
