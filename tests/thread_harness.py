"""Threads for the queue tests: started and joined with a bound, waits that
announce themselves, and one producer/consumer run with its bookkeeping."""

import contextlib
import sys
import threading

from spillq_helpers import lock_is_free

# A bound on every join, far beyond any healthy run: a thread still alive
# after it is a hang, reported as a failure instead of stalling the suite.
JOIN_TIMEOUT = 60


def in_thread(target, *args):
    """Starts target(*args) in a daemon thread; returns the thread."""
    thread = threading.Thread(target=target, args=args, daemon=True)
    thread.start()
    return thread


def join_all(threads, timeout=JOIN_TIMEOUT):
    for thread in threads:
        thread.join(timeout)
    alive = [thread.name for thread in threads if thread.is_alive()]
    assert not alive, f"still running after {timeout} s: {alive}"


class AnnouncedCondition(threading.Condition):
    """A condition that sets `waiting` whenever a thread starts to wait on
    it. The waiter holds the lock until wait() releases it, so whoever takes
    the lock after `waiting` is set acts on a thread that is surely waiting."""

    def __init__(self, lock):
        super().__init__(lock)
        self.waiting = threading.Event()

    def wait(self, timeout=None):
        self.waiting.set()
        return super().wait(timeout)


def announce_waits(q, name):
    """Replaces the queue's condition `name` by an AnnouncedCondition over
    the same mutex; returns the event that tells a thread waits on it."""
    condition = AnnouncedCondition(q.mutex)
    setattr(q, name, condition)
    return condition.waiting


@contextlib.contextmanager
def frequent_thread_switches():
    """Threads take turns every few microseconds instead of every 5 ms, so
    that consumers run between the puts of a native producer loop."""
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        yield
    finally:
        sys.setswitchinterval(saved)


class DiscardCounter:
    """The queue's logger: counts the discards (it is called with the
    queue's lock held) and runs `on_discard` for each."""

    def __init__(self, on_discard=None):
        self.count = 0
        self.on_discard = on_discard

    def warning(self, message):
        assert message == "Throwing away element"
        self.count += 1
        if self.on_discard:
            self.on_discard()


def run_producers_and_consumers(q, producers, items_each, takers, before_put=None, after_take=None,
                                producer_timeout=JOIN_TIMEOUT):
    """Producers put (p, i) for i in range(items_each), all released at once
    with the consumers; each consumer calls its `takers[kind](q)` for a
    batch until it meets the stop marker, which it puts back for the next.
    `q.logger` must count the discards (a DiscardCounter). Checks that
    every item was taken once or thrown away, that each consumer saw each
    producer's items in order, and that the queue's count and lock agree;
    returns what each kind of consumer took."""
    stop = object()
    start = threading.Barrier(producers + len(takers))
    taken = {kind: [] for kind in takers}

    def produce(p):
        put = q.put
        start.wait()
        for i in range(items_each):
            if before_put:
                before_put()
            put((p, i))

    def consume(kind):
        take, kept = takers[kind], taken[kind]
        start.wait()
        while True:
            for item in take(q):
                if item is stop:
                    q.put(stop)  # pass it on to the next consumer
                    return
                kept.append(item)
                if after_take:
                    after_take()

    consumers = [in_thread(consume, kind) for kind in takers]
    makers = [in_thread(produce, p) for p in range(producers)]
    join_all(makers, producer_timeout)
    q.put(stop)
    join_all(consumers)

    thrown = q.logger.count
    consumed = [item for items in taken.values() for item in items]
    assert len(set(consumed)) == len(consumed)
    assert len(consumed) + thrown == producers * items_each
    for items in taken.values():
        for p in range(producers):
            order = [i for producer, i in items if producer == p]
            assert order == sorted(order)
    # What is left: the stop marker, counted like every thrown-away element.
    assert list(q.queue) == [stop]
    assert q.unfinished_tasks == thrown + 1
    assert lock_is_free(q)
    return taken
