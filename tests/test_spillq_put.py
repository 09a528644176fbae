"""SpillQueue.put: the oldest thrown away on a full queue, the warning in
debug, and what put does with replaced hooks, locks, conditions and state."""

import collections
import decimal
import logging
import queue
import threading

import pytest

from norla_sdk.structures.spillq import SpillQueue
from spillq_helpers import BadTruth, Manager, RecordingLogger, filled, lock_is_free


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
