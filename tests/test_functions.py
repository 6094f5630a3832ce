"""The library's functions and methods behave like `def` functions."""
import inspect
import pickle
import types

import pytest

import dorv.augmentation as aug
from dorv.augmentation import ResampleAugmentedRegressor, UnwrapMetaEstimatorMixin

INNER = aug.resample_augment.__wrapped__
FIT = ResampleAugmentedRegressor.fit
INIT = ResampleAugmentedRegressor.__init__


def twin_resample(X, y, *, factor: float = 10.0, shuffle: bool = True, random_state=None,
                  sample_weight=None, sample_weight_mode: str = 'passthrough'):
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


@pytest.mark.parametrize(
    "ours, twin, args, kwargs",
    [
        (INNER, twin_resample, (), {}),
        (INNER, twin_resample, (1,), {}),
        (INNER, twin_resample, (1, 2, 3), {}),
        (INNER, twin_resample, (1, 2, 3), {"factor": 2.0}),
        (INNER, twin_resample, (1, 2), {"bogus": 1}),
        (INNER, twin_resample, (1,), {"X": 1, "y": 2}),
        (FIT, twin_fit, (), {}),
        (FIT, twin_fit, (None,), {}),
        (FIT, twin_fit, (None, 1, 2, 3, 4), {}),
        (FIT, twin_fit, (None, 1, 2), {"y": 2}),
        (INIT, twin_init, (None, 1, 2, 3, 4, 5, 6, 7), {}),
        (INIT, twin_init, (), {}),
    ],
)
def test_argument_errors_match_cpython(ours, twin, args, kwargs):
    expected = type_error(twin, args, kwargs).replace(twin.__qualname__, ours.__qualname__)
    assert type_error(ours, args, kwargs) == expected


@pytest.mark.parametrize("ours, twin", [(INNER, twin_resample), (FIT, twin_fit), (INIT, twin_init)])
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
    assert code.co_filename == inspect.getfile(ours) == aug._resample_augmentation.__file__


def test_names_and_modules():
    assert (INNER.__name__, INNER.__qualname__, INNER.__module__) == (
        "resample_augment", "resample_augment", "dorv.augmentation._resample_augmentation")
    assert aug.resample_augment.__qualname__ == "resample_augment"
    assert aug.resample_augment.__module__ == "dorv.augmentation._resample_augmentation"
    assert FIT.__qualname__ == "ResampleAugmentedRegressor.fit"
    assert UnwrapMetaEstimatorMixin.unwrap.__qualname__ == "UnwrapMetaEstimatorMixin.unwrap"
    assert INNER.__globals__ is vars(aug._resample_augmentation)
    assert ResampleAugmentedRegressor.__doc__ is None and aug.__doc__ is None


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
