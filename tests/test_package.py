import importlib.metadata
import re
import subprocess
import sys

import pytest

import dorv

TABLE_SO_FAR = [
    "dorv.augmentation",
    "dorv.augmentation._gaussian_augmentation",
    "dorv.augmentation._meta_estimator_mixins",
    "dorv.augmentation._category_balance_augmentation",
    "dorv.augmentation._resample_augmentation",
    "dorv.ensemble",
    "dorv.ensemble._voting",
    "dorv.metrics",
    "dorv.metrics._fvu",
    "dorv.metrics._log_metrics",
    "dorv.neural_network",
    "dorv.neural_network._linear_scaling_mlp",
    "dorv.preprocessing",
    "dorv.preprocessing._logarithm_scaler",
]


def test_import_dorv_loads_root_and_version_only(run_python):
    out = run_python(
        """
        import sys
        import dorv
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        print("numpy" in sys.modules, "sklearn" in sys.modules, hasattr(dorv, "augmentation"))
        import dorv.augmentation
        print(hasattr(dorv, "augmentation"))
        """
    )
    assert out.splitlines() == ["['dorv', 'dorv._version']", "False False False", "True"]


def test_root_attributes():
    import os

    so_dir = os.path.dirname(dorv.__spec__.loader.path)
    root_file = os.path.join(so_dir, "dorv", "__init__.py")
    assert dorv.__doc__ is None
    assert dorv.__file__ == root_file
    assert dorv.__path__ == [os.path.join(so_dir, "dorv")]
    assert dorv.__spec__.origin == root_file
    assert dorv.__spec__.has_location
    assert dorv.__spec__.submodule_search_locations is dorv.__path__
    assert dorv.__cached__ is None
    assert dorv.__package__ == "dorv"
    assert not hasattr(dorv, "__all__")


def test_root_binds_only_private_names(run_python):
    out = run_python(
        """
        import dorv
        ns = {}
        exec("from dorv import *", ns)
        print([k for k in ns if k != "__builtins__"], [n for n in vars(dorv) if not n.startswith("_")])
        """
    )
    assert out.strip() == "[] []"


@pytest.mark.parametrize(
    "name, package",
    [("dorv._version", False)] + [(n, n.count(".") == 1) for n in TABLE_SO_FAR],
)
def test_module_attributes(name, package):
    import importlib
    import os

    mod = importlib.import_module(name)
    base = os.path.dirname(dorv.__spec__.loader.path)
    parts = name.split(".")
    expected = os.path.join(base, *parts, "__init__.py") if package else os.path.join(base, *parts[:-1], parts[-1] + ".py")
    assert mod.__doc__ is None
    assert mod.__file__ == expected
    assert mod.__spec__.origin == expected and mod.__spec__.has_location
    assert mod.__cached__ is None
    assert mod.__package__ == (name if package else name.rsplit(".", 1)[0])
    if package:
        assert mod.__path__ == [os.path.dirname(expected)]
        assert mod.__spec__.submodule_search_locations is mod.__path__
    else:
        assert not hasattr(mod, "__path__")


VERSION = importlib.metadata.version("dorv")


def test_version_module():
    v = dorv._version
    assert dorv.__version__ == VERSION and dorv.__version__ is v.version is v.__version__
    assert v.version_tuple is v.__version_tuple__
    assert v.version_tuple == tuple(int(p) if p.isdigit() else p for p in VERSION.split("."))
    assert v.commit_id is v.__commit_id__
    assert re.fullmatch(r"g[0-9a-f]{9}", v.commit_id)
    assert v.__all__ == ["__version__", "__version_tuple__", "version", "version_tuple", "__commit_id__", "commit_id"]
    assert list(v.__annotations__) == ["version", "__version__", "__version_tuple__", "version_tuple", "commit_id", "__commit_id__"]
    assert v.__annotations__["version"] is str and v.__annotations__["commit_id"] is object
    assert v.VERSION_TUPLE is object and v.COMMIT_ID is object and v.TYPE_CHECKING is False
    assert "typing" not in vars(v)


def test_star_imports():
    ns = {}
    exec("from dorv._version import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(dorv._version.__all__)


def test_augmentation_package_names():
    import dorv.augmentation as aug
    from dorv.augmentation import _resample_augmentation as res

    assert aug.resample_augment is res.resample_augment
    assert aug.ResampleAugmentedRegressor is res.ResampleAugmentedRegressor
    assert aug.UnwrapMetaEstimatorMixin.__module__ == "dorv.augmentation._meta_estimator_mixins"
    assert aug.ResampleAugmentedClassifier.__module__ == "dorv.augmentation._resample_augmentation"
    # __all__ keeps the package's fixed order for the names it binds.
    full = ["smote_augment", "gaussian_augment", "histogram_augment", "resample_augment",
            "category_balance_augment", "SMOTEAugmentedRegressor", "SMOTEAugmentedClassifier",
            "GaussianAugmentedRegressor", "GaussianAugmentedClassifier", "HistogramAugmentedRegressor",
            "HistogramAugmentedClassifier", "ResampleAugmentedRegressor", "ResampleAugmentedClassifier",
            "CategoryBalanceAugmentedRegressor", "CategoryBalanceAugmentedClassifier", "UnwrapMetaEstimatorMixin"]
    assert aug.__all__ == [n for n in full if hasattr(aug, n)]
    assert {"resample_augment", "UnwrapMetaEstimatorMixin"} <= set(aug.__all__)
    ns = {}
    exec("from dorv.augmentation import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(aug.__all__)


def test_second_import_runs_no_body(run_python):
    out = run_python(
        """
        import sys, importlib
        import dorv.augmentation
        first = {n: id(m) for n, m in sys.modules.items() if n.startswith("dorv")}
        import dorv.augmentation._resample_augmentation
        importlib.import_module("dorv.augmentation")
        print(first == {n: id(m) for n, m in sys.modules.items() if n.startswith("dorv")})
        """
    )
    assert out.strip() == "True"


def test_failing_body_leaves_no_module(run_python):
    out = run_python(
        """
        import sys
        sys.modules["sklearn"] = None          # makes every sklearn import fail
        import dorv
        try:
            import dorv.augmentation
        except ImportError as e:
            print(type(e).__name__, e.name)
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        """
    )
    lines = out.splitlines()
    assert lines[0].startswith("ModuleNotFoundError sklearn")
    assert lines[1] == "['dorv', 'dorv._version']"


def test_unknown_submodule_is_not_served():
    with pytest.raises(ModuleNotFoundError):
        import dorv.no_such_module  # noqa: F401


def test_reload_root_replaces_the_importer(run_python):
    out = run_python(
        """
        import importlib, sys
        import dorv
        importlib.reload(dorv)
        print(sum(type(f).__name__ == "Importer" for f in sys.meta_path), dorv.__version__)
        import dorv.augmentation
        print(dorv.augmentation.resample_augment.__name__)
        """
    )
    assert out.splitlines() == [f"1 {VERSION}", "resample_augment"]


def test_concurrent_first_imports(run_python):
    out = run_python(
        """
        import threading
        import dorv
        errors = []
        def work():
            try:
                from dorv.augmentation import ResampleAugmentedRegressor, resample_augment
            except Exception as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(errors)
        """
    )
    assert out.strip() == "[]"


def test_only_init_symbol_is_exported():
    nm = subprocess.run(["nm", "-D", "--defined-only", dorv.__spec__.loader.path],
                        capture_output=True, text=True)
    if nm.returncode != 0:
        pytest.skip("nm is not available")
    symbols = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_dorv"]
