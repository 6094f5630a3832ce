"""The closure kind: nested functions of the library with captured objects."""
import inspect
import pickle
import types

import cloudpickle
import pytest

import dorv._runtime
from dorv._runtime import _closure_example


@pytest.fixture
def scaled():
    """_closure_example.<locals>.scaled(x, *, offset) == x * 3 + offset."""
    return _closure_example(3)


def test_call_and_argument_errors(scaled):
    assert scaled(2, offset=1) == 7
    assert scaled(x=[1], offset=[0]) == [1, 1, 1, 0]
    with pytest.raises(TypeError, match=r"^_closure_example.<locals>.scaled\(\) missing 1 required "
                                        r"keyword-only argument: 'offset'$"):
        scaled(2)
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        scaled(2, 1)


def test_names_and_signature(scaled):
    assert (scaled.__name__, scaled.__qualname__, scaled.__module__) == (
        "scaled", "_closure_example.<locals>.scaled", "dorv._runtime")
    assert str(inspect.signature(scaled)) == "(x, *, offset)"
    assert scaled.__globals__ is vars(dorv._runtime)
    scaled.__kwdefaults__ = {"offset": 10}
    assert str(inspect.signature(scaled)) == "(x, *, offset=10)" and scaled(1) == 13


def test_is_no_plain_function(scaled):
    # cloudpickle would copy a plain function by value from its code object.
    assert not isinstance(scaled, types.FunctionType) and not inspect.isfunction(scaled)
    with pytest.raises(AttributeError, match="carries no code object"):
        scaled.__code__


def test_each_closure_keeps_its_captured_objects():
    double, triple = _closure_example(2), _closure_example(3)
    assert (double(5, offset=0), triple(5, offset=0)) == (10, 15)


# Each returns the pickled pair (a callable that calls `obj`, `obj`).

def dumps_pickle(obj):
    return pickle.dumps((obj, obj))


def dumps_cloudpickle(obj):
    return cloudpickle.dumps((obj, obj))


def dumps_cloudpickle_helpers_by_value(obj):
    # The rebuilder itself then travels as a copy of its code object.
    cloudpickle.register_pickle_by_value(dorv._runtime)
    try:
        payload = cloudpickle.dumps((obj, obj))
    finally:
        cloudpickle.unregister_pickle_by_value(dorv._runtime)
    assert b"_make_function" in payload
    return payload


def dumps_cloudpickle_inside_lambda(obj):
    job = eval("lambda v: scaled(v)", {"__name__": "__main__", "scaled": obj})
    return cloudpickle.dumps((job, obj))


@pytest.mark.parametrize(
    "dumps",
    [dumps_pickle, dumps_cloudpickle, dumps_cloudpickle_helpers_by_value, dumps_cloudpickle_inside_lambda],
    ids=["pickle", "cloudpickle", "cloudpickle-helpers-by-value", "cloudpickle-inside-lambda"],
)
def test_pickles_into_a_fresh_process(run_python, scaled, dumps):
    scaled.__kwdefaults__ = {"offset": 10}
    payload = dumps(scaled).hex()
    out = run_python(
        f"""
        import pickle
        job, fn = pickle.loads(bytes.fromhex("{payload}"))
        print(job(2), fn(1, offset=0), fn.__qualname__, fn.__kwdefaults__)
        """
    )
    assert out.strip() == "16 3 _closure_example.<locals>.scaled {'offset': 10}"
