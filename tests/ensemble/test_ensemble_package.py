import importlib.util

import pytest

import dorv.ensemble as ens
from dorv.ensemble import _voting

ALL = ["VotingRegressor", "MixtureOfExpertsRegressor"]


def mixture_module():
    if importlib.util.find_spec("dorv.ensemble._mixture_of_experts") is None:
        pytest.skip("dorv.ensemble._mixture_of_experts is not in this build")
    return importlib.import_module("dorv.ensemble._mixture_of_experts")


def test_names():
    # the package lists what its modules provide, voting regressor first
    assert type(ens.__all__) is list and ens.__all__ == [n for n in ALL if hasattr(ens, n)]
    assert ens.VotingRegressor is _voting.VotingRegressor and ens._voting is _voting
    assert ens.__doc__ is None
    assert [n for n in vars(ens) if not n.startswith("__")] == (
        ["_mixture_of_experts", "MixtureOfExpertsRegressor"] if hasattr(ens, "MixtureOfExpertsRegressor") else []
    ) + ["_voting", "VotingRegressor"]
    ns = {}
    exec("from dorv.ensemble import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(ens.__all__)


def test_mixture_of_experts_is_exported():
    moe = mixture_module()
    assert ens.__all__ == ALL
    assert ens.MixtureOfExpertsRegressor is moe.MixtureOfExpertsRegressor and ens._mixture_of_experts is moe


@pytest.mark.parametrize("statement", [
    "import dorv.ensemble",
    "from dorv.ensemble import VotingRegressor",
    "import dorv.ensemble._voting",
])
def test_importing_the_package_loads_its_modules(statement, run_python):
    out = run_python(
        f"""
        import sys
        import dorv
        print("dorv.ensemble" in sys.modules)
        {statement}
        print(sorted(m for m in sys.modules if m.startswith("dorv.ensemble")))
        """
    )
    before, loaded = out.splitlines()
    modules = ["dorv.ensemble", "dorv.ensemble._voting"]
    if importlib.util.find_spec("dorv.ensemble._mixture_of_experts") is not None:
        modules.insert(1, "dorv.ensemble._mixture_of_experts")
    assert before == "False" and loaded == str(modules)

