"""The native function type: metadata, signatures, binding errors,
annotation-driven conversions and the protocols around functions."""

import copy
import decimal
import fractions
import functools
import gc
import inspect
import pickle
import sys
import typing
import weakref
from collections import OrderedDict

import numpy as np
import pytest

from norla_sdk.constants import variables
from norla_sdk.detection import archsense
from norla_sdk.detection.utils import nms as nms_module
from norla_sdk.structures.spillq import SpillQueue

# Built only for development and CI; a wheel does not carry it.
_coretest = pytest.importorskip("norla_sdk._coretest")

if sys.version_info >= (3, 14):
    import annotationlib
else:
    annotationlib = None
from_3_10 = pytest.mark.skipif(sys.version_info < (3, 10), reason="inspect.get_annotations is new in 3.10")
from_3_14 = pytest.mark.skipif(sys.version_info < (3, 14), reason="__annotate__ and annotationlib are new in 3.14")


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


# Every public native callable of the package, and the probes.
NATIVE_CALLABLES = [
    *(getattr(nms_module, name) for name in ("calc_iou", "non_max_suppression_cv", "non_max_suppression_fast",
                                             "non_max_suppression_slow", "nms", "multiclass_nms")),
    archsense.detect_model_architecture,
    archsense.check_model_architecture,
    *(getattr(variables, name) for name in ("get_node_id", "get_node_type", "get_norla_dir", "get_container_dir",
                                            "get_log_dir")),
    SpillQueue.__init__,
    SpillQueue.put,
    SpillQueue.drain_fast,
    _coretest.bind_probe,
    _coretest.convert_probe,
    _coretest.result_probe,
]
native_ids = [f"{f.__module__.rsplit('.', 1)[-1]}.{f.__qualname__}" for f in NATIVE_CALLABLES]


def wrap_in_function(f):
    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)

    return wrapper


class CallableWrapper:
    def __init__(self, f):
        self.f = f

    def __call__(self, *args, **kwargs):
        return self.f(*args, **kwargs)


def wrap_in_object(f):
    # A wrapper without the function's own __annotations__/__annotate__
    # pair: from 3.14 the tools reach the annotations through the copied
    # __annotate__ alone.
    return functools.update_wrapper(CallableWrapper(f), f)


WRAPPERS = [
    pytest.param(wrap_in_function, id="functools.wraps"),
    pytest.param(wrap_in_object, id="functools.update_wrapper"),
]


def get_annotations_in(format_name):
    def get(f):
        return annotationlib.get_annotations(f, format=annotationlib.Format[format_name])

    return get


def type_hints_in(format_name):
    def get(f):
        hints = typing.get_type_hints(f, format=annotationlib.Format[format_name])
        # A forward reference also names the object it was found on.
        return {name: getattr(hint, "__forward_arg__", hint) for name, hint in hints.items()}

    return get


# Tools that read the annotations as they are.
READING_TOOLS = [
    pytest.param(inspect.signature, id="inspect.signature"),
    pytest.param(lambda f: inspect.get_annotations(f), id="inspect.get_annotations", marks=from_3_10),
    *(pytest.param(get_annotations_in(name), id=f"annotationlib.get_annotations {name}", marks=from_3_14)
      for name in ("VALUE", "FORWARDREF", "STRING")),
    pytest.param(type_hints_in("STRING"), id="typing.get_type_hints STRING", marks=from_3_14),
]
# Tools that evaluate the text in the function's module namespace.
EVALUATING_TOOLS = [
    pytest.param(typing.get_type_hints, id="typing.get_type_hints"),
    pytest.param(lambda f: inspect.get_annotations(f, eval_str=True), id="inspect.get_annotations eval_str",
                 marks=from_3_10),
    pytest.param(type_hints_in("FORWARDREF"), id="typing.get_type_hints FORWARDREF", marks=from_3_14),
]


def outcome(action, subject=None):
    """What `action()` gives: its value, or the type and message of its
    exception (with the repr of `subject`, which the message may name, left out)."""
    try:
        return action()
    except Exception as exc:
        message = str(exc)
        return type(exc), message.replace(repr(subject), "<subject>") if subject else message


@pytest.mark.parametrize("native", NATIVE_CALLABLES, ids=native_ids)
def test_wrappers_copy_the_metadata(native):
    wrapper = wrap_in_function(native)

    assert wrapper.__name__ == native.__name__
    assert wrapper.__qualname__ == native.__qualname__
    assert wrapper.__module__ == native.__module__
    assert wrapper.__doc__ == native.__doc__
    assert wrapper.__annotations__ == native.__annotations__
    assert inspect.signature(wrapper) == inspect.signature(native)


def test_a_wrapper_has_the_signature_of_the_python_twin():
    assert inspect.signature(wrap_in_function(_coretest.convert_probe)) == inspect.signature(convert_probe)


@pytest.mark.parametrize("tool", READING_TOOLS + EVALUATING_TOOLS)
@pytest.mark.parametrize("wrap", WRAPPERS)
@pytest.mark.parametrize("native", NATIVE_CALLABLES, ids=native_ids)
def test_annotation_tools_see_through_wrappers(native, wrap, tool):
    assert outcome(lambda: tool(wrap(native))) == outcome(lambda: tool(native))


@pytest.mark.parametrize("tool", READING_TOOLS)
@pytest.mark.parametrize("twin", [bind_probe, convert_probe, result_probe], ids=lambda f: f.__name__)
def test_annotation_tools_answer_as_for_a_python_function(twin, tool):
    native = getattr(_coretest, twin.__name__)
    assert outcome(lambda: tool(native)) == outcome(lambda: tool(twin))
    assert outcome(lambda: tool(wrap_in_object(native))) == outcome(lambda: tool(wrap_in_object(twin)))


@pytest.mark.parametrize("twin", [bind_probe, convert_probe, result_probe], ids=lambda f: f.__name__)
def test_annotate_is_there_when_a_python_function_has_it(twin):
    native = getattr(_coretest, twin.__name__)
    assert hasattr(native, "__annotate__") == hasattr(twin, "__annotate__")
    if hasattr(twin, "__annotate__"):
        assert (native.__annotate__ is None) == (twin.__annotate__ is None)


@from_3_14
@pytest.mark.parametrize("twin", [convert_probe, result_probe], ids=lambda f: f.__name__)
def test_annotate_answers_what_annotationlib_makes_of_a_python_functions(twin):
    native = getattr(_coretest, twin.__name__)
    annotate = native.__annotate__
    assert native.__annotate__ is annotate
    assert inspect.signature(annotate) == inspect.signature(twin.__annotate__)
    Format = annotationlib.Format
    for format in Format:
        if format is Format.VALUE_WITH_FAKE_GLOBALS:
            assert annotate(format) == twin.__annotate__(format)
            continue
        # What annotationlib makes of the twin's, the native one gives itself.
        expected = annotationlib.call_annotate_function(twin.__annotate__, format)
        assert annotate(format) == expected
        assert annotationlib.call_annotate_function(annotate, format) == expected
    made = annotate(Format.VALUE)
    assert made is not annotate(Format.VALUE) and made is not native.__annotations__


def fresh_python_result_probe():
    def result_probe(value: "Any") -> "str":
        return value

    return result_probe


# (change to a function's annotations: id, action)
ANNOTATION_CHANGES = [
    ("annotate=None", lambda f: setattr(f, "__annotate__", None)),
    ("annotate=another", lambda f: setattr(f, "__annotate__", lambda format: {"value": "bytes"})),
    ("annotate returns no dict", lambda f: setattr(f, "__annotate__", lambda format: [("value", "bytes")])),
    ("annotate raises", lambda f: setattr(f, "__annotate__", lambda format: 1 / 0)),
    ("annotate=not callable", lambda f: setattr(f, "__annotate__", {"value": "bytes"})),
    ("del annotate", lambda f: delattr(f, "__annotate__")),
    ("annotations=dict", lambda f: setattr(f, "__annotations__", {"value": "bytes"})),
    ("annotations=None", lambda f: setattr(f, "__annotations__", None)),
    ("annotations=not a dict", lambda f: setattr(f, "__annotations__", [("value", "bytes")])),
    ("del annotations", lambda f: delattr(f, "__annotations__")),
    ("annotations changed in place", lambda f: f.__annotations__.update(value="bytes")),
]


def after_change(f, change):
    """The change's outcome, then what the function and the tools say."""
    return {
        "change": outcome(lambda: change(f)),
        "annotate is None": f.__annotate__ is None,
        "__annotations__": outcome(lambda: dict(f.__annotations__)),
        "signature": outcome(lambda: str(inspect.signature(f))),
        "wrapper": outcome(lambda: wrap_in_function(f).__annotations__),
        **{
            f"get_annotations {format.name}": outcome(lambda: annotationlib.get_annotations(f, format=format), f)
            for format in (annotationlib.Format.VALUE, annotationlib.Format.STRING)
        },
    }


@from_3_14
@pytest.mark.parametrize("read_first", [False, True], ids=["fresh", "annotations read first"])
@pytest.mark.parametrize("change", [c[1] for c in ANNOTATION_CHANGES], ids=[c[0] for c in ANNOTATION_CHANGES])
def test_changing_annotations_works_as_on_a_python_function(change, read_first):
    # A function makes its __annotations__ on first use, so a change can
    # act differently before and after.
    native, twin = _coretest.new_result_probe(), fresh_python_result_probe()
    assert native is not _coretest.result_probe
    if read_first:
        assert native.__annotations__ == twin.__annotations__
    assert after_change(native, change) == after_change(twin, change)


def test_an_unreachable_function_is_collected():
    # From 3.14 a function and its __annotate__ refer to each other.
    function = weakref.ref(_coretest.new_result_probe())
    gc.collect()
    assert function() is None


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
