import dorv.metrics as dm
import pytest
from dorv.metrics import _balanced_scorer, _fvu, _log_metrics

ALL = ["mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error", "log_r2_score",
       "root_mean_squared_log_error", "mean_absolute_log10_error", "mean_squared_log10_error",
       "mean_absolute_percentage_log10_error", "log10_r2_score", "root_mean_squared_log10_error",
       "fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
       "log10_fraction_of_variance_unexplained", "make_categorical_balanced_scorer"]


def test_names():
    assert dm.__all__ == ALL
    for name in ALL:
        module = _balanced_scorer if "scorer" in name else _fvu if "fraction" in name else _log_metrics
        assert getattr(dm, name) is getattr(module, name)
    ns = {}
    exec("from dorv.metrics import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(dm.__all__)
    with pytest.raises(ImportError):
        exec("from dorv.metrics import MultioutputType", {})
    assert not hasattr(dm, "_check_y_true_pred_sample_weight")
    assert not hasattr(dm, "_compute_balancing_weights")


def test_binds_its_names_in_import_order(run_python):
    out = run_python(
        """
        import sys
        import dorv
        asked = []
        class Recorder:
            def find_spec(self, name, path=None, target=None):
                if name.startswith("dorv."):
                    asked.append(name)
        sys.meta_path.insert(0, Recorder())
        import dorv.metrics as dm
        print([n for n in vars(dm) if not n.startswith("__")])
        print(asked)
        """
    )
    names, asked = out.splitlines()
    assert names == str(["_balanced_scorer", "make_categorical_balanced_scorer", "_log_metrics", "_fvu",
                         "fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
                         "log_fraction_of_variance_unexplained", "log10_r2_score", "log_r2_score",
                         "mean_absolute_log10_error", "mean_absolute_log_error",
                         "mean_absolute_percentage_log10_error", "mean_absolute_percentage_log_error",
                         "mean_squared_log10_error", "mean_squared_log_error", "root_mean_squared_log10_error",
                         "root_mean_squared_log_error"])
    # the scorer's module loads the whole augmentation package before _fvu loads _log_metrics
    asked = eval(asked)
    augmentation = [n for n in asked if n.startswith("dorv.augmentation")]
    assert asked == ["dorv.metrics", "dorv.metrics._balanced_scorer", *augmentation, "dorv.metrics._fvu",
                     "dorv.metrics._log_metrics"]
    assert augmentation[0] == "dorv.augmentation"
    assert "dorv.augmentation._category_balance_augmentation" in augmentation


def test_importing_one_module_loads_what_it_needs(run_python):
    out = run_python(
        """
        import sys
        from dorv.metrics._fvu import fraction_of_variance_unexplained
        print(sorted(m for m in sys.modules if m.startswith("dorv.metrics")))
        print("dorv.augmentation._category_balance_augmentation" in sys.modules)
        """
    )
    assert out.split() == ["['dorv.metrics',", "'dorv.metrics._balanced_scorer',", "'dorv.metrics._fvu',",
                           "'dorv.metrics._log_metrics']", "True"]
