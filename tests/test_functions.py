"""The library's functions and methods behave like `def` functions."""
import builtins
import inspect
import pickle
import re
import sys
import types

import cloudpickle
import numpy as np
import pytest
from joblib import Parallel, delayed
from sklearn.dummy import DummyRegressor

import dorv.augmentation as aug
from dorv.augmentation import ResampleAugmentedRegressor, UnwrapMetaEstimatorMixin, gaussian_augment, smote_augment

INNER = aug.resample_augment.__wrapped__
FIT = ResampleAugmentedRegressor.fit
INIT = ResampleAugmentedRegressor.__init__


def twin_resample(X, y, *, factor: float = 10.0, shuffle: bool = True, random_state=None,
                  sample_weight=None, sample_weight_mode: str = 'passthrough'):
    pass


def twin_gaussian(X, y, factor=10.0, sample_weight=None, sample_weight_mode='passthrough', X_std=None, y_std=None,
                  rel_std=False, shuffle=True, random_state=None):
    pass


def twin_smote(X, y, factor=10.0, k_neighbors=5, random_state=None, distance_weights=None, shuffle=True,
               algorithm='auto', n_jobs=None, extrapolation=0.0, *, sample_weight=None,
               sample_weight_mode='passthrough'):
    pass


def twin_fit(self, X, y, sample_weight=None):
    pass


def twin_init(self, estimator, factor: float = 10.0, shuffle: bool = True, random_state=None,
              sample_weight_mode: str = 'passthrough', store_augmented: bool = False):
    pass


def type_error(fn, args, kwargs):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    return str(info.value)


def call(ours, twin, args, kwargs):
    """A case of the argument-error table, named by the function and what it is given."""
    given = [f"{len(args)} positional"] + [f"{k}=" for k in kwargs]
    return pytest.param(ours, twin, args, kwargs, id=f"{ours.__qualname__}({', '.join(given)})")


# The same arguments given to each of these functions (each __init__ or fit also takes self).
ARGUMENTS = [((), {}), ((1,), {}), (tuple(range(11)), {}), ((1, 2), {"bogus": 1}), ((1,), {"X": 1, "y": 2}),
             ((1, 2, 3), {"factor": 2.0})]


@pytest.mark.parametrize(
    "ours, twin, args, kwargs",
    [
        call(INNER, twin_resample, (), {}),
        call(INNER, twin_resample, (1,), {}),
        call(INNER, twin_resample, (1, 2, 3), {}),
        call(INNER, twin_resample, (1, 2, 3), {"factor": 2.0}),
        call(INNER, twin_resample, (1, 2), {"bogus": 1}),
        call(INNER, twin_resample, (1,), {"X": 1, "y": 2}),
        call(FIT, twin_fit, (), {}),
        call(FIT, twin_fit, (None,), {}),
        call(FIT, twin_fit, (None, 1, 2, 3, 4), {}),
        call(FIT, twin_fit, (None, 1, 2), {"y": 2}),
        call(INIT, twin_init, (None, 1, 2, 3, 4, 5, 6, 7), {}),
        call(INIT, twin_init, (), {}),
        *(call(ours, twin, args, kwargs) for ours, twin in [(gaussian_augment, twin_gaussian),
                                                           (smote_augment, twin_smote)]
          for args, kwargs in ARGUMENTS),
    ],
)
def test_argument_errors_match_cpython(ours, twin, args, kwargs):
    expected = type_error(twin, args, kwargs).replace(twin.__qualname__, ours.__qualname__)
    assert type_error(ours, args, kwargs) == expected


@pytest.mark.parametrize("ours, twin", [(INNER, twin_resample), (FIT, twin_fit), (INIT, twin_init),
                                        (gaussian_augment, twin_gaussian), (smote_augment, twin_smote)],
                         ids=["resample_augment", "fit", "__init__", "gaussian_augment", "smote_augment"])
def test_introspection_matches_def(ours, twin):
    assert inspect.signature(ours) == inspect.signature(twin)
    assert ours.__defaults__ == twin.__defaults__
    assert ours.__kwdefaults__ == twin.__kwdefaults__
    assert ours.__annotations__ == twin.__annotations__
    assert ours.__doc__ is None
    assert inspect.isfunction(ours)
    code = ours.__code__
    assert (code.co_argcount, code.co_kwonlyargcount, code.co_varnames[: code.co_argcount + code.co_kwonlyargcount]) == (
        twin.__code__.co_argcount, twin.__code__.co_kwonlyargcount,
        twin.__code__.co_varnames[: twin.__code__.co_argcount + twin.__code__.co_kwonlyargcount])
    assert code.co_name == ours.__name__ and code.co_qualname == ours.__qualname__
    assert code.co_filename == inspect.getfile(ours) == sys.modules[ours.__module__].__file__


def test_names_and_modules():
    assert (INNER.__name__, INNER.__qualname__, INNER.__module__) == (
        "resample_augment", "resample_augment", "dorv.augmentation._resample_augmentation")
    assert aug.resample_augment.__qualname__ == "resample_augment"
    assert aug.resample_augment.__module__ == "dorv.augmentation._resample_augmentation"
    assert FIT.__qualname__ == "ResampleAugmentedRegressor.fit"
    assert UnwrapMetaEstimatorMixin.unwrap.__qualname__ == "UnwrapMetaEstimatorMixin.unwrap"
    assert INNER.__globals__ is vars(aug._resample_augmentation)
    assert ResampleAugmentedRegressor.__doc__ is None and aug.__doc__ is None
    assert (type(INNER).__module__, type(INNER).__qualname__) == ("dorv._runtime", "function")


def test_methods_bind_like_functions():
    est = ResampleAugmentedRegressor(None)
    bound = est.fit
    assert isinstance(bound, types.MethodType) and bound.__self__ is est and bound.__func__ is FIT
    assert list(inspect.signature(bound).parameters) == ["X", "y", "sample_weight"]
    assert ResampleAugmentedRegressor.__dict__["fit"] is FIT


def test_assigned_defaults_and_annotations_change_signature_and_binding():
    fn = FIT
    saved = fn.__defaults__, fn.__annotations__.copy()
    try:
        fn.__defaults__ = ("w",)
        assert inspect.signature(fn).parameters["sample_weight"].default == "w"
        fn.__annotations__ = {"X": int}
        assert inspect.signature(fn).parameters["X"].annotation is int
        fn.__defaults__ = None
        with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'sample_weight'"):
            fn(None, 1, 2)
        with pytest.raises(TypeError):
            fn.__defaults__ = [1]
    finally:
        fn.__defaults__, fn.__annotations__ = saved


def test_function_attributes_and_dict():
    assert INNER._skl_parameter_constraints["shuffle"] == ["boolean"]
    INNER.custom = 5
    try:
        assert INNER.__dict__["custom"] == 5
    finally:
        del INNER.custom
    assert INNER.__closure__ is None and INNER.__type_params__ == ()
    assert repr(INNER).startswith("<function resample_augment at 0x")


@pytest.mark.parametrize("proto", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_functions_pickle_by_reference(proto):
    assert pickle.loads(pickle.dumps(aug.resample_augment, proto)) is aug.resample_augment
    assert pickle.loads(pickle.dumps(FIT, proto)) is FIT
    assert pickle.loads(pickle.dumps(UnwrapMetaEstimatorMixin.unwrap, proto)) is UnwrapMetaEstimatorMixin.unwrap


def test_python_errors_pass_through_unchanged():
    class Boom(Exception):
        pass

    from sklearn.base import BaseEstimator

    class Inner(BaseEstimator):
        def fit(self, X, y):
            raise Boom("inner")

    with pytest.raises(Boom, match="inner"):
        ResampleAugmentedRegressor(Inner(), factor=1.0).fit([[1.0], [2.0]], [1.0, 2.0])


# A chain of fitted meta-estimators `depth` levels deep, each calling the next
# from C++ in unwrap() and predict().
DEEP_CHAIN = """
import sys
from sklearn.dummy import DummyRegressor
from dorv.augmentation import ResampleAugmentedRegressor

def chain(depth):
    est = DummyRegressor().fit([[0.0]], [0.0])
    for _ in range(depth):
        outer = ResampleAugmentedRegressor(est)
        outer.estimator_, outer.n_features_in_ = est, 1
        est = outer
    return est

def outcome(call):
    try:
        call()
        return "ok"
    except RecursionError:
        return "RecursionError"

call = {"unwrap": lambda est: est.unwrap(), "predict": lambda est: est.predict([[0.0]])}[sys.argv[1]]
deep, mid = chain(20000), chain(500)
print(outcome(lambda: call(deep)), outcome(lambda: call(mid)), end=" ")
sys.setrecursionlimit(300)
print(outcome(lambda: call(mid)), end=" ")
sys.setrecursionlimit(1000)
print(outcome(lambda: call(mid)))
"""


@pytest.mark.parametrize("method", ["unwrap", "predict"])
def test_deep_chains_raise_recursion_error_under_the_limit(method, run_python):
    assert run_python(DEEP_CHAIN, method).split() == ["RecursionError", "ok", "RecursionError", "ok"]


# Copies by value: cloudpickle rebuilds a Python function from __code__ when
# the module and qualified name do not lead to the object itself.

X_SMALL, Y_SMALL = np.arange(10.0).reshape(5, 2), np.arange(5.0)
RESAMPLE_KW = {"factor": 2.0, "random_state": 0}


def assert_same_outputs(got, expected):
    assert len(got) == len(expected)
    for a, b in zip(got, expected):
        assert (a is None and b is None) or np.array_equal(a, b)


@pytest.mark.parametrize("proto", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_wrapped_function_pickles_by_reference_through_its_wrapper(proto):
    assert pickle.loads(pickle.dumps(INNER, proto)) is INNER


def test_copy_by_value_calls_the_implementation_in_a_fresh_process(run_python):
    payload = cloudpickle.dumps((INNER, FIT, X_SMALL, Y_SMALL, RESAMPLE_KW)).hex()
    out = run_python(
        f"""
        import pickle, types
        import numpy as np
        from sklearn.dummy import DummyRegressor
        import dorv.augmentation as aug
        inner, fit, X, y, kw = pickle.loads(bytes.fromhex("{payload}"))
        got = inner(X, y, **kw)
        expected = aug.resample_augment.__wrapped__(X, y, **kw)
        print(type(inner) is types.FunctionType, all(np.array_equal(a, b) for a, b in zip(got[:2], expected[:2])))
        est = aug.ResampleAugmentedRegressor(DummyRegressor(), factor=2.0, random_state=0)
        print(fit is aug.ResampleAugmentedRegressor.fit, fit(est, X, y) is est)
        """
    )
    # The wrapped function travels by value, the method by reference.
    assert out.splitlines() == ["True True", "True True"]


def test_copy_by_value_of_a_function_held_across_reload(run_python):
    out = run_python(
        """
        import importlib, pickle
        import cloudpickle
        import numpy as np
        from dorv.augmentation import _resample_augmentation as mod
        held = mod.resample_augment.__wrapped__
        importlib.reload(mod)
        assert mod.resample_augment.__wrapped__ is not held
        copy = pickle.loads(cloudpickle.dumps(held))
        X, y = np.arange(10.0).reshape(5, 2), np.arange(5.0)
        print(np.array_equal(copy(X, y, factor=2.0, random_state=0)[0],
                             held(X, y, factor=2.0, random_state=0)[0]))
        """
    )
    assert out.strip() == "True"


def test_copies_by_value_run_in_loky_workers():
    calls = [delayed(INNER)(X_SMALL, Y_SMALL, factor=2.0, random_state=seed) for seed in range(2)]
    got = Parallel(n_jobs=2, backend="loky")(calls)
    for seed, out in enumerate(got):
        assert_same_outputs(out, INNER(X_SMALL, Y_SMALL, factor=2.0, random_state=seed))


def _plain(*args, **kwargs):
    return "replaced"


def cloudpickle_copy(fn):
    return cloudpickle.loads(cloudpickle.dumps(fn))


def code_copy(fn):
    """A Python function built from fn's code object, with fn's defaults."""
    copy = types.FunctionType(fn.__code__, {"__builtins__": builtins}, fn.__name__, fn.__defaults__)
    copy.__kwdefaults__ = fn.__kwdefaults__
    return copy


def resample_call(f):
    return f(X_SMALL, Y_SMALL, **RESAMPLE_KW)[0]


def fit_call(f):
    est = ResampleAugmentedRegressor(DummyRegressor(), factor=2.0, random_state=0)
    return f(est, X_SMALL, Y_SMALL).estimator_.constant_


def replace_function(monkeypatch):
    monkeypatch.setattr(aug._resample_augmentation, "resample_augment", _plain)


def replace_method(monkeypatch):
    monkeypatch.setattr(ResampleAugmentedRegressor, "fit", _plain)


def hide_module(monkeypatch):
    monkeypatch.setitem(sys.modules, "dorv.augmentation._resample_augmentation", None)


@pytest.mark.parametrize(
    "fn, make_copy, call, break_path, why",
    [(INNER, cloudpickle_copy, resample_call, replace_function, "the module does not lead"),
     (INNER, code_copy, resample_call, replace_function, "the module does not lead"),
     (FIT, code_copy, fit_call, replace_method, "the module does not lead"),
     (INNER, cloudpickle_copy, resample_call, hide_module, "its module cannot be imported")],
    ids=["wrapped-cloudpickle", "wrapped-code", "method-code", "module-gone"],
)
def test_copy_calls_what_its_name_leads_to_or_raises(monkeypatch, fn, make_copy, call, break_path, why):
    copy = make_copy(fn)
    assert np.array_equal(call(copy), call(fn))
    break_path(monkeypatch)
    full = f"{fn.__module__}.{fn.__qualname__}"
    with pytest.raises(RuntimeError, match=re.escape(f"cannot reach the implementation of {full}: {why}")):
        call(copy)
