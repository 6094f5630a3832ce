import dorv.preprocessing as pp
from dorv.preprocessing import _logarithm_scaler


def test_names():
    assert pp.__all__ == ["LogarithmScaler"]
    assert pp.LogarithmScaler is _logarithm_scaler.LogarithmScaler
    ns = {}
    exec("from dorv.preprocessing import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == ["LogarithmScaler"]
    assert not hasattr(_logarithm_scaler, "__all__")
    assert sorted(k for k in vars(pp) if not k.startswith("__")) == ["LogarithmScaler", "_logarithm_scaler"]


def test_importing_loads_only_its_module(run_python):
    out = run_python(
        """
        import sys
        from dorv.preprocessing import LogarithmScaler
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        """
    )
    assert out.strip() == "['dorv', 'dorv._version', 'dorv.preprocessing', 'dorv.preprocessing._logarithm_scaler']"


def test_failing_import_leaves_no_module(run_python):
    out = run_python(
        """
        import sys
        sys.modules["sklearn.base"] = None
        try:
            import dorv.preprocessing
        except ImportError as e:
            print(type(e).__name__, e.name)
        print(sorted(m for m in sys.modules if m.startswith("dorv")))
        """
    )
    assert out.splitlines() == ["ModuleNotFoundError sklearn.base", "['dorv', 'dorv._version']"]
