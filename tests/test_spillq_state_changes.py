"""What put and drain_fast keep between calls: every change to the class
or the instance made since is seen by the next call."""

import collections
import queue

import pytest

from norla_sdk.structures.spillq import SpillQueue
from spillq_helpers import filled, lock_is_free

try:  # the test-probe build counts what the core does
    from norla_sdk._coretest import probe_counts
except ImportError:
    probe_counts = None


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
