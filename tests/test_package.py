import importlib
import importlib.metadata
import json
import os
import re
import subprocess
import sys

import pytest

import dorv

# The table of modules the extension serves: (name, is a package).
MODULES = [
    ("dorv", True),
    ("dorv._version", False),
    ("dorv._runtime", False),
    ("dorv.augmentation", True),
    ("dorv.augmentation._gaussian_augmentation", False),
    ("dorv.augmentation._meta_estimator_mixins", False),
    ("dorv.augmentation._category_balance_augmentation", False),
    ("dorv.augmentation._resample_augmentation", False),
    ("dorv.augmentation._histogram_augmentation", False),
    ("dorv.augmentation._smote_augmentation", False),
    ("dorv.ensemble", True),
    ("dorv.ensemble._mixture_of_experts", False),
    ("dorv.ensemble._voting", False),
    ("dorv.metrics", True),
    ("dorv.metrics._balanced_scorer", False),
    ("dorv.metrics._fvu", False),
    ("dorv.metrics._log_metrics", False),
    ("dorv.neural_network", True),
    ("dorv.neural_network._linear_scaling_mlp", False),
    ("dorv.preprocessing", True),
    ("dorv.preprocessing._logarithm_scaler", False),
]
AUGMENTATION = ["dorv.augmentation"] + sorted(n for n, _ in MODULES if n.startswith("dorv.augmentation."))

# Each package's __all__, in its order.
ALL = {
    "dorv.augmentation": [
        "smote_augment", "gaussian_augment", "histogram_augment", "resample_augment", "category_balance_augment",
        "SMOTEAugmentedRegressor", "SMOTEAugmentedClassifier", "GaussianAugmentedRegressor",
        "GaussianAugmentedClassifier", "HistogramAugmentedRegressor", "HistogramAugmentedClassifier",
        "ResampleAugmentedRegressor", "ResampleAugmentedClassifier", "CategoryBalanceAugmentedRegressor",
        "CategoryBalanceAugmentedClassifier", "UnwrapMetaEstimatorMixin"],
    "dorv.ensemble": ["VotingRegressor", "MixtureOfExpertsRegressor"],
    "dorv.metrics": [
        "mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error", "log_r2_score",
        "root_mean_squared_log_error", "mean_absolute_log10_error", "mean_squared_log10_error",
        "mean_absolute_percentage_log10_error", "log10_r2_score", "root_mean_squared_log10_error",
        "fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
        "log10_fraction_of_variance_unexplained", "make_categorical_balanced_scorer"],
    "dorv.neural_network": ["LinearScalingMLPRegressor", "LinearScalingMLPClassifier"],
    "dorv.preprocessing": ["LogarithmScaler"],
}

# Each package's own names in the order its body binds them (a private module when its import ends).
NAMESPACES = {
    "dorv.augmentation": [
        "_meta_estimator_mixins", "_category_balance_augmentation", "CategoryBalanceAugmentedClassifier",
        "CategoryBalanceAugmentedRegressor", "category_balance_augment", "_gaussian_augmentation",
        "GaussianAugmentedClassifier", "GaussianAugmentedRegressor", "gaussian_augment", "_histogram_augmentation",
        "HistogramAugmentedClassifier", "HistogramAugmentedRegressor", "histogram_augment",
        "UnwrapMetaEstimatorMixin", "_resample_augmentation", "ResampleAugmentedClassifier",
        "ResampleAugmentedRegressor", "resample_augment", "_smote_augmentation", "SMOTEAugmentedClassifier",
        "SMOTEAugmentedRegressor", "smote_augment"],
    "dorv.ensemble": ["_mixture_of_experts", "MixtureOfExpertsRegressor", "_voting", "VotingRegressor"],
    "dorv.metrics": [
        "_balanced_scorer", "make_categorical_balanced_scorer", "_log_metrics", "_fvu",
        "fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
        "log_fraction_of_variance_unexplained", "log10_r2_score", "log_r2_score", "mean_absolute_log10_error",
        "mean_absolute_log_error", "mean_absolute_percentage_log10_error", "mean_absolute_percentage_log_error",
        "mean_squared_log10_error", "mean_squared_log_error", "root_mean_squared_log10_error",
        "root_mean_squared_log_error"],
    "dorv.neural_network": ["_linear_scaling_mlp", "LinearScalingMLPClassifier", "LinearScalingMLPRegressor"],
    "dorv.preprocessing": ["_logarithm_scaler", "LogarithmScaler"],
}

# What one import statement in a fresh interpreter loads of dorv.
LOADS = [
    ("import dorv.augmentation", ["dorv", "dorv._version", *AUGMENTATION]),
    ("from dorv.augmentation._resample_augmentation import resample_augment", ["dorv", "dorv._version", *AUGMENTATION]),
    ("import dorv.ensemble", ["dorv", "dorv._version", "dorv.ensemble", "dorv.ensemble._mixture_of_experts",
                              "dorv.ensemble._voting"]),
    ("from dorv.ensemble import VotingRegressor", ["dorv", "dorv._version", "dorv.ensemble",
                                                  "dorv.ensemble._mixture_of_experts", "dorv.ensemble._voting"]),
    ("import dorv.ensemble._voting", ["dorv", "dorv._version", "dorv.ensemble", "dorv.ensemble._mixture_of_experts",
                                      "dorv.ensemble._voting"]),
    ("from dorv.metrics._fvu import fraction_of_variance_unexplained",
     ["dorv", "dorv._version", *AUGMENTATION, "dorv.metrics", "dorv.metrics._balanced_scorer", "dorv.metrics._fvu",
      "dorv.metrics._log_metrics"]),
    ("import dorv.neural_network", ["dorv", "dorv._version", "dorv.neural_network",
                                    "dorv.neural_network._linear_scaling_mlp"]),
    ("from dorv.preprocessing import LogarithmScaler", ["dorv", "dorv._version", "dorv.preprocessing",
                                                        "dorv.preprocessing._logarithm_scaler"]),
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


def test_root_binds_only_private_names(run_python):
    assert not hasattr(dorv, "__all__")
    out = run_python(
        """
        import dorv
        ns = {}
        exec("from dorv import *", ns)
        print([k for k in ns if k != "__builtins__"], [n for n in vars(dorv) if not n.startswith("_")])
        """
    )
    assert out.strip() == "[] []"


@pytest.mark.parametrize("name, package", MODULES, ids=[name for name, _ in MODULES])
def test_module_attributes(name, package):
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


@pytest.mark.parametrize("package", ALL)
def test_package_binds_its_whole_all(package):
    pkg = importlib.import_module(package)
    assert type(pkg.__all__) is list and pkg.__all__ == ALL[package]
    for name in pkg.__all__:
        # the very object of the private module that defines it
        obj = getattr(pkg, name)
        assert obj.__module__.startswith(package + "._") and getattr(sys.modules[obj.__module__], name) is obj
    ns = {}
    exec(f"from {package} import *", ns)
    assert [k for k in ns if k != "__builtins__"] == ALL[package]


@pytest.mark.parametrize("package", NAMESPACES)
def test_package_binds_nothing_else(package):
    pkg = importlib.import_module(package)
    assert [n for n in vars(pkg) if not n.startswith("__")] == NAMESPACES[package]


@pytest.mark.parametrize("statement, loaded", LOADS, ids=[statement for statement, _ in LOADS])
def test_import_loads_exactly(statement, loaded, run_python):
    out = run_python(
        f"""
        import json, sys
        {statement}
        print(json.dumps(sorted(m for m in sys.modules if m.startswith("dorv"))))
        """
    )
    assert json.loads(out) == loaded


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


@pytest.mark.parametrize("missing, package", [
    ("sklearn", "dorv.augmentation"),
    ("scipy.spatial.distance", "dorv.ensemble"),
    ("sklearn", "dorv.metrics"),
    ("sklearn.neural_network", "dorv.neural_network"),
    ("sklearn.base", "dorv.preprocessing"),
], ids=["augmentation", "ensemble", "metrics", "neural_network", "preprocessing"])
def test_failing_body_leaves_no_module(missing, package, run_python):
    out = run_python(
        f"""
        import sys
        sys.modules[{missing!r}] = None  # makes its import fail
        try:
            import {package}
        except ImportError as e:
            print(type(e).__name__, e.name)
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        """
    )
    error, left = out.splitlines()
    assert error.startswith(f"ModuleNotFoundError {missing}")
    assert left == "['dorv', 'dorv._version']"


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
