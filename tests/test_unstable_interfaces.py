"""The private and unstable interfaces listed in src/core/unstable_interfaces.hpp,
one test per entry (its [tag] in the docstring or the case id). Each checks
the assumption itself against the running interpreter and numpy, not the
package's use of it; a message text is compared with what the interpreter
writes in the same situation. A new CPython or numpy release runs this file
first."""

import _thread
import collections
import inspect
import platform
import queue
import re
import sys
import textwrap
import threading
import warnings

import numpy as np
import pytest

from norla_sdk.constants import variables
from norla_sdk.structures.spillq import SpillQueue

from runaway_recursion import SMALL_THREAD_STACK

# Built only for development and CI; a wheel does not carry it.
_coretest = pytest.importorskip("norla_sdk._coretest")

from_3_14 = pytest.mark.skipif(sys.version_info < (3, 14), reason="__annotate__ and annotationlib are new in 3.14")


@pytest.fixture
def output_of(run_python):
    """The lines a program prints when run in a fresh interpreter, which
    must exit cleanly."""

    def run(source):
        done = run_python(textwrap.dedent(source))
        assert done.returncode == 0, done.stderr[-2000:]
        return done.stdout.splitlines()

    return run


def outcome(action):
    """What `action()` did, as comparable text: its exception, or its result."""
    with warnings.catch_warnings():
        # generator.throw(type, value, traceback) is deprecated from 3.12 on.
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            result = action()
        except Exception as exc:
            return f"{type(exc).__name__}: {exc}"
    return f"returned {result!r}"


# --- CPython's private functions, struct fields and flags ---------------


def test_mro_lookup_reads_the_mro_dictionaries_and_runs_no_code():
    """[mro-lookup]"""
    calls = []

    class Recorder:
        def __get__(self, obj, owner):
            calls.append("__get__")
            return "bound"

    class Meta(type):
        def __getattr__(cls, name):
            calls.append(f"__getattr__ {name}")
            return "from the metaclass"

    class Left(metaclass=Meta):
        shared = Recorder()

    class Right(metaclass=Meta):
        shared = "right"
        right_only = "right only"

    class Child(Left, Right):
        pass

    Meta.on_the_metaclass = "meta"
    assert _coretest.mro_lookup(Child, "shared") is vars(Left)["shared"]
    assert _coretest.mro_lookup(Child, "right_only") == "right only"
    assert _coretest.mro_lookup(Child, "__init__") is vars(object)["__init__"]
    assert _coretest.mro_lookup(Child, "on_the_metaclass") is None
    assert _coretest.mro_lookup(Child, "missing") is None
    assert calls == []


def test_version_tag_changes_when_a_dictionary_in_the_mro_changes():
    """[version-tag-changes]"""

    class Base:
        x = 1

    class Other:
        pass

    class Derived(Base):
        pass

    def tag_after_lookup():
        _coretest.mro_lookup(Derived, "x")
        tag, _ = _coretest.type_version(Derived)
        assert tag != 0
        return tag

    steady = tag_after_lookup()
    assert tag_after_lookup() == steady
    changes = {
        "own dict": lambda: setattr(Derived, "y", 1),
        "base's dict": lambda: setattr(Base, "x", 2),
        "deletion from the base": lambda: delattr(Base, "x"),
        "bases": lambda: setattr(Derived, "__bases__", (Other,)),
    }
    for change, make in changes.items():
        before = tag_after_lookup()
        make()
        tag, valid = _coretest.type_version(Derived)
        # 3.9 clears only the flag and keeps the value until the next lookup.
        assert not valid and (tag == 0 or sys.version_info < (3, 10)), change
        assert tag_after_lookup() != before, change


@pytest.mark.xfail(
    sys.version_info >= (3, 13),
    strict=True,
    reason="3.13 no longer sets Py_TPFLAGS_VALID_VERSION_TAG: the tag is read alone there",
)
def test_valid_version_tag_flag_is_set_with_the_tag():
    """[valid-version-tag-flag]"""

    class Plain:
        x = 1

    _coretest.mro_lookup(Plain, "x")
    tag, valid = _coretest.type_version(Plain)
    assert tag != 0 and valid


def test_plain_classes_keep_the_generic_attribute_slots():
    """[generic-attribute-slots]"""

    class Plain:
        pass

    class Derived(queue.Queue):
        pass

    class Getting:
        def __getattr__(self, name):
            return name

    class Setting:
        def __setattr__(self, name, value):
            object.__setattr__(self, name, value)

    slots = {cls.__name__: _coretest.generic_attribute_slots(cls) for cls in (Plain, Derived, Getting, Setting)}
    slots["Condition"] = _coretest.generic_attribute_slots(threading.Condition)
    slots["Queue"] = _coretest.generic_attribute_slots(queue.Queue)
    assert slots == {
        "Plain": (True, True),
        "Derived": (True, True),
        "Condition": (True, True),
        "Queue": (True, True),
        "Getting": (False, True),
        "Setting": (True, False),
    }


class Instance:
    """A plain class: its instances' attributes are shared-key (split) dict
    entries, from 3.11 on kept in the object's inline values first."""

    def __init__(self):
        self.entry = "first"


def store_entry(obj, value):
    obj.entry = value


def specialised_store(obj):
    for _ in range(64):  # on other instances first: the interpreter specialises the store
        store_entry(Instance(), "warming up")
    store_entry(obj, "specialised")


# Every kind of change of an instance __dict__ (the new value differs).
DICT_CHANGES = {
    "attribute store": lambda obj: setattr(obj, "entry", "stored"),
    "specialised store": specialised_store,
    "attribute added": lambda obj: setattr(obj, "added", 1),
    "attribute deleted": lambda obj: delattr(obj, "entry"),
    "item set": lambda obj: vars(obj).__setitem__("entry", "item"),
    "update": lambda obj: vars(obj).update(entry="updated"),
    "pop": lambda obj: vars(obj).pop("entry"),
    "setdefault": lambda obj: vars(obj).setdefault("other", 1),
    "clear": lambda obj: vars(obj).clear(),
}


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="dicts have no version to read from 3.12 on")
def test_dict_version_changes_with_every_change_and_no_two_dicts_share_one():
    """[dict-version-tag]"""
    for change, make in DICT_CHANGES.items():
        obj = Instance()
        before = _coretest.dict_version(vars(obj))
        make(obj)
        assert _coretest.dict_version(vars(obj)) != before, change
    versions = [_coretest.dict_version(vars(Instance())) for _ in range(3)] + [_coretest.dict_version({})]
    assert len(set(versions)) == len(versions)


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers are new in 3.12")
def test_dict_watcher_hears_every_attribute_store():
    """[dict-watcher-stores]"""
    obj = Instance()
    heard = _coretest.dict_watcher_hears_store(obj, "entry", "as it is", False)
    assert heard == (sys.version_info[:3] != (3, 13, 0))
    state = vars(obj)
    names = list(state)
    assert _coretest.dict_watcher_hears_store(obj, "entry", "after __dict__ was set to itself", True)
    assert vars(obj) is state and list(state) == names and obj.entry == "after __dict__ was set to itself"
    assert _coretest.dict_watcher_hears_store(obj, "entry", "once more, as it is", False)


class StrChild(str):
    pass


@pytest.mark.parametrize("key", [1, ("entry",), StrChild("other")], ids=["int", "tuple", "str subclass"])
def test_split_table_holds_str_keys_only(key):
    """[split-table-keys]"""
    # A class of its own: 3.9 and 3.10 stop sharing a class's keys once
    # some instance's dict has grown apart.
    state = vars(type("Fresh", (Instance,), {})())
    assert _coretest.dict_has_split_table(state)
    state[key] = 1
    assert not _coretest.dict_has_split_table(state)


@pytest.mark.parametrize(
    "number",
    [0, 1, -1, 255, 256, -5, 2**30 - 1, 2**30, -(2**30), 2**31, 2**60, 2**62, 2**63 - 1, -(2**63)],
)
def test_compact_int_value_is_the_ints_own(number):
    """[compact-int-value]"""
    assert _coretest.int_value(number) == number


@pytest.mark.parametrize("number", [2**63, -(2**63) - 1, 2**64, 10**30, -(10**30)])
def test_int_value_refuses_what_does_not_fit(number):
    """[compact-int-value]"""
    assert _coretest.int_value(number) is None


def test_deque_length_is_its_size():
    """[deque-length]"""
    store = collections.deque()
    lengths = []
    for step in range(200):  # across the deque's blocks of 64 both ways
        if step % 3 == 2:
            store.popleft()
        else:
            store.append(step)
        lengths.append((_coretest.deque_length(store), len(store)))
    bounded = collections.deque(range(10), maxlen=4)
    lengths.append((_coretest.deque_length(bounded), len(bounded)))
    assert all(read == length for read, length in lengths)


def test_method_descriptors_call_their_c_functions_directly():
    """[method-descriptor-function]"""
    store = collections.deque(["a"])
    lock = _thread.allocate_lock()
    enter = "noargs" if sys.version_info >= (3, 15) else "varargs|keywords"
    calls = [
        ((collections.deque, "append", store, ("b",)), ("o", None)),
        ((collections.deque, "popleft", store, ()), ("noargs", "a")),
        ((_thread.LockType, "__enter__", lock, ()), (enter, True)),
        ((_thread.LockType, "locked", lock, ()), ("noargs", True)),
        ((_thread.LockType, "release", lock, ()), ("noargs", None)),
        ((_thread.LockType, "locked", lock, ()), ("noargs", False)),
    ]
    assert [_coretest.call_method_directly(*args) for args, _ in calls] == [expected for _, expected in calls]
    assert list(store) == ["b"]
    with pytest.raises(TypeError):
        _coretest.call_method_directly(collections.deque, "popleft", store, ("surplus",))


UNWINDS_DAEMON_THREADS = sys.version_info < (3, 14)

# Reports what the GIL check and the finalizing flag say in the main thread,
# in a worker, in the main thread while the interpreter clears __main__ at
# exit, and (where daemon threads are ended by a forced unwind) in a daemon
# thread being ended.
SHUTDOWN_PROGRAM = f"""
import os, select, sys, threading, time
from norla_sdk import _coretest

def say(line, write=os.write):
    write(1, (line + "\\n").encode())

def report(where, gil_state=_coretest.gil_state):
    held, released, finalizing = gil_state()
    say(f"{{where}}: held={{held}} released={{released}} finalizing={{finalizing}}")

report("main")
worker = threading.Thread(target=report, args=("worker",))
worker.start()
worker.join()

read_end, write_end = os.pipe()
entered = threading.Event()
# Defined apart: a running frame whose globals were __main__'s would keep
# __main__ alive, and AtShutdown below would never be finalised.
spinning = {{"time": time, "entered": entered}}
exec(
    "def spin():\\n"
    "    entered.set()\\n"
    "    for _ in range(100_000):  # about 1000 s, far beyond the program's end\\n"
    "        time.sleep(0.01)\\n",
    spinning,
)
threading.Thread(target=_coretest.report_forced_unwind, args=(write_end, spinning["spin"]), daemon=True).start()
entered.wait()

class AtShutdown:
    # Runs while the interpreter clears __main__, its names perhaps gone.
    def __del__(self, report=report, say=say, finalizing=sys.is_finalizing, wait=select.select, read=os.read,
                fd=read_end):
        report("shutdown")
        say(f"shutdown: sys.is_finalizing={{finalizing()}}")
        if {UNWINDS_DAEMON_THREADS}:
            # Gives the GIL up; the daemon thread takes it, is ended and reports.
            if wait([fd], [], [], 60)[0]:
                say(read(fd, 200).decode().strip())

at_shutdown = AtShutdown()
"""


@pytest.fixture
def shutdown_report(output_of):
    return output_of(SHUTDOWN_PROGRAM)


# Under qemu-arm (the 32-bit board) the daemon thread was not seen being
# ended before the process exited, so these two cannot observe the unwind
# there; the 64-bit board and the host show it.
NOT_SEEN_UNDER_QEMU_ARM = pytest.mark.skipif(
    platform.machine().startswith("armv7"), reason="the daemon thread's unwind is not observed under qemu-arm"
)


@NOT_SEEN_UNDER_QEMU_ARM
def test_gil_check_and_finalizing_flag_tell_a_thread_being_ended(shutdown_report):
    """[thread-owns-interpreter]"""
    expected = [
        "main: held=True released=False finalizing=False",
        "worker: held=True released=False finalizing=False",
        "shutdown: held=True released=False finalizing=True",
        "shutdown: sys.is_finalizing=True",
    ]
    if UNWINDS_DAEMON_THREADS:
        expected.append("forced unwind: gil_check=0 finalizing=1")
    assert shutdown_report == expected


@pytest.mark.skipif(not UNWINDS_DAEMON_THREADS, reason="3.14 hangs daemon threads at exit: nothing unwinds")
@NOT_SEEN_UNDER_QEMU_ARM
def test_daemon_thread_asking_for_the_gil_at_exit_is_ended_by_a_forced_unwind(shutdown_report):
    """[daemon-thread-exit]"""
    assert any(line.startswith("forced unwind:") for line in shutdown_report), shutdown_report


def test_thread_state_list_sees_the_other_threads(output_of):
    """[thread-state-list]"""
    lines = output_of(
        """
        import threading
        from norla_sdk import _coretest
        print("alone:", _coretest.other_thread_states_exist())
        started, release, seen = threading.Event(), threading.Event(), []
        def waiting():
            seen.append(_coretest.other_thread_states_exist())
            started.set()
            release.wait()
        thread = threading.Thread(target=waiting)
        thread.start()
        started.wait()
        print("from the main thread:", _coretest.other_thread_states_exist())
        print("from the new thread:", seen[0])
        release.set()
        thread.join()
        """
    )
    assert lines == ["alone: False", "from the main thread: True", "from the new thread: True"]


# --- the standard library's private attributes --------------------------


def test_condition_keeps_its_lock_and_waiters_as_notify_uses_them():
    """[condition-internals]"""
    lock = threading.Lock()
    assert type(lock) is _thread.LockType
    lock.__enter__()
    assert lock.locked()
    assert not lock.__exit__(ValueError, ValueError("raised in the block"), None)
    assert not lock.locked()

    condition = threading.Condition(lock)
    state = vars(condition)
    assert state["_lock"] is lock
    assert type(state["_waiters"]) is collections.deque and not state["_waiters"]
    assert "_is_owned" not in state
    assert "_is_owned" in vars(threading.Condition(threading.RLock()))
    for name in ("notify", "_is_owned"):
        function = getattr(threading.Condition, name)
        assert inspect.isfunction(function)
        assert (function.__module__, function.__qualname__) == ("threading", f"Condition.{name}")

    with condition:
        condition.notify()
        assert lock.locked() and not state["_waiters"]

    inside = threading.Event()

    def waiting():
        with condition:
            inside.set()
            condition.wait()

    waiter = threading.Thread(target=waiting)
    waiter.start()
    inside.wait()
    with condition:  # taken once the waiter has released it in wait()
        (waiter_lock,) = state["_waiters"]
        assert type(waiter_lock) is _thread.LockType and waiter_lock.locked()
        condition.notify()
        assert not state["_waiters"]
    waiter.join(timeout=60)
    assert not waiter.is_alive()


def test_queue_keeps_its_state_and_hooks_as_spillq_repeats_them():
    """[queue-internals]"""
    q = queue.Queue(3)
    state = vars(q)
    assert type(state["queue"]) is collections.deque
    assert type(state["mutex"]) is _thread.LockType
    for name in ("not_empty", "not_full", "all_tasks_done"):
        assert type(state[name]) is threading.Condition and vars(state[name])["_lock"] is state["mutex"]
    assert (state["maxsize"], state["unfinished_tasks"]) == (3, 0)
    for name in ("_qsize", "_put", "_get"):
        hook = vars(queue.Queue)[name]
        assert inspect.isfunction(hook) and (hook.__module__, hook.__qualname__) == ("queue", f"Queue.{name}")

    class Store(collections.deque):
        pass

    class Notified:
        count = 0

        def notify(self):
            self.count += 1

    # The hooks act on self.queue as it is at the call.
    q.queue = Store("ab")
    q._put("c")
    assert (list(q.queue), q._qsize(), q._get(), list(q.queue)) == (["a", "b", "c"], 3, "a", ["b", "c"])
    # put: self._put(item); self.unfinished_tasks += 1; self.not_empty.notify()
    q.not_empty = Notified()
    q.put("d")
    assert (list(q.queue), q.unfinished_tasks, q.not_empty.count) == (["b", "c", "d"], 1, 1)


# --- numpy's private queries ---------------------------------------------


def scalar_beside_float32():
    """The promotion that value-based and NEP 50 rules answer differently."""
    return np.result_type(np.ones(1, np.float32), np.float64(0.5))


def test_numpy_promotion_state_is_one_of_the_known_states():
    """[numpy-promotion-state]"""
    query = getattr(np, "_get_promotion_state", None)
    if query is None:
        # No switch, so promotion cannot change in this process: value-based
        # before numpy 2, NEP 50 from numpy 2 on.
        assert not hasattr(np, "_set_promotion_state")
        expected = np.float64 if int(np.__version__.split(".")[0]) >= 2 else np.float32
        assert scalar_beside_float32() == expected
        return
    before = query()
    assert before in {"legacy", "weak", "weak_and_warn"}
    try:
        for state, expected in [("legacy", np.float32), ("weak", np.float64)]:
            np._set_promotion_state(state)
            assert (query(), scalar_beside_float32()) == (state, expected)
        np._set_promotion_state("weak_and_warn")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            np.ones(1, np.float32) + np.float64(0.5)
        assert query() == "weak_and_warn" and caught and {w.category for w in caught} == {UserWarning}
    finally:
        np._set_promotion_state(before)


# --- message texts the package writes as the interpreter would -----------


def renamed(function):
    """`function` with the __name__ and __qualname__ that show which one call
    errors use."""
    function.__name__ = "renamed"
    function.__qualname__ = "Outer.result_probe"
    return function


def fresh_python_function():
    def result_probe(value: "Any") -> "str":
        return value

    return result_probe


class Swallowing:
    """A lock stand-in whose __exit__ swallows what the block raised."""

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        return True


class OnlyEnter:
    def __enter__(self):
        return self


class OnlyExit:
    def __exit__(self, *exc_info):
        return None


def drain_with(mutex, store=None):
    """SpillQueue.drain_fast(1) with the queue's lock (and store) replaced."""

    def drain():
        q = SpillQueue(2)
        q.mutex = mutex
        if store is not None:
            q.queue = store
        return q.drain_fast(1)

    return drain


def python_with(manager):
    def block():
        with manager:
            pass

    return block


def python_unbound_dest():
    with Swallowing():
        len(object())
        dest = []
    return dest


def native_source(store, n):
    """drain_fast's element source over `store`, as its dest_factory gets it."""
    q = SpillQueue(n)
    q.queue = store
    return q.drain_fast(n, dest_factory=lambda source: source)


def python_source(store, n):
    return (store.popleft() for _ in range(n))


class NotAnException(Exception):
    def __new__(cls, *args):
        return 5


class Stopping(collections.deque):
    def popleft(self):
        raise StopIteration


def reenter(make):
    """next() on a source whose element read calls next() on it again."""
    running = []

    class Reentering(collections.deque):
        def popleft(self):
            return next(running[0])

    running.append(make(Reentering("ab"), 2))
    return next(running[0])


BINDING_CASES = {
    "missing": lambda f: f(),
    "too many": lambda f: f(1, 2),
    "unexpected keyword": lambda f: f(1, x=2),
    "multiple values": lambda f: f(1, value=2),
}

GENERATOR_CASES = {
    "send non-None first": lambda source: source.send(1),
    "throw with a bad traceback": lambda source: source.throw(ValueError, None, 5),
    "throw an instance with a value": lambda source: source.throw(ValueError(), 1),
    "throw a non-exception": lambda source: source.throw(5),
    "throw a class that makes no exception": lambda source: source.throw(NotAnException),
}

# Debian 11's CPython 3.9.2 (the boards') dies with SIGSEGV in its own
# generator when thrown a class whose __new__ returns a non-exception, so the
# twin cannot run there; 3.9.18 answers with a TypeError.
TWIN_CRASHES = {
    "throw a class that makes no exception": pytest.mark.skipif(
        sys.version_info < (3, 9, 18), reason="this interpreter's own generator crashes on that throw"
    ),
}


def without_os(function):
    """`function` called while variables' namespace has no `os`."""

    def call():
        namespace = vars(variables)
        kept = dict(namespace)
        del namespace["os"]
        try:
            return function()
        finally:
            # In the same order: other tests read the namespace's order.
            namespace.clear()
            namespace.update(kept)

    return call


def python_reading_os():
    namespace = {}
    exec("def read():\n    return os.environ\n", namespace)
    return namespace["read"]()


# (case, change to a function, whether the attribute is new in 3.14)
FUNCTION_ATTRIBUTE_CASES = [
    ("__name__ = 1", lambda f: setattr(f, "__name__", 1), False),
    ("del __name__", lambda f: delattr(f, "__name__"), False),
    ("__qualname__ = 1", lambda f: setattr(f, "__qualname__", 1), False),
    ("del __annotate__", lambda f: delattr(f, "__annotate__"), True),
    ("__annotate__ = 1", lambda f: setattr(f, "__annotate__", 1), True),
    ("__annotations__ = 1", lambda f: setattr(f, "__annotations__", 1), True),
    ("__annotate__ returns a list", lambda f: (setattr(f, "__annotate__", lambda format: []), f.__annotations__), True),
]

LOOKS_UP_EXIT_FIRST = pytest.mark.xfail(
    sys.version_info >= (3, 14),
    strict=True,
    reason="3.14 looks __exit__ up before __enter__; WithStatement does not yet",
)

# (entry and case, the package's action, the interpreter's in the same situation)
MESSAGE_CASES = [
    *[
        pytest.param(
            lambda call=call: call(renamed(_coretest.new_result_probe())),
            lambda call=call: call(renamed(fresh_python_function())),
            id=f"[call-error-texts] {case}",
        )
        for case, call in BINDING_CASES.items()
    ],
    pytest.param(
        lambda: _coretest.call_with_keyword_names(renamed(_coretest.new_result_probe()), (1,)),
        lambda: _coretest.call_with_keyword_names(renamed(fresh_python_function()), (1,)),
        id="[keyword-names-text] from a C caller",
    ),
    pytest.param(
        drain_with(Swallowing(), store=object()), python_unbound_dest, id="[unbound-local-text] dest after __exit__"
    ),
    pytest.param(
        drain_with(object()),
        python_with(object()),
        id="[context-manager-text] neither method",
        marks=LOOKS_UP_EXIT_FIRST,
    ),
    pytest.param(drain_with(OnlyEnter()), python_with(OnlyEnter()), id="[context-manager-text] no __exit__"),
    pytest.param(drain_with(OnlyExit()), python_with(OnlyExit()), id="[context-manager-text] no __enter__"),
    *[
        pytest.param(
            lambda act=act: act(native_source(collections.deque("ab"), 2)),
            lambda act=act: act(python_source(collections.deque("ab"), 2)),
            id=f"[generator-texts] {case}",
            marks=[TWIN_CRASHES[case]] if case in TWIN_CRASHES else [],
        )
        for case, act in GENERATOR_CASES.items()
    ],
    pytest.param(
        lambda: list(native_source(Stopping("ab"), 2)),
        lambda: list(python_source(Stopping("ab"), 2)),
        id="[generator-texts] StopIteration in the body",
    ),
    pytest.param(
        lambda: reenter(native_source), lambda: reenter(python_source), id="[generator-texts] running re-entered"
    ),
    *[
        pytest.param(
            lambda change=change: change(_coretest.new_result_probe()),
            lambda change=change: change(fresh_python_function()),
            id=f"[function-attribute-texts] {case}",
            marks=[from_3_14] if new_in_3_14 else [],
        )
        for case, change, new_in_3_14 in FUNCTION_ATTRIBUTE_CASES
    ],
    pytest.param(without_os(variables.get_node_id), python_reading_os, id="[name-error-text] module name gone"),
]


@pytest.mark.parametrize("native, python", MESSAGE_CASES)
def test_message_is_the_interpreters_own(native, python):
    """The entry is in each case's id."""
    expected = outcome(python)
    assert expected.split(":")[0].endswith(("Error", "Exception"))
    assert outcome(native) == expected


IMPORT_TIME_PRELUDE = """
import queue, threading, typing, _thread
import norla_sdk.logging

def outcome(action):
    try:
        action()
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}"
    return "no error"

def import_spillq():
    import norla_sdk.structures.spillq
"""

# (setup of the situation, what Python code meets in it)
IMPORT_TIME_CASES = [
    pytest.param(
        "del threading.Condition",
        "from threading import Condition",
        id="[import-name-text] from a module with a file",
    ),
    pytest.param(
        "del _thread.LockType",
        "from _thread import LockType",
        id="[import-name-text] from a built-in module",
    ),
    pytest.param(
        """
        class Meta(type):
            pass
        class Base(queue.Queue, metaclass=Meta):
            pass
        Meta.__prepare__ = classmethod(lambda meta, name, bases, **keywords: 1)
        queue.Queue = Base
        """,
        """
        class SpillQueue(queue.Queue):
            pass
        """,
        id="[prepare-text] __prepare__ without a mapping",
    ),
    pytest.param(
        """
        class Base(queue.Queue):
            def __init_subclass__(cls, **keywords):
                super().__init_subclass__(**keywords)
                cls(1)
        queue.Queue = Base
        """,
        """
        class SpillQueue(queue.Queue):
            def __init__(self, batch_size, debug=False):
                super().__init__(maxsize=batch_size)
        """,
        id="[class-cell-text] instantiated by __init_subclass__",
        marks=pytest.mark.xfail(
            strict=True,
            reason="a class statement fills __class__ before __init_subclass__; make_class has no cell to fill",
        ),
    ),
]


@pytest.mark.parametrize("setup, python", IMPORT_TIME_CASES)
def test_import_time_message_is_the_interpreters_own(setup, python, output_of):
    """The entry is in each case's id."""
    program = "\n".join(
        [
            IMPORT_TIME_PRELUDE,
            textwrap.dedent(setup),
            "def python():",
            textwrap.indent(textwrap.dedent(python), "    "),
            "print(outcome(import_spillq))",
            "print(outcome(python))",
        ]
    )
    native, expected = output_of(program)
    assert native == expected


@pytest.mark.xfail(
    sys.version_info >= (3, 14),
    strict=True,
    reason="3.14 measures the stack and says 'Stack overflow (used N kB)'; stack_room keeps the 3.13 text",
)
def test_recursion_error_for_a_short_stack_is_the_interpreters_own(output_of):
    """[recursion-error-text]"""
    native, expected = output_of(
        f"""
        import threading
        from norla_sdk import _coretest
        from norla_sdk.structures.spillq import SpillQueue

        def again(source):
            return SpillQueue(1).drain_fast(0, dest_factory=again)

        def report(action):
            try:
                action()
            except RecursionError as exc:
                print(exc)

        threading.stack_size({SMALL_THREAD_STACK})
        worker = threading.Thread(target=report, args=(lambda: again(None),))
        worker.start()
        worker.join()
        report(_coretest.exhaust_recursion_levels)
        """
    )
    assert re.sub(r"\d+", "N", native) == re.sub(r"\d+", "N", expected)


@from_3_14
def test_annotate_formats_are_numbered_as_the_core_answers_them():
    """[annotate-formats]"""
    import annotationlib

    assert [(format.name, int(format)) for format in annotationlib.Format] == [
        ("VALUE", 1),
        ("VALUE_WITH_FAKE_GLOBALS", 2),
        ("FORWARDREF", 3),
        ("STRING", 4),
    ]
