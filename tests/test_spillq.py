"""SpillQueue: the drop-oldest queue.Queue and its one-lock batch drain."""

import builtins
import collections
import collections.abc
import decimal
import fractions
import inspect
import itertools
import json
import logging
import os
import pickle
import queue
import sys
import threading
import typing

import pytest

from norla_sdk import logging as norla_logging
from norla_sdk.structures import spillq
from norla_sdk.structures.spillq import SpillQueue
from runaway_recursion import (
    SMALL_THREAD_STACK,
    SMALLEST_THREAD_STACK,
    THREAD_STACKS,
    assert_ended_in_recursion_error,
    stack_id,
)

try:  # the test-probe build counts what the core does
    from norla_sdk._coretest import probe_counts
except ImportError:
    probe_counts = None

JOIN_TIMEOUT = 60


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


class RecordingLogger:
    def __init__(self, fail=False):
        self.messages = []
        self.fail = fail

    def warning(self, message):
        if self.fail:
            raise RuntimeError("log handler down")
        self.messages.append(("warning", message))

    def info(self, message):
        self.messages.append(("info", message))


@pytest.fixture
def loggers(monkeypatch):
    """get_logger replaced in the module namespace; records each name asked for."""
    made = []

    def get_logger(name):
        logger = RecordingLogger()
        made.append((name, logger))
        return logger

    monkeypatch.setattr(spillq, "get_logger", get_logger)
    return made


def filled(batch_size, items, **kwargs):
    q = SpillQueue(batch_size, **kwargs)
    for item in items:
        q.put(item)
    return q


def lock_is_free(q):
    if not q.mutex.acquire(blocking=False):
        return False
    q.mutex.release()
    return True


def in_thread(target):
    """Starts target in a daemon thread; returns the thread."""
    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    return thread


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


# --- put ----------------------------------------------------------------


def test_full_queue_throws_the_oldest_away_and_warns_in_debug(loggers):
    q = filled(3, "abcd", debug=True)
    assert list(q.queue) == ["b", "c", "d"]
    assert q.unfinished_tasks == 4
    assert [(name, logger.messages) for name, logger in loggers] == [
        ("RQ: ", [("warning", "Throwing away element")])
    ]
    assert q.get() == "b"


def test_without_debug_nothing_is_logged(loggers):
    q = filled(3, "abcd")
    assert list(q.queue) == ["b", "c", "d"] and q.unfinished_tasks == 4
    assert loggers == []


def test_warning_reaches_standard_logging(caplog):
    with caplog.at_level(logging.WARNING, logger="norla_sdk"):
        filled(1, "ab", debug=True)
    assert [(r.name, r.getMessage()) for r in caplog.records] == [("norla_sdk.RQ", "Throwing away element")]


@pytest.mark.parametrize(
    "call",
    [
        lambda q, x: q.put(x),
        lambda q, x: q.put(x, block=False),
        lambda q, x: q.put(x, timeout=0.5),
        lambda q, x: q.put(x, False, 3),
        lambda q, x: q.put(x, timeout=2),
        lambda q, x: q.put(x, [], None),
        lambda q, x: q.put_nowait(x),
        lambda q, x: q.put(item=x, block=True, timeout=None),
    ],
)
def test_put_variants_never_wait_and_never_raise_full(call):
    q = SpillQueue(2)
    for item in "abc":
        call(q, item)
    assert q.full()
    call(q, "d")
    assert list(q.queue) == ["c", "d"] and q.unfinished_tasks == 4


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"timeout": "1"}, TypeError, "timeout"),
        ({"timeout": [1.0]}, TypeError, "timeout"),
        ({"timeout": 10**400}, OverflowError, None),
        ({"block": BadTruth()}, ZeroDivisionError, None),
        ({"colour": 1}, TypeError, "unexpected keyword argument 'colour'"),
    ],
)
def test_put_argument_errors_leave_the_queue_untouched(kwargs, error, match):
    q = filled(2, "ab")
    with pytest.raises(error, match=match):
        q.put("c", **kwargs)
    assert list(q.queue) == ["a", "b"] and q.unfinished_tasks == 2 and lock_is_free(q)
    with pytest.raises(TypeError):
        q.put("c", True, None, "surplus")


@pytest.mark.parametrize("debug", [False, True])
def test_zero_batch_size_fails_every_put_with_the_store_error(loggers, debug):
    q = SpillQueue(0, debug=debug)
    with pytest.raises(IndexError):
        q.put("a")
    assert list(q.queue) == [] and q.unfinished_tasks == 0 and lock_is_free(q)
    warned = [logger.messages for _, logger in loggers]
    assert warned == ([[("warning", "Throwing away element")]] if debug else [])


def test_negative_batch_size_grows_without_bound():
    q = filled(-1, range(50))
    assert q.qsize() == 50 and q.unfinished_tasks == 50


def test_debug_switched_on_later_fails_without_a_logger():
    q = filled(2, "ab")
    q.debug = True
    with pytest.raises(AttributeError, match="logger"):
        q.put("c")
    assert list(q.queue) == ["a", "b"] and q.unfinished_tasks == 2 and lock_is_free(q)
    q.debug = False
    q.put("c")
    assert list(q.queue) == ["b", "c"]


def test_failing_logger_leaves_queue_unchanged_and_lock_free():
    q = filled(2, "ab", debug=True)
    q.logger = RecordingLogger(fail=True)
    with pytest.raises(RuntimeError, match="log handler down"):
        q.put("c")
    assert list(q.queue) == ["a", "b"] and q.unfinished_tasks == 2 and lock_is_free(q)
    q.logger = RecordingLogger()
    q.put("c")
    assert list(q.queue) == ["b", "c"] and q.logger.messages == [("warning", "Throwing away element")]


def test_put_wakes_a_consumer_blocked_in_get():
    q = SpillQueue(2)
    got = []
    waiting = threading.Event()

    def consume():
        waiting.set()
        got.append(q.get())

    thread = in_thread(consume)
    waiting.wait(JOIN_TIMEOUT)
    q.put("frame")
    thread.join(JOIN_TIMEOUT)
    assert not thread.is_alive() and got == ["frame"]


def test_join_counts_thrown_away_elements_until_task_done():
    q = filled(2, "abc")
    assert [q.get(), q.get()] == ["b", "c"]
    q.task_done()
    q.task_done()
    assert q.unfinished_tasks == 1
    joined = threading.Event()
    thread = in_thread(lambda: (q.join(), joined.set()))
    assert not joined.is_set()
    q.task_done()
    thread.join(JOIN_TIMEOUT)
    assert joined.is_set() and q.unfinished_tasks == 0


class ListStore(SpillQueue):
    """Hooks over a list: newest first out, so the newest is thrown away."""

    def _init(self, maxsize):
        self.queue = []

    def _qsize(self):
        return len(self.queue)

    def _put(self, item):
        self.queue.append(item)

    def _get(self):
        return self.queue.pop()


class CountsDouble(SpillQueue):
    def _qsize(self):
        return 2 * len(self.queue)


def test_overridden_hooks_decide_fullness_and_what_is_thrown_away():
    q = ListStore(3)
    for item in "abcd":
        q.put(item)
    assert q.queue == ["a", "b", "d"] and q.unfinished_tasks == 4
    assert q.get() == "d"
    doubled = CountsDouble(4)
    for item in "abc":
        doubled.put(item)
    assert list(doubled.queue) == ["b", "c"]


def test_hooks_replaced_on_the_instance_or_the_base_class_are_honoured(monkeypatch):
    q = filled(2, "ab")
    taken = []
    q._get = lambda: taken.append(q.queue.pop()) or taken[-1]
    q.put("c")
    assert taken == ["b"] and list(q.queue) == ["a", "c"]

    stored = []
    monkeypatch.setattr(queue.Queue, "_put", lambda self, item: stored.append(item))
    fresh = SpillQueue(2)
    fresh.put("x")
    assert stored == ["x"] and list(fresh.queue) == [] and fresh.unfinished_tasks == 1


class Manager:
    """A stand-in for the mutex that records the with-statement's calls."""

    def __init__(self, lock, suppress=False):
        self.lock = lock
        self.suppress = suppress
        self.calls = []

    def __enter__(self):
        self.lock.acquire()
        self.calls.append("enter")
        return "ignored"

    def __exit__(self, exc_type, exc, tb):
        self.calls.append((exc_type, exc, tb is not None))
        self.lock.release()
        return self.suppress


class FailingPut(SpillQueue):
    def _put(self, item):
        raise KeyError(item)


def test_replaced_mutex_is_used_as_a_with_statement():
    q = filled(2, "ab")
    q.mutex = Manager(q.mutex)
    q.put("c")
    assert q.mutex.calls == ["enter", (None, None, False)]

    failing = FailingPut(2)
    failing.queue.extend("ab")
    manager = failing.mutex = Manager(failing.mutex)
    with pytest.raises(KeyError) as raised:
        failing.put("c")
    assert manager.calls == ["enter", (KeyError, raised.value, True)]
    assert list(failing.queue) == ["b"] and failing.unfinished_tasks == 0

    manager.suppress = True
    assert failing.put("d") is None
    assert list(failing.queue) == ["b"] and failing.unfinished_tasks == 0
    assert manager.calls[-1][0] is KeyError and not manager.lock.locked()


@pytest.mark.parametrize("manager", [object(), type("OnlyEnter", (), {"__enter__": lambda self: None})()])
def test_mutex_without_the_context_manager_protocol(manager):
    q = SpillQueue(2)
    q.mutex = manager
    with pytest.raises((TypeError, AttributeError)):
        q.put("a")
    assert list(q.queue) == []


def test_replaced_not_empty_is_notified_once_per_put_and_its_failure_keeps_the_item():
    q = SpillQueue(2)
    notified = []

    class Recorder:
        def notify(self):
            notified.append(q.mutex.locked())

    q.not_empty = Recorder()
    for item in "abc":
        q.put(item)
    assert notified == [True, True, True]

    class Broken:
        def notify(self):
            raise OSError("no")

    q.not_empty = Broken()
    with pytest.raises(OSError):
        q.put("d")
    assert list(q.queue) == ["c", "d"] and q.unfinished_tasks == 4 and lock_is_free(q)


def test_condition_over_a_released_lock_refuses_to_notify():
    q = SpillQueue(2)
    q.not_empty = threading.Condition(threading.Lock())
    with pytest.raises(RuntimeError, match="un-acquired lock"):
        q.put("a")
    assert list(q.queue) == ["a"] and q.unfinished_tasks == 1 and lock_is_free(q)
    q.not_empty = threading.Condition(threading.RLock())
    with pytest.raises(RuntimeError, match="un-acquired lock"):
        q.put("b")


def test_failing_put_hook_after_a_discard_loses_the_oldest_only():
    q = FailingPut(2)
    q.queue.extend("ab")
    q.unfinished_tasks = 2
    with pytest.raises(KeyError):
        q.put("c")
    assert list(q.queue) == ["b"] and q.unfinished_tasks == 2 and lock_is_free(q)


# --- put's direct routes and where they give way --------------------------


class Dropped:
    """An element whose finaliser runs `on_drop(q)` when the queue lets go of it."""

    def __init__(self, q, on_drop):
        self.q = q
        self.on_drop = on_drop

    def __del__(self):
        self.on_drop(self.q)


def full_with_dropped(on_drop, debug=False, maxlen=None):
    """SpillQueue(2) holding a Dropped element (the oldest) and "b"."""
    q = SpillQueue(2, debug=debug)
    if debug:
        q.logger = RecordingLogger()
    if maxlen is not None:
        q.maxsize = 5
        q.queue = collections.deque(maxlen=maxlen)
    q.put(Dropped(q, on_drop))
    q.put("b")
    return q


@pytest.mark.parametrize("setup", ["standard", "debug", "replaced mutex", "maxlen store"])
def test_thrown_away_element_is_finalised_between_get_and_put(setup):
    seen = []
    locks = []

    def record(q):
        seen.append((list(q.queue), q.unfinished_tasks, locks[0].locked()))

    q = full_with_dropped(record, debug=setup == "debug", maxlen=2 if setup == "maxlen store" else None)
    locks.append(q.mutex)
    if setup == "replaced mutex":
        q.mutex = Manager(q.mutex)
    q.put("c")
    expected_store = ["b", "c"] if setup == "maxlen store" else ["b"]
    assert seen == [(expected_store, 2, True)]
    assert list(q.queue) == ["b", "c"] and q.unfinished_tasks == 3


class Resetting:
    """An element whose finaliser gives its queue a fresh, empty store (a
    reset on release) when `resets`."""

    def __init__(self, q, name, resets):
        self.q = q
        self.name = name
        self.resets = resets

    def __del__(self):
        if self.resets:
            self.q.queue = collections.deque()


@pytest.mark.parametrize("debug", [False, True], ids=["quiet", "debug"])
@pytest.mark.parametrize("second_resets", [False, True], ids=["one reset", "two resets"])
def test_new_element_goes_to_the_store_the_finalisers_leave(debug, second_resets):
    # Throwing "a" away resets the store; the old store, freed with it,
    # takes "b" along, whose finaliser may reset it once more. _put reads
    # self.queue only after all of that, so "new" lands in the last store.
    q = SpillQueue(2, debug=debug)
    if debug:
        q.logger = RecordingLogger()
    q.put(Resetting(q, "a", resets=True))
    q.put(Resetting(q, "b", resets=second_resets))
    q.put(Resetting(q, "new", resets=False))
    assert [item.name for item in q.queue] == ["new"]
    assert q.unfinished_tasks == 3 and lock_is_free(q)


def replace_store(q):
    q.queue = collections.deque(["x"])


def set_counter(q):
    q.unfinished_tasks = 100


def hook_on_instance(q):
    q._put = lambda item: q.queue.appendleft(item)


def hook_on_class(q):
    type(q)._put = lambda self, item: self.queue.appendleft(item)


def forget_not_empty(q):
    del q.not_empty


@pytest.mark.parametrize("maxlen", [None, 1])
@pytest.mark.parametrize(
    "on_drop, store, counter",
    [
        (replace_store, ["x", "c"], 3),
        (set_counter, ["b", "c"], 101),
        (hook_on_instance, ["c", "b"], 3),
        (hook_on_class, ["c", "b"], 3),
    ],
)
def test_what_the_finaliser_changes_is_seen_by_the_rest_of_put(on_drop, store, counter, maxlen):
    cls = type("Fresh", (SpillQueue,), {})  # class hooks set by a finaliser stay in this test
    q = cls(2)
    if maxlen:
        # The store's maxlen, not the queue's capacity, makes room: the
        # element is finalised inside the append.
        q.maxsize = 5
        q.queue = collections.deque(maxlen=maxlen)
        q.put(Dropped(q, on_drop))
        q.put("c")
        if on_drop is replace_store:
            assert list(q.queue) == ["x"]
        elif on_drop is set_counter:
            assert list(q.queue) == ["c"] and q.unfinished_tasks == 101
        else:
            assert list(q.queue) == ["c"] and q.unfinished_tasks == 2
        return
    q.put(Dropped(q, on_drop))
    q.put("b")
    q.put("c")
    assert list(q.queue) == store and q.unfinished_tasks == counter and lock_is_free(q)


def test_finaliser_that_removes_not_empty_fails_the_put_after_counting():
    q = full_with_dropped(forget_not_empty)
    with pytest.raises(AttributeError, match="not_empty"):
        q.put("c")
    assert list(q.queue) == ["b", "c"] and q.unfinished_tasks == 3 and lock_is_free(q)


class CountingFalse:
    def __init__(self):
        self.tests = 0

    def __bool__(self):
        self.tests += 1
        return False


def reentrant_mutex(q):
    q.mutex = threading.RLock()
    q.not_empty = threading.Condition(q.mutex)


class LoggingStore(collections.deque):
    def append(self, item):
        super().append(("stored", item))


@pytest.mark.parametrize(
    "change, store, counter",
    [
        (lambda q: setattr(q, "maxsize", 2.0), ["b", "c"], 3),
        (lambda q: setattr(q, "maxsize", decimal.Decimal(2)), ["b", "c"], 3),
        (lambda q: setattr(q, "maxsize", 2**70), ["a", "b", "c"], 3),
        (lambda q: setattr(q, "unfinished_tasks", 1.5), ["b", "c"], 2.5),
        (lambda q: setattr(q, "unfinished_tasks", True), ["b", "c"], 2),
        (lambda q: setattr(q, "queue", LoggingStore(q.queue)), ["b", ("stored", "c")], 3),
        (reentrant_mutex, ["b", "c"], 3),
        (lambda q: setattr(q, "debug", ""), ["b", "c"], 3),
        (lambda q: setattr(q, "debug", 0.0), ["b", "c"], 3),
        (lambda q: setattr(q, "debug", None), ["b", "c"], 3),
    ],
)
def test_state_of_other_types_behaves_as_written(change, store, counter):
    q = filled(2, "ab")
    change(q)
    q.put("c")
    assert list(q.queue) == store and q.unfinished_tasks == counter and lock_is_free(q)


def test_debug_of_another_type_is_tested_once_per_discard():
    q = filled(2, "ab")
    q.debug = CountingFalse()
    for item in "cde":
        q.put(item)
    assert q.debug.tests == 3 and list(q.queue) == ["d", "e"]


def test_missing_debug_fails_only_the_put_that_discards():
    q = SpillQueue(2)
    del q.debug
    q.put("a")
    q.put("b")
    with pytest.raises(AttributeError, match="debug"):
        q.put("c")
    assert list(q.queue) == ["a", "b"] and q.unfinished_tasks == 2 and lock_is_free(q)


def test_release_failing_after_the_block_raised_chains_to_its_error():
    q = filled(2, "ab")

    class Releasing(collections.deque):
        def popleft(self):
            q.mutex.release()
            raise KeyError("gone")

    q.queue = Releasing(q.queue)
    with pytest.raises(RuntimeError, match="release unlocked lock") as raised:
        q.put("c")
    assert isinstance(raised.value.__context__, KeyError)
    assert lock_is_free(q)


# --- what put and drain_fast keep between calls ---------------------------
# They keep what they read of the class and of the instance's __dict__ and
# notice every change made since (see the core's interpreter details).


def probe_count(event):
    if probe_counts is None:
        return None
    return probe_counts().get(event, 0)


def test_a_steady_stream_of_calls_checks_no_class_and_looks_nothing_up():
    if probe_counts is None:
        pytest.skip("needs the test-probe build")
    q = filled(8, range(20))
    q.drain_fast(4)
    checks, lookups = probe_count("type facts checked"), probe_count("dict entry looked up")
    for i in range(200):
        q.put(i)
        if i % 10 == 0:
            q.drain_fast(4)
    assert (probe_count("type facts checked"), probe_count("dict entry looked up")) == (checks, lookups)


def appendleft_put(self, item):
    self.queue.appendleft(item)


class AppendLeft(SpillQueue):
    _put = appendleft_put


class CountedReads(SpillQueue):
    reads = 0

    def __getattribute__(self, name):
        if name == "queue":
            CountedReads.reads += 1
        return super().__getattribute__(name)


# (how the class of a queue holding a, b changes; the store after put("c"))
CLASS_CHANGES = {
    "hook on the class": (lambda cls, patch: setattr(cls, "_put", appendleft_put), ["c", "b"]),
    "hook on SpillQueue": (lambda cls, patch: patch.setattr(SpillQueue, "_put", appendleft_put), ["c", "b"]),
    "hook on queue.Queue": (lambda cls, patch: patch.setattr(queue.Queue, "_put", appendleft_put), ["c", "b"]),
    "bases swapped": (lambda cls, patch: setattr(cls, "__bases__", (AppendLeft,)), ["c", "b"]),
    "queue as a property": (
        lambda cls, patch: setattr(cls, "queue", property(lambda self: vars(self)["store"])),
        ["b", "c"],
    ),
    "reads counted": (lambda cls, patch: setattr(cls, "__bases__", (CountedReads,)), ["b", "c"]),
}


@pytest.mark.parametrize("change", sorted(CLASS_CHANGES))
def test_a_class_changed_between_puts_is_seen_by_the_next(monkeypatch, change):
    apply, store = CLASS_CHANGES[change]
    cls = type("Fresh", (SpillQueue,), {})
    q = cls(2)
    vars(q)["store"] = q.queue  # what the property reads
    for item in "ab":
        q.put(item)
    checks = probe_count("type facts checked")
    CountedReads.reads = 0
    apply(cls, monkeypatch)
    q.put("c")
    assert list(q.queue) == store and q.unfinished_tasks == 3 and lock_is_free(q)
    assert (CountedReads.reads > 0) == (change == "reads counted")
    if checks is not None:
        assert probe_count("type facts checked") > checks


class Namespace:
    pass


def rebinding_loop(q, rebind):
    """Rebinds q.queue 100 times, each time to a fresh store, and puts into
    it: the loop runs long enough for the interpreter to specialise the
    stores that `rebind` makes."""
    for i in range(100):
        store = collections.deque()
        rebind(q, store)
        q.put(i)
        assert q.queue is store and list(store) == [i]


def rebind_in_a_new_dict(q, store):
    kept_alive.append(vars(q))  # the old dict is not freed
    q.__dict__ = dict(vars(q), queue=store)


def rebind_by_clear_and_refill(q, store):
    entries = dict(vars(q), queue=store)
    vars(q).clear()
    vars(q).update(entries)


kept_alive = []

REBINDINGS = {
    "statement": lambda q, store: setattr(q, "queue", store),
    "object.__setattr__": lambda q, store: object.__setattr__(q, "queue", store),
    "dict item": lambda q, store: vars(q).__setitem__("queue", store),
    "dict update": lambda q, store: vars(q).update(queue=store),
    "delete and add": lambda q, store: (delattr(q, "queue"), setattr(q, "queue", store)),
    "new __dict__": rebind_in_a_new_dict,
    "dict cleared and refilled": rebind_by_clear_and_refill,
}


def store_as_statement(q, store):
    q.queue = store  # a STORE_ATTR the interpreter specialises


@pytest.mark.parametrize("rebind", [store_as_statement] + [REBINDINGS[k] for k in sorted(REBINDINGS)],
                         ids=["specialised statement"] + sorted(REBINDINGS))
def test_an_attribute_rebound_between_puts_is_seen_by_the_next(rebind):
    q = filled(2, "ab")
    rebinding_loop(q, rebind)
    assert q.unfinished_tasks == 102
    del kept_alive[:]


def test_the_instance_dict_keeps_its_identity_and_order():
    q = SpillQueue(2)
    state = vars(q)
    names = list(state)
    for item in "abc":
        q.put(item)
    q.drain_fast(1)
    assert vars(q) is state and list(state) == names
    q.extra = 1
    assert list(vars(q)) == names + ["extra"]


class StrChild(str):
    pass


@pytest.mark.parametrize("key", [1, ("queue",), StrChild("other")], ids=["int", "tuple", "str subclass"])
def test_an_instance_dict_with_other_keys_still_behaves_as_written(key):
    q = filled(2, "ab")
    vars(q)[key] = "odd"
    for item in "cd":
        q.put(item)
    assert q.drain_fast(1) == ["c"]
    del vars(q)[key]
    q.put("e")
    assert list(q.queue) == ["d", "e"] and q.unfinished_tasks == 4 and lock_is_free(q)


# --- drain_fast ---------------------------------------------------------


class Recorder:
    def __init__(self):
        self.calls = 0

    def notify_all(self):
        self.calls += 1


def test_drain_takes_the_oldest_and_counts_them_done():
    q = filled(5, "abc")
    assert q.drain_fast(2) == ["a", "b"]
    assert list(q.queue) == ["c"] and q.unfinished_tasks == 1


def test_drain_of_everything_releases_join():
    q = filled(5, "ab")
    joined = threading.Event()
    thread = in_thread(lambda: (q.join(), joined.set()))
    assert q.drain_fast(10) == ["a", "b"]
    thread.join(JOIN_TIMEOUT)
    assert joined.is_set() and q.unfinished_tasks == 0


def test_thrown_away_elements_keep_join_waiting_after_a_drain():
    q = filled(2, "abc")
    assert q.drain_fast(10) == ["b", "c"]
    assert q.unfinished_tasks == 1
    q.task_done()
    q.join()


def test_drain_without_adjusting_leaves_the_count_to_task_done():
    q = filled(5, "abc")
    q.all_tasks_done = Recorder()
    assert q.drain_fast(10, adjust_unfinished=False) == ["a", "b", "c"]
    assert q.unfinished_tasks == 3 and q.all_tasks_done.calls == 0
    q.all_tasks_done = threading.Condition(q.mutex)
    for _ in range(3):
        q.task_done()
    q.join()


@pytest.mark.parametrize(
    "counter, max_items, notified",
    [(3, 3, 1), (5, 3, 0), (0, 3, 0), (2, 0, 0)],
)
def test_counter_adjustment_and_notification(counter, max_items, notified):
    q = filled(5, "abc")
    q.unfinished_tasks = counter
    q.all_tasks_done = Recorder()
    q.drain_fast(max_items)
    expected = counter - min(max_items, 3) if counter else 0
    assert q.unfinished_tasks == expected and q.all_tasks_done.calls == notified


@pytest.mark.parametrize(
    "max_items, expected",
    [(3, ("a", "b", "c")), (2.7, ("a", "b")), (True, ("a",)), (0, ()), (-1, ()), (-(10**30), ()), (10**30, tuple("abcd"))],
)
def test_max_items_conversions_with_a_tuple_factory(max_items, expected):
    q = filled(5, "abcd")
    assert q.drain_fast(max_items, dest_factory=tuple) == expected
    assert list(q.queue) == list("abcd")[len(expected):]


@pytest.mark.parametrize("max_items", [0, -1, -(10**30)])
def test_nothing_to_take_leaves_the_counter_alone(max_items):
    # A negative max_items takes nothing and is counted as 0: the counter
    # must not grow by the negative amount.
    q = filled(5, "ab")
    q.all_tasks_done = Recorder()
    received = []
    assert q.drain_fast(max_items) == []
    assert q.drain_fast(max_items, dest_factory=lambda source: received.append(list(source))) is None
    assert received == [[]] and q.unfinished_tasks == 2 and q.all_tasks_done.calls == 0


def test_empty_queue_gives_an_exhausted_source():
    q = SpillQueue(3)
    assert q.drain_fast(5) == [] and q.unfinished_tasks == 0


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda q: q.drain_fast("3"), TypeError, "max_items"),
        (lambda q: q.drain_fast(None), TypeError, "max_items"),
        (lambda q: q.drain_fast(1 + 1j), TypeError, None),
        (lambda q: q.drain_fast(float("nan")), ValueError, None),
        (lambda q: q.drain_fast(2, list), TypeError, "positional argument"),
        (lambda q: q.drain_fast(2, dest=list), TypeError, "unexpected keyword argument 'dest'"),
        (lambda q: q.drain_fast(), TypeError, "max_items"),
    ],
)
def test_drain_argument_errors_touch_nothing(call, error, match):
    q = filled(5, "ab")
    with pytest.raises(error, match=match):
        call(q)
    assert list(q.queue) == ["a", "b"] and q.unfinished_tasks == 2 and lock_is_free(q)


def test_source_behaves_like_the_generator_expression():
    q = filled(9, "abcd")
    seen = {}

    def inspecting(source):
        seen["name"] = source.__name__
        seen["qualname"] = source.__qualname__
        seen["repr"] = repr(source)
        seen["iter"] = iter(source) is source
        seen["generator"] = isinstance(source, collections.abc.Generator)
        seen["running"] = source.gi_running
        with pytest.raises(TypeError, match="just-started"):
            source.send(1)
        seen["first"] = source.send(None)
        seen["rest"] = list(source)
        with pytest.raises(StopIteration):
            next(source)
        with pytest.raises(StopIteration):
            source.send(None)
        return "made"

    assert q.drain_fast(3, dest_factory=inspecting) == "made"
    assert seen == {
        "name": "genexpr",
        "qualname": "SpillQueue.drain_fast.<locals>.genexpr",
        "repr": seen["repr"],
        "iter": True,
        "generator": True,
        "running": False,
        "first": "a",
        "rest": ["b", "c"],
    }
    assert seen["repr"].startswith("<generator object SpillQueue.drain_fast.<locals>.genexpr at ")
    assert list(q.queue) == ["d"]


def test_source_throw_and_close_finish_it():
    q = filled(9, "abcd")

    def throwing(source):
        assert next(source) == "a"
        with pytest.raises(KeyError, match="stop"):
            source.throw(KeyError("stop"))
        assert list(source) == []
        with pytest.raises(ValueError):
            source.throw(ValueError)
        return []

    q.drain_fast(3, dest_factory=throwing)
    assert list(q.queue) == ["b", "c", "d"]

    def closing(source):
        source.close()
        assert list(source) == []
        with pytest.raises(TypeError, match="deriving from BaseException"):
            source.throw(3)
        return []

    q.drain_fast(3, dest_factory=closing)
    assert list(q.queue) == ["b", "c", "d"]


def test_source_takes_at_most_n_and_reads_the_store_afresh():
    q = filled(9, "abc")
    replacement = collections.deque("xyz")

    def growing_then_swapping(source):
        taken = [next(source)]
        q.queue.append("late")
        q.queue = replacement
        taken.extend(source)
        return taken

    assert q.drain_fast(3, dest_factory=growing_then_swapping) == ["a", "x", "y"]
    assert list(replacement) == ["z"]


class CountedStore(SpillQueue):
    """self.queue behind a property: every read is seen."""

    reads = 0

    @property
    def queue(self):
        CountedStore.reads += 1
        return self.__dict__["store"]

    @queue.setter
    def queue(self, value):
        self.__dict__["store"] = value


def test_list_factory_reads_the_store_once_per_element():
    q = CountedStore(9)
    for item in "abcd":
        q.put(item)
    CountedStore.reads = 0
    assert q.drain_fast(3) == ["a", "b", "c"]
    assert CountedStore.reads == 1 + 3


class PoppingList(list):
    def popleft(self):
        return self.pop(0)


class StopStore(collections.deque):
    def popleft(self):
        raise StopIteration


def test_any_store_with_len_and_popleft_is_drained():
    q = SpillQueue(9)
    q.queue = PoppingList("abc")
    q.unfinished_tasks = 3
    assert q.drain_fast(2) == ["a", "b"] and q.queue == ["c"] and q.unfinished_tasks == 1


def test_stop_iteration_from_the_store_is_not_a_normal_end():
    q = filled(9, "ab")
    q.queue = StopStore("ab")
    with pytest.raises(RuntimeError, match="generator raised StopIteration") as raised:
        q.drain_fast(2)
    assert isinstance(raised.value.__cause__, StopIteration)
    assert q.unfinished_tasks == 2 and lock_is_free(q)


def test_factory_failure_keeps_taken_elements_out_and_the_counter_as_it_was():
    q = filled(9, "abcd")
    q.all_tasks_done = Recorder()

    def failing(source):
        next(source)
        next(source)
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        q.drain_fast(3, dest_factory=failing)
    assert list(q.queue) == ["c", "d"] and q.unfinished_tasks == 4
    assert q.all_tasks_done.calls == 0 and lock_is_free(q)


def test_lazy_factory_defers_the_removals_past_the_lock():
    q = filled(9, "abc")
    source = q.drain_fast(2, dest_factory=lambda s: s)
    assert q.unfinished_tasks == 1 and list(q.queue) == ["a", "b", "c"]
    assert list(source) == ["a", "b"] and list(q.queue) == ["c"]


def test_failures_after_the_removal_release_the_lock():
    q = filled(9, "abc")
    with pytest.raises(ZeroDivisionError):
        q.drain_fast(2, adjust_unfinished=BadTruth())
    assert list(q.queue) == ["c"] and q.unfinished_tasks == 3 and lock_is_free(q)

    class Broken:
        def notify_all(self):
            raise OSError("no")

    q.all_tasks_done = Broken()
    q.unfinished_tasks = 1
    with pytest.raises(OSError):
        q.drain_fast(5)
    assert list(q.queue) == [] and q.unfinished_tasks == 0 and lock_is_free(q)


def test_drain_inside_a_suppressing_with_statement():
    q = filled(9, "abc")
    q.mutex = Manager(q.mutex, suppress=True)
    with pytest.raises(UnboundLocalError, match="dest"):
        q.drain_fast(2, dest_factory=lambda source: 1 / 0)
    assert q.mutex.calls[0] == "enter" and q.mutex.calls[1][0] is ZeroDivisionError
    # An exception after dest was bound is swallowed the same way: dest is returned.
    assert q.drain_fast(1, adjust_unfinished=BadTruth()) == ["a"]
    assert list(q.queue) == ["b", "c"] and not q.mutex.lock.locked()


RUNAWAY_DRAINS = {
    # A dest_factory that drains the next queue with itself as the factory.
    "dest_factory": """
from norla_sdk.structures.spillq import SpillQueue
def filled():
    q = SpillQueue(1)
    q.put("x")
    return q
def drain_next(source):
    return filled().drain_fast(1, dest_factory=drain_next)
def recurse():
    filled().drain_fast(1, dest_factory=drain_next)
def after():
    return filled().drain_fast(1, dest_factory=list)
""",
    # A store whose popleft drains another such store: the element source's
    # __next__ is on every level.
    "element_source": """
import collections
from norla_sdk.structures.spillq import SpillQueue
class Store(collections.deque):
    def popleft(self):
        q = SpillQueue(1)
        q.queue = Store(["x"])
        return q.drain_fast(1)
def recurse():
    q = SpillQueue(1)
    q.queue = Store(["x"])
    q.drain_fast(1)
def after():
    q = SpillQueue(1)
    q.put("x")
    return q.drain_fast(1, dest_factory=list)
""",
}


@pytest.mark.parametrize("stack_size", [0, SMALLEST_THREAD_STACK, SMALL_THREAD_STACK], ids=stack_id)
@pytest.mark.parametrize("route", sorted(RUNAWAY_DRAINS))
def test_runaway_recursion_through_drains_raises_recursion_error(run_runaway_recursion, route, stack_size):
    assert_ended_in_recursion_error(run_runaway_recursion(RUNAWAY_DRAINS[route], stack_size), "['x']")


# Arguments whose conversion (__int__, __float__, __bool__, or a keyword's
# __eq__) calls the method again: conversions run when the call is bound,
# which must count as the call's level of depth and pass its stack check
# like the body.
CONVERSION_QUEUE = """
from norla_sdk.structures.spillq import SpillQueue
q = SpillQueue(3)
def after():
    q.put("x", True, 1.0)
    return q.drain_fast(1)
"""

RUNAWAY_CONVERSIONS = {
    "max_items": """
class Count:
    def __int__(self):
        q.drain_fast(Count())
        return 1
def recurse():
    q.drain_fast(Count())
""",
    "batch_size": """
class Size:
    def __int__(self):
        SpillQueue(Size())
        return 3
def recurse():
    SpillQueue(Size())
""",
    "timeout": """
class Seconds:
    def __float__(self):
        q.put("x", True, Seconds())
        return 1.0
def recurse():
    q.put("x", True, Seconds())
""",
    "block": """
class Flag:
    def __bool__(self):
        q.put("x", Flag())
        return True
def recurse():
    q.put("x", Flag())
""",
    # A keyword that is a str subclass is matched to its parameter by ==.
    "keyword": """
class Key(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        q.drain_fast(**{Key("max_items"): 1})
        return str.__eq__(self, other)
def recurse():
    q.drain_fast(**{Key("max_items"): 1})
""",
}


@pytest.mark.parametrize("stack_size", [0, *THREAD_STACKS], ids=stack_id)
@pytest.mark.parametrize("conversion", sorted(RUNAWAY_CONVERSIONS))
def test_runaway_recursion_through_argument_conversions_raises_recursion_error(
    run_runaway_recursion, conversion, stack_size
):
    setup = CONVERSION_QUEUE + RUNAWAY_CONVERSIONS[conversion]
    assert_ended_in_recursion_error(run_runaway_recursion(setup, stack_size), "['x']")


# --- threads ------------------------------------------------------------


class DiscardCounter:
    """Logger that counts the discards (called with the queue's lock held)
    and hands the discarded item's credit back to the producers."""

    def __init__(self, credits):
        self.count = 0
        self.credits = credits

    def warning(self, message):
        assert message == "Throwing away element"
        self.count += 1
        self.credits.release()


@pytest.fixture
def frequent_thread_switches():
    """Threads take turns every few microseconds instead of every 5 ms, so
    that consumers run between the puts of a native producer loop."""
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(saved)


def test_producers_and_mixed_consumers_agree_on_every_item(frequent_thread_switches):
    producers, items_each, capacity = 3, 1000, 8
    q = SpillQueue(capacity, debug=True)
    # Producers take a credit per item and get it back once the item is
    # consumed or thrown away: a few more credits than the capacity keep the
    # queue overflowing now and then, while the consumers get their share.
    credits = threading.Semaphore(capacity + 4)
    q.logger = DiscardCounter(credits)
    stop = object()
    start = threading.Barrier(producers + 4)
    taken = {kind: [] for kind in ("drain", "drain_manual", "get", "get_nowait")}

    def produce(p):
        start.wait()
        for i in range(items_each):
            credits.acquire()
            q.put((p, i))

    def keep(kind, batch):
        """Records the batch up to the stop marker; True once it was seen."""
        for item in batch:
            if item is stop:
                q.put(stop)  # pass it on to the next consumer
                return True
            taken[kind].append(item)
            credits.release()
        return False

    def drain():
        start.wait()
        while True:
            first = q.get()
            q.task_done()
            if keep("drain", [first] + q.drain_fast(5)):
                return

    def drain_manual():
        start.wait()
        while True:
            first = q.get()
            batch = [first] + q.drain_fast(3, adjust_unfinished=False)
            for _ in batch:
                q.task_done()
            if keep("drain_manual", batch):
                return

    def get():
        start.wait()
        while True:
            item = q.get()
            q.task_done()
            if keep("get", [item]):
                return

    def get_nowait():
        start.wait()
        while True:
            batch = [q.get()]
            while True:
                try:
                    batch.append(q.get_nowait())
                except queue.Empty:
                    break
            for _ in batch:
                q.task_done()
            if keep("get_nowait", batch):
                return

    consumers = [threading.Thread(target=f, daemon=True) for f in (drain, drain_manual, get, get_nowait)]
    makers = [threading.Thread(target=produce, args=(p,), daemon=True) for p in range(producers)]
    for thread in consumers + makers:
        thread.start()
    for thread in makers:
        thread.join(JOIN_TIMEOUT)
    q.put(stop)
    for thread in consumers:
        thread.join(JOIN_TIMEOUT)
    assert not any(thread.is_alive() for thread in consumers + makers)

    consumed = [item for items in taken.values() for item in items]
    assert len(set(consumed)) == len(consumed)
    assert len(consumed) + q.logger.count == producers * items_each
    for items in taken.values():
        for p in range(producers):
            order = [i for producer, i in items if producer == p]
            assert order == sorted(order)
    assert list(q.queue) == [stop]
    assert q.unfinished_tasks == q.logger.count + 1
    assert lock_is_free(q)


def take_one_now(q):
    item = q.get_nowait()
    q.task_done()
    return [item]


def take_one_within(q):
    item = q.get(timeout=0.05)
    q.task_done()
    return [item]


def take_and_count_later(q):
    batch = q.drain_fast(8, adjust_unfinished=False)
    for _ in batch:
        q.task_done()
    return batch


# Enough puts that the consumer thread is surely scheduled while they run;
# the flood stops as soon as the consumer has an item.
FLOOD_PUTS, FLOOD_CAPACITY = 2_000_000, 8


@pytest.mark.parametrize(
    "take",
    [take_one_now, lambda q: q.drain_fast(32), lambda q: list(q.drain_fast(16, dest_factory=tuple)),
     take_and_count_later, take_one_within],
    ids=["get_nowait", "drain_fast", "drain_fast to tuple", "drain_fast then task_done", "get with timeout"],
)
def test_consumers_of_every_kind_get_items_while_a_producer_floods(frequent_thread_switches, take):
    # The producer's loop runs no bytecode, so the interpreter never takes
    # the GIL from it: the consumer runs during the flood only if put gives
    # the GIL up. A waiting thread asks for the GIL after a microsecond, and
    # a holder that gives it up while asked waits until another thread has
    # it, so once the consumer has asked it gets its turn whatever the
    # scheduler does.
    q = SpillQueue(FLOOD_CAPACITY)
    polling = threading.Event()
    flooding = [True]  # emptied by the consumer to end the flood
    finished = threading.Event()
    received = []

    def produce():
        polling.wait(JOIN_TIMEOUT)
        # put(0), put(1), ... from C until `flooding` is emptied.
        items = itertools.compress(range(FLOOD_PUTS), iter(flooding.__len__, 0))
        collections.deque(map(q.put, items), maxlen=0)

    def consume():
        polling.set()
        while not finished.is_set():
            try:
                batch = take(q)
            except queue.Empty:
                continue
            if not batch:
                continue
            received.extend(batch)
            # Only the last `capacity` items can still be in the queue once
            # all puts are done: an earlier one is taken during the flood.
            if batch[0] < FLOOD_PUTS - FLOOD_CAPACITY:
                flooding.clear()

    consumer = in_thread(consume)
    producer = in_thread(produce)
    producer.join(JOIN_TIMEOUT)
    finished.set()
    consumer.join(JOIN_TIMEOUT)
    assert not producer.is_alive() and not consumer.is_alive()

    assert not flooding, f"the consumer got only {received} after the flood"
    assert received == sorted(set(received))
    made = max(list(q.queue) + received) + 1
    assert q.unfinished_tasks == made - len(received)
    assert lock_is_free(q)


# --- soak ---------------------------------------------------------------

# CI runs the soak with a million items (NORLA_SOAK_ITEMS); the suite's
# default is a short run of the same checks.
SOAK_ITEMS = int(os.environ.get("NORLA_SOAK_ITEMS", "16000"))


class CountingLogger:
    """Counts the discards; called with the queue's lock held."""

    def __init__(self):
        self.count = 0

    def warning(self, message):
        assert message == "Throwing away element"
        self.count += 1


def test_soak_flooding_producers_and_two_kinds_of_consumers():
    producers, capacity = 8, 64
    items_each = SOAK_ITEMS // producers
    q = SpillQueue(capacity, debug=True)
    q.logger = CountingLogger()
    stop = object()
    start = threading.Barrier(producers + 2)
    taken = {"drain_fast": [], "get": []}

    def produce(p):
        put = q.put
        start.wait()
        for i in range(items_each):
            put((p, i))

    def keep(kind, batch):
        """Records the batch up to the stop marker; True once it was seen."""
        for item in batch:
            if item is stop:
                q.put(stop)  # pass it on to the other consumer
                return True
            taken[kind].append(item)
        return False

    def drain():
        start.wait()
        while True:
            batch = q.drain_fast(capacity)
            if not batch:
                batch = [q.get()]
                q.task_done()
            if keep("drain_fast", batch):
                return

    def get():
        start.wait()
        while True:
            item = q.get()
            q.task_done()
            if keep("get", [item]):
                return

    consumers = [in_thread(drain), in_thread(get)]
    makers = [threading.Thread(target=produce, args=(p,), daemon=True) for p in range(producers)]
    for thread in makers:
        thread.start()
    for thread in makers:
        thread.join(JOIN_TIMEOUT * 10)
    q.put(stop)
    for thread in consumers:
        thread.join(JOIN_TIMEOUT)
    assert not any(thread.is_alive() for thread in consumers + makers)

    thrown = q.logger.count
    consumed = taken["drain_fast"] + taken["get"]
    assert len(set(consumed)) == len(consumed)
    assert len(consumed) + thrown == producers * items_each
    for items in taken.values():
        for p in range(producers):
            order = [i for producer, i in items if producer == p]
            assert order == sorted(order)
    # What is left: the stop marker, counted like every thrown-away element.
    assert list(q.queue) == [stop]
    assert q.unfinished_tasks == thrown + 1
    q.get()
    for _ in range(thrown + 1):
        q.task_done()
    joined = threading.Event()
    in_thread(lambda: (q.join(), joined.set()))
    assert joined.wait(JOIN_TIMEOUT)
    assert lock_is_free(q)
