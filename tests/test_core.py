"""The native function type: metadata, signatures, binding errors,
annotation-driven conversions and the protocols around functions."""

import copy
import decimal
import fractions
import functools
import inspect
import pickle
import weakref
from collections import OrderedDict

import numpy as np
import pytest

# Built only for development and CI; a wheel does not carry it.
_coretest = pytest.importorskip("norla_sdk._coretest")


# Python twins of the native probes: the interpreter's own behaviour is the
# reference for every binding error.
def bind_probe(a, b, c, d=4, *, e, f, g, h=8):
    return (a, b, c, d, e, f, g, h)


def convert_probe(
    count: "int",
    limit: "float | None" = None,
    flag: "bool" = False,
    *,
    name: "str" = "",
    hint: "Optional[str]" = None,
    config: "dict" = {},
) -> "tuple":
    return (count, limit, flag, name, hint, config)


def result_probe(value: "Any") -> "str":
    return value


@pytest.mark.parametrize("twin", [bind_probe, convert_probe, result_probe], ids=lambda f: f.__name__)
def test_metadata_and_signature_match_a_python_function(twin):
    native = getattr(_coretest, twin.__name__)
    assert native.__name__ == native.__qualname__ == twin.__name__
    assert native.__module__ == "norla_sdk._coretest"
    assert native.__defaults__ == twin.__defaults__
    assert native.__kwdefaults__ == twin.__kwdefaults__
    assert list(native.__annotations__.items()) == list(twin.__annotations__.items())
    assert inspect.signature(native) == inspect.signature(twin)
    assert str(inspect.signature(native)) == str(inspect.signature(twin))


def test_docstring_is_exact_and_absent_docstring_is_none():
    assert _coretest.bind_probe.__doc__ == "Returns its arguments as a tuple."
    assert _coretest.convert_probe.__doc__ is None


KW = {"e": 5, "f": 6, "g": 7}
BINDING_CASES = [
    # missing: one, two, three names; positional before keyword-only
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3), {"e": 5}),
    ((1, 2, 3), {"f": 6, "g": 7}),
    ((1, 2), {"e": 5}),
    # too many positional, with and without keyword-only arguments given
    ((1, 2, 3, 4, 5), KW),
    ((1, 2, 3, 4, 5), {}),
    ((1, 2, 3, 4, 5), {"e": 5}),
    ((1, 2, 3, 4, 5, 6), {"e": 5, "h": 1}),
    # unknown keyword and duplicates, checked before the counts
    ((1, 2, 3), dict(KW, zz=1)),
    ((1, 2, 3, 4, 5), {"zz": 1}),
    ((1,), dict(KW, a=1)),
    ((1, 2, 3, 4, 5), dict(KW, a=1)),
    # everything by keyword, defaults filled
    ((), dict(KW, a=1, b=2, c=3)),
    ((1, 2, 3, 4), dict(KW, h=9)),
    ((), dict(KW, c=3, b=2)),
]


@pytest.mark.parametrize("args, kwargs", BINDING_CASES)
def test_binding_matches_the_interpreter(args, kwargs):
    try:
        expected = bind_probe(*args, **kwargs)
    except TypeError as exc:
        with pytest.raises(TypeError) as info:
            _coretest.bind_probe(*args, **kwargs)
        assert str(info.value) == str(exc)
    else:
        assert _coretest.bind_probe(*args, **kwargs) == expected


class Celsius:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)


class Index:
    def __index__(self):
        return 7


class BadBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class StrChild(str):
    pass


class IntChild(int):
    pass


class FloatChild(float):
    pass


CONVERSIONS = [
    # (kwargs, parameter, expected value or exception, parameter named in the message)
    ({"count": True}, "count", 1, None),
    ({"count": 5.9}, "count", 5, None),
    ({"count": -5.9}, "count", -5, None),
    ({"count": IntChild(4)}, "count", 4, None),
    ({"count": np.int64(3)}, "count", 3, None),
    ({"count": np.float32(2.5)}, "count", 2, None),
    ({"count": fractions.Fraction(7, 2)}, "count", 3, None),
    ({"count": decimal.Decimal("2.5")}, "count", 2, None),
    ({"count": Index()}, "count", 7, None),
    ({"count": "5"}, "count", TypeError, "count"),
    ({"count": None}, "count", TypeError, "count"),
    ({"count": b"5"}, "count", TypeError, "count"),
    ({"count": [5]}, "count", TypeError, "count"),
    ({"count": 1 + 2j}, "count", TypeError, None),
    ({"count": float("nan")}, "count", ValueError, None),
    ({"count": float("inf")}, "count", OverflowError, None),
    ({"count": 1, "limit": 2}, "limit", 2.0, None),
    ({"count": 1, "limit": np.float32(0.5)}, "limit", 0.5, None),
    ({"count": 1, "limit": FloatChild(1.5)}, "limit", 1.5, None),
    ({"count": 1, "limit": Celsius(3)}, "limit", 3.0, None),
    ({"count": 1, "limit": True}, "limit", 1.0, None),
    ({"count": 1, "limit": "1"}, "limit", TypeError, "limit"),
    ({"count": 1, "limit": [1.0]}, "limit", TypeError, "limit"),
    ({"count": 1, "limit": 10**400}, "limit", OverflowError, None),
    ({"count": 1, "limit": 1j}, "limit", TypeError, None),
    ({"count": 1, "flag": []}, "flag", False, None),
    ({"count": 1, "flag": "no"}, "flag", True, None),
    ({"count": 1, "flag": BadBool()}, "flag", ZeroDivisionError, None),
    ({"count": 1, "name": StrChild("x")}, "name", TypeError, "name"),
    ({"count": 1, "name": None}, "name", TypeError, "name"),
    ({"count": 1, "name": b"x"}, "name", TypeError, "name"),
    ({"count": 1, "hint": "yolo"}, "hint", "yolo", None),
    ({"count": 1, "hint": StrChild("x")}, "hint", TypeError, "hint"),
    ({"count": 1, "hint": 5}, "hint", TypeError, "hint"),
    ({"count": 1, "config": OrderedDict()}, "config", TypeError, "config"),
    ({"count": 1, "config": None}, "config", TypeError, "config"),
    # The first bad argument in parameter order is the one reported.
    ({"count": "x", "name": None, "config": None}, "count", TypeError, "count"),
    ({"count": 1, "name": None, "config": None}, "name", TypeError, "name"),
]


@pytest.mark.parametrize("kwargs, parameter, expected, named", CONVERSIONS)
def test_annotated_parameters_are_converted(kwargs, parameter, expected, named):
    position = ["count", "limit", "flag", "name", "hint", "config"].index(parameter)
    if isinstance(expected, type) and issubclass(expected, BaseException):
        with pytest.raises(expected) as info:
            _coretest.convert_probe(**kwargs)
        if named:
            assert f"'{named}'" in str(info.value)
    else:
        value = _coretest.convert_probe(**kwargs)[position]
        assert value == expected
        assert type(value) is type(expected)


def test_exact_values_pass_through_unchanged():
    big, limit, name, config = 2**70, 0.25, "cam", {"k": 1}
    result = _coretest.convert_probe(big, limit, name=name, config=config)
    assert result[0] is big and result[1] is limit and result[3] is name and result[5] is config


@pytest.mark.parametrize("value, ok", [("x", True), (None, True), (5, False), (StrChild("x"), False), (b"x", False)])
def test_result_must_be_exact_str_or_none(value, ok):
    if ok:
        assert _coretest.result_probe(value) is value
    else:
        with pytest.raises(TypeError, match="Expected str"):
            _coretest.result_probe(value)


def test_binds_as_a_method_when_stored_in_a_class():
    class Holder:
        probe = _coretest.bind_probe

    holder = Holder()
    assert Holder.probe is _coretest.bind_probe
    assert holder.probe(2, 3, **KW) == (holder, 2, 3, 4, 5, 6, 7, 8)
    assert holder.probe.__func__ is _coretest.bind_probe
    assert str(inspect.signature(holder.probe)) == "(b, c, d=4, *, e, f, g, h=8)"
    with pytest.raises(TypeError, match=r"takes from 3 to 4 positional arguments but 5 were given"):
        holder.probe(1, 2, 3, 4)


def test_copy_pickle_and_repr_treat_it_as_a_global_function():
    f = _coretest.bind_probe
    assert copy.copy(f) is f and copy.deepcopy(f) is f
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(f, protocol)) is f
    assert repr(f).startswith("<function bind_probe at 0x")


def test_wrappers_copy_the_metadata():
    @functools.wraps(_coretest.convert_probe)
    def wrapper(*args, **kwargs):
        return _coretest.convert_probe(*args, **kwargs)

    assert wrapper.__name__ == "convert_probe"
    assert wrapper.__module__ == "norla_sdk._coretest"
    assert wrapper.__annotations__ == _coretest.convert_probe.__annotations__
    assert inspect.signature(wrapper) == inspect.signature(convert_probe)


def test_attributes_and_weak_references_work_like_a_function():
    f = _coretest.result_probe
    f.marker = "set"
    try:
        assert f.__dict__["marker"] == "set"
    finally:
        del f.marker
    assert weakref.ref(f)() is f
    with pytest.raises(TypeError):
        f.__name__ = 5
