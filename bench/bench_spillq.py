"""Per-element cost of SpillQueue against its peers, measured in one run.

put:        SpillQueue.put on a full queue (every call throws the oldest
            element away) and on a queue with room, each against the
            plain-Python subclass of queue.Queue doing the same steps, and
            against queue.Queue.put_nowait on a queue with room.
drain_fast: drain_fast(64) per element against a loop of get_nowait() and
            against a plain-Python subclass of queue.Queue doing the same
            steps (one lock, a generator over popleft, one counter update).

Absolute times on a shared machine are noise; the ratios are the figures.
Each figure is the best of several rounds, the contenders taking turns.
"""

import queue
import sys
import time

from norla_sdk.structures.spillq import SpillQueue
from report import target_line, versus

ROUNDS = 7
PUTS = 20_000
BATCH = 64
BATCHES = 400

# Speed-ups over the plain-Python peers: CPython 3.9 runs the Python
# subclass's steps slowest, so the native class must gain more there.
PUT_TARGET = 2 if sys.version_info < (3, 10) else 1.5
DRAIN_TARGET = 30 if sys.version_info < (3, 10) else 20


class PythonSpillQueue(queue.Queue):
    """The same steps written in Python: the reference for the native class."""

    def __init__(self, batch_size, debug=False):
        super().__init__(maxsize=batch_size)
        self.debug = debug

    def put(self, item, block=True, timeout=None):
        with self.mutex:
            if self._qsize() == self.maxsize:
                self._get()
            self._put(item)
            self.unfinished_tasks += 1
            self.not_empty.notify()

    def drain_fast(self, max_items, *, dest_factory=list, adjust_unfinished=True):
        with self.mutex:
            n = min(max_items, len(self.queue))
            dest = dest_factory(self.queue.popleft() for _ in range(n))
            if adjust_unfinished and self.unfinished_tasks:
                self.unfinished_tasks -= n
                if self.unfinished_tasks == 0:
                    self.all_tasks_done.notify_all()
        return dest


def full(cls):
    q = cls(BATCH)
    for i in range(BATCH):
        q.put(i)
    return q


def time_puts(put):
    start = time.perf_counter()
    for i in range(PUTS):
        put(i)
    return (time.perf_counter() - start) / PUTS


def filled(cls, count):
    q = cls(0) if cls is queue.Queue else cls(-1)
    q.queue.extend(range(count))
    q.unfinished_tasks = count
    return q


def time_drains(q):
    drain = q.drain_fast
    start = time.perf_counter()
    for _ in range(BATCHES):
        drain(BATCH)
    return (time.perf_counter() - start) / (BATCHES * BATCH)


def time_get_nowait(q):
    get = q.get_nowait
    start = time.perf_counter()
    for _ in range(BATCHES * BATCH):
        get()
    return (time.perf_counter() - start) / (BATCHES * BATCH)


def best(measurements):
    results = {name: float("inf") for name in measurements}
    for _ in range(ROUNDS):
        for name, measure in measurements.items():
            results[name] = min(results[name], measure())
    return results


def report(title, results, reference):
    print(title)
    for name, seconds in results.items():
        relation = "(the reference)" if name == reference else versus(seconds, results[reference], reference)
        print(f"  {name:<40} {seconds * 1e9:9.1f} ns/element   {relation}")


def main():
    print(f"Python {sys.version.split()[0]}")
    puts = best(
        {
            "SpillQueue.put (full queue)": lambda: time_puts(full(SpillQueue).put),
            "SpillQueue.put (room left)": lambda: time_puts(SpillQueue(PUTS + 1).put),
            "queue.Queue.put_nowait (room left)": lambda: time_puts(queue.Queue(PUTS + 1).put_nowait),
            "Python SpillQueue.put (full queue)": lambda: time_puts(full(PythonSpillQueue).put),
            "Python SpillQueue.put (room left)": lambda: time_puts(PythonSpillQueue(PUTS + 1).put),
        }
    )
    report("put", puts, "SpillQueue.put (full queue)")
    total = BATCHES * BATCH
    drains = best(
        {
            "SpillQueue.drain_fast(64)": lambda: time_drains(filled(SpillQueue, total)),
            "queue.Queue.get_nowait loop": lambda: time_get_nowait(filled(queue.Queue, total)),
            "Python SpillQueue.drain_fast(64)": lambda: time_drains(filled(PythonSpillQueue, total)),
        }
    )
    report("drain", drains, "SpillQueue.drain_fast(64)")
    # (what, its time, the peer's time, the peer, target speed-up over the peer)
    targets = [
        ("put on a full queue", puts["SpillQueue.put (full queue)"], puts["queue.Queue.put_nowait (room left)"],
         "queue.Queue.put_nowait", 1),
        ("put on a full queue", puts["SpillQueue.put (full queue)"], puts["Python SpillQueue.put (full queue)"],
         "the Python subclass's put", PUT_TARGET),
        ("put with room", puts["SpillQueue.put (room left)"], puts["Python SpillQueue.put (room left)"],
         "the Python subclass's put", PUT_TARGET),
        ("drain_fast(64)", drains["SpillQueue.drain_fast(64)"], drains["queue.Queue.get_nowait loop"],
         "get_nowait() per element", DRAIN_TARGET),
    ]
    for what, seconds, other_seconds, other, target in targets:
        print(target_line(other_seconds / seconds, target, f"{what}: {versus(seconds, other_seconds, other)}"))

if __name__ == "__main__":
    main()
