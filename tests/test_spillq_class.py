"""SpillQueue's module, class object and constructor."""

import builtins
import decimal
import fractions
import inspect
import json
import pickle
import queue
import typing

import pytest

from norla_sdk import logging as norla_logging
from norla_sdk.structures import spillq
from norla_sdk.structures.spillq import SpillQueue
from spillq_helpers import filled


# Python twins of the methods: the interpreter's own functions are the
# reference for signatures and annotations.
def twin_init(self, batch_size: "int", debug=False) -> "None":
    pass


def twin_put(self, item: "Any", block: "bool" = True, timeout: "float | None" = None) -> "None":
    pass


def twin_drain_fast(self, max_items: "int", *, dest_factory=list, adjust_unfinished=True):
    pass


DRAIN_DOC = (
    "\n"
    "        Bulk-move up to *max_items* items out of *self* under its\n"
    "        internal mutex.  10\u201330\u00d7 faster than calling `get_nowait()` in a loop\n"
    "        because the lock is taken only once.\n"
    "\n"
    "        *adjust_unfinished* keeps `queue.join()` semantics intact.\n"
    "        "
)


# --- module and class ---------------------------------------------------


def test_module_binds_its_names_in_order():
    public = [name for name in vars(spillq) if not name.startswith("__")]
    assert public == ["queue", "Any", "get_logger", "SpillQueue"]
    assert spillq.queue is queue
    assert spillq.Any is typing.Any
    assert spillq.get_logger is norla_logging.get_logger


def test_class_is_a_true_queue_subclass_made_like_a_class_statement():
    assert SpillQueue.__bases__ == (queue.Queue,)
    assert type(SpillQueue) is type
    assert isinstance(SpillQueue(1), queue.Queue)
    assert SpillQueue.__name__ == SpillQueue.__qualname__ == "SpillQueue"
    assert SpillQueue.__module__ == "norla_sdk.structures.spillq"
    assert SpillQueue.__doc__ == "\n    thread safe rolling queue\n    "
    own = [name for name in vars(SpillQueue) if name not in ("__firstlineno__", "__static_attributes__")]
    assert own == ["__module__", "__doc__", "__init__", "put", "drain_fast"]


@pytest.mark.parametrize(
    "name, twin, doc",
    [("__init__", twin_init, None), ("put", twin_put, None), ("drain_fast", twin_drain_fast, DRAIN_DOC)],
)
def test_methods_carry_the_metadata_of_their_python_twins(name, twin, doc):
    method = vars(SpillQueue)[name]
    assert method.__name__ == name
    assert method.__qualname__ == "SpillQueue." + name
    assert method.__module__ == "norla_sdk.structures.spillq"
    assert method.__doc__ == doc
    assert method.__defaults__ == twin.__defaults__
    assert method.__kwdefaults__ == twin.__kwdefaults__
    assert list(method.__annotations__.items()) == list(twin.__annotations__.items())
    assert str(inspect.signature(method)) == str(inspect.signature(twin))
    assert pickle.loads(pickle.dumps(method)) is method
    q = SpillQueue(2)
    bound = getattr(q, name)
    assert bound.__self__ is q and bound.__func__ is method


def test_drain_docstring_bytes():
    encoded = SpillQueue.drain_fast.__doc__.encode("utf-8")
    assert b"10\xe2\x80\x9330\xc3\x97 faster" in encoded
    assert b"mutex.  10" in encoded


def test_default_dest_factory_is_the_list_type_fixed_at_import(monkeypatch):
    real_list = list
    assert SpillQueue.drain_fast.__kwdefaults__["dest_factory"] is real_list
    q = filled(3, "ab")
    monkeypatch.setattr(builtins, "list", tuple)
    drained = q.drain_fast(5)
    assert type(drained) is real_list and drained == real_list("ab")


IMPORT_CHECKS = r"""
import json, queue, sys, types

def attempt():
    try:
        import norla_sdk.structures.spillq
    except ImportError as error:
        return type(error).__name__ + ": " + str(error)
    return "imported"

results = {}
import norla_sdk.logging as real_logging
sys.modules["norla_sdk.logging"] = None
results["logging unavailable"] = attempt()
sys.modules["norla_sdk.logging"] = types.ModuleType("norla_sdk.logging")
results["no get_logger"] = attempt()
sys.modules["norla_sdk.logging"] = real_logging
real_queue = sys.modules["queue"]
sys.modules["queue"] = None
results["queue unavailable"] = attempt()
sys.modules["queue"] = real_queue

stored = []
class Namespace(dict):
    def __setitem__(self, key, value):
        stored.append(key)
        super().__setitem__(key, value)

class Meta(type):
    prepared = []
    @classmethod
    def __prepare__(mcls, name, bases, **kwargs):
        Meta.prepared.append([name, [b.__name__ for b in bases]])
        return Namespace()

class Base(queue.Queue, metaclass=Meta):
    def __init__(self, maxsize=0):
        self.base_saw = maxsize
        super().__init__(maxsize)

del Meta.prepared[:], stored[:]
original = queue.Queue
queue.Queue = Base
results["with metaclass"] = attempt()
queue.Queue = original
from norla_sdk.structures.spillq import SpillQueue
q = SpillQueue(2)
for item in "abc":
    q.put(item)
results["metaclass"] = type(SpillQueue).__name__
results["bases"] = [b.__name__ for b in SpillQueue.__bases__]
results["prepared"] = Meta.prepared
results["stored"] = stored
results["state"] = [q.base_saw, list(q.queue), q.unfinished_tasks, q.drain_fast(5)]
print(json.dumps(results))
"""


def test_import_failures_and_the_class_statement_with_a_custom_metaclass(run_python):
    result = run_python(IMPORT_CHECKS)
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    assert found["logging unavailable"].startswith("ModuleNotFoundError: ")
    assert found["no get_logger"].startswith("ImportError: cannot import name 'get_logger' from 'norla_sdk.logging'")
    assert found["queue unavailable"].startswith("ModuleNotFoundError: ")
    assert found["with metaclass"] == "imported"
    assert found["metaclass"] == "Meta"
    assert found["bases"] == ["Base"]
    assert found["prepared"] == [["SpillQueue", ["Base"]]]
    assert found["stored"] == ["__module__", "__qualname__", "__doc__", "__init__", "put", "drain_fast"]
    assert found["state"] == [2, ["b", "c"], 3, ["b", "c"]]


# --- constructor --------------------------------------------------------


class Halves:
    def __int__(self):
        return 7


@pytest.mark.parametrize(
    "batch_size, maxsize",
    [
        (5, 5),
        (5.9, 5),
        (-2.5, -2),
        (True, 1),
        (fractions.Fraction(7, 2), 3),
        (decimal.Decimal("4.7"), 4),
        (Halves(), 7),
        (10**30, 10**30),
    ],
)
def test_batch_size_is_converted_like_int(batch_size, maxsize):
    q = SpillQueue(batch_size)
    assert q.maxsize == maxsize and type(q.maxsize) is int


@pytest.mark.parametrize(
    "batch_size, error, match",
    [
        ("5", TypeError, "batch_size"),
        (None, TypeError, "batch_size"),
        ([3], TypeError, "batch_size"),
        (1 + 2j, TypeError, None),
        (float("nan"), ValueError, None),
        (float("inf"), OverflowError, None),
    ],
)
def test_batch_size_errors(batch_size, error, match):
    with pytest.raises(error, match=match):
        SpillQueue(batch_size)


def test_debug_is_stored_as_given_and_the_logger_made_only_when_truthy(loggers):
    flag = ["yes"]
    q = SpillQueue(3, debug=flag)
    assert q.debug is flag
    assert [name for name, _ in loggers] == ["RQ: "]
    assert q.logger is loggers[0][1]
    quiet = SpillQueue(3, debug=0)
    assert quiet.debug == 0 and not hasattr(quiet, "logger")
    assert len(loggers) == 1


def test_constructor_failures_propagate(monkeypatch):
    class Unjudgeable:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        SpillQueue(3, debug=Unjudgeable())

    def broken(name):
        raise LookupError(name)

    monkeypatch.setattr(spillq, "get_logger", broken)
    with pytest.raises(LookupError, match="RQ: "):
        SpillQueue(3, debug=True)
    monkeypatch.delattr(spillq, "get_logger")
    with pytest.raises(NameError, match="get_logger"):
        SpillQueue(3, debug=True)


def test_base_constructor_is_found_after_spill_queue_in_the_subclass_mro():
    seen = []

    class Recording(queue.Queue):
        def __init__(self, *args, **kwargs):
            seen.append((args, kwargs))
            super().__init__(*args, **kwargs)

    class Mixed(SpillQueue, Recording):
        pass

    class Chained(SpillQueue):
        def __init__(self, size):
            super().__init__(size, debug=False)
            self.extra = True

    q = Mixed(4.5)
    assert seen == [((), {"maxsize": 4})]
    assert q.maxsize == 4
    chained = Chained(2)
    assert chained.extra and chained.maxsize == 2 and chained.debug is False
