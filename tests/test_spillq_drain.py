"""SpillQueue.drain_fast: the oldest elements under one lock, the task
counter, the element source and the factory."""

import collections
import collections.abc
import threading

import pytest

from norla_sdk.structures.spillq import SpillQueue
from spillq_helpers import BadTruth, Manager, filled, lock_is_free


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
