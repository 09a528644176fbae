"""SpillQueue between threads: blocked getters and joiners woken,
producers and consumers of every kind agreeing on every item, and a soak."""

import collections
import itertools
import os
import queue
import threading

import pytest

from norla_sdk.structures.spillq import SpillQueue
from spillq_helpers import filled, lock_is_free
from thread_harness import (
    JOIN_TIMEOUT,
    DiscardCounter,
    announce_waits,
    frequent_thread_switches,
    in_thread,
    join_all,
    run_producers_and_consumers,
)


def test_put_wakes_a_consumer_blocked_in_get():
    q = SpillQueue(2)
    getter_waits = announce_waits(q, "not_empty")
    got = []
    thread = in_thread(lambda: got.append(q.get()))
    assert getter_waits.wait(JOIN_TIMEOUT)
    q.put("frame")
    join_all([thread])
    assert got == ["frame"]


def test_join_counts_thrown_away_elements_until_task_done():
    q = filled(2, "abc")
    assert [q.get(), q.get()] == ["b", "c"]
    q.task_done()
    q.task_done()
    assert q.unfinished_tasks == 1
    joiner_waits = announce_waits(q, "all_tasks_done")
    joined = threading.Event()
    thread = in_thread(lambda: (q.join(), joined.set()))
    assert joiner_waits.wait(JOIN_TIMEOUT)
    assert not joined.is_set()  # join found the thrown-away element still counted
    q.task_done()
    join_all([thread])
    assert joined.is_set() and q.unfinished_tasks == 0


def test_drain_of_everything_releases_join():
    q = filled(5, "ab")
    joiner_waits = announce_waits(q, "all_tasks_done")
    thread = in_thread(q.join)
    assert joiner_waits.wait(JOIN_TIMEOUT)
    assert q.drain_fast(10) == ["a", "b"]
    join_all([thread])
    assert q.unfinished_tasks == 0


# --- producers and consumers ------------------------------------------


def take_after_get(q):
    first = q.get()
    q.task_done()
    return [first] + q.drain_fast(5)


def take_after_get_and_count_later(q):
    batch = [q.get()] + q.drain_fast(3, adjust_unfinished=False)
    for _ in batch:
        q.task_done()
    return batch


def take_by_get(q):
    item = q.get()
    q.task_done()
    return [item]


def take_by_get_then_get_nowait(q):
    batch = [q.get()]
    while True:
        try:
            batch.append(q.get_nowait())
        except queue.Empty:
            break
    for _ in batch:
        q.task_done()
    return batch


def test_producers_and_mixed_consumers_agree_on_every_item():
    capacity = 8
    q = SpillQueue(capacity, debug=True)
    # Producers take a credit per item and get it back once the item is
    # consumed or thrown away: a few more credits than the capacity keep the
    # queue overflowing now and then, while the consumers get their share.
    credits = threading.Semaphore(capacity + 4)
    q.logger = DiscardCounter(on_discard=credits.release)
    takers = {
        "drain": take_after_get,
        "drain_manual": take_after_get_and_count_later,
        "get": take_by_get,
        "get_nowait": take_by_get_then_get_nowait,
    }
    with frequent_thread_switches():
        run_producers_and_consumers(q, 3, 1000, takers, before_put=credits.acquire, after_take=credits.release)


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
def test_consumers_of_every_kind_get_items_while_a_producer_floods(take):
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

    with frequent_thread_switches():
        consumer = in_thread(consume)
        producer = in_thread(produce)
        join_all([producer])
        finished.set()
        join_all([consumer])

    assert not flooding, f"the consumer got only {received} after the flood"
    assert received == sorted(set(received))
    made = max(list(q.queue) + received) + 1
    assert q.unfinished_tasks == made - len(received)
    assert lock_is_free(q)


# --- soak ---------------------------------------------------------------

# CI runs the soak with a million items (NORLA_SOAK_ITEMS); the suite's
# default is a short run of the same checks.
SOAK_ITEMS = int(os.environ.get("NORLA_SOAK_ITEMS", "16000"))


def take_drained_or_got(q):
    batch = q.drain_fast(q.maxsize)
    if not batch:
        batch = [q.get()]
        q.task_done()
    return batch


def test_soak_flooding_producers_and_two_kinds_of_consumers():
    producers = 8
    q = SpillQueue(64, debug=True)
    q.logger = DiscardCounter()
    takers = {"drain_fast": take_drained_or_got, "get": take_by_get}
    run_producers_and_consumers(q, producers, SOAK_ITEMS // producers, takers, producer_timeout=JOIN_TIMEOUT * 10)
    thrown = q.logger.count
    q.get()
    for _ in range(thrown + 1):
        q.task_done()
    joined = threading.Event()
    in_thread(lambda: (q.join(), joined.set()))
    assert joined.wait(JOIN_TIMEOUT)
    assert lock_is_free(q)
