import dorv.neural_network as nn
from dorv.neural_network import _linear_scaling_mlp


def test_names():
    assert nn.__all__ == ["LinearScalingMLPRegressor", "LinearScalingMLPClassifier"]
    for name in nn.__all__:
        assert getattr(nn, name) is getattr(_linear_scaling_mlp, name)
    ns = {}
    exec("from dorv.neural_network import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(nn.__all__)
    assert not hasattr(_linear_scaling_mlp, "__all__")
    assert sorted(k for k in vars(nn) if not k.startswith("__")) == sorted(nn.__all__ + ["_linear_scaling_mlp"])


def test_importing_loads_only_its_module(run_python):
    out = run_python(
        """
        import sys
        import dorv.neural_network
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        """
    )
    assert out.strip() == "['dorv', 'dorv._version', 'dorv.neural_network', 'dorv.neural_network._linear_scaling_mlp']"


def test_failing_import_leaves_no_module(run_python):
    out = run_python(
        """
        import sys
        sys.modules["sklearn.neural_network"] = None
        try:
            import dorv.neural_network
        except ImportError as e:
            print(type(e).__name__, e.name)
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        """
    )
    assert out.splitlines() == ["ModuleNotFoundError sklearn.neural_network", "['dorv', 'dorv._version']"]
