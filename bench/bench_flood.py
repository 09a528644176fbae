"""Consumers of a flooded queue: how well are they served?

Producers call put in a tight loop (`while True: q.put(x)`, debug off), so
the queue is full all the time and every put throws the oldest element away.
Consumers take what they can, each kind in its own case:

get         get() and task_done(), blocking while the queue is empty
drain_fast  drain_fast(64), falling back to a blocking get() when empty
mixed       at random get(timeout=0.05), get_nowait(), drain_fast(32),
            drain_fast(16, dest_factory=tuple) or
            drain_fast(8, adjust_unfinished=False), task_done() per item
            where the call leaves the count to the caller, queue.Empty caught
poll        get_nowait() and task_done() in a loop with time.sleep(0)

A drop-oldest queue exists so that consumers keep up with the newest data:
the figure that matters is how many items per second the consumers receive.

The same harness runs the native SpillQueue and the plain-Python subclass
of queue.Queue doing the same steps (bench_spillq.PythonSpillQueue), one
after the other, in the same run. Absolute rates on a shared machine are
noise; the ratios are the figures.
"""

import argparse
import queue
import random
import sys
import threading
import time

from bench_spillq import PythonSpillQueue
from norla_sdk.structures.spillq import SpillQueue
from report import target_line, times

CAPACITY = 64
BATCH = 64
TARGET = 1.0


def consume_get(q, count, running, rng):
    while running[0]:
        q.get()
        q.task_done()
        count[0] += 1


def consume_drain(q, count, running, rng):
    while running[0]:
        batch = q.drain_fast(BATCH)
        if not batch:
            # Nothing there: wait for the next item like any consumer would.
            batch = [q.get()]
            q.task_done()
        count[0] += len(batch)


def take_one_with_timeout(q):
    q.get(timeout=0.05)
    q.task_done()
    return 1


def take_one_now(q):
    q.get_nowait()
    q.task_done()
    return 1


def take_and_count_later(q):
    batch = q.drain_fast(8, adjust_unfinished=False)
    for _ in batch:
        q.task_done()
    return len(batch)


MIXED_CALLS = (
    take_one_with_timeout,
    take_one_now,
    lambda q: len(q.drain_fast(32)),
    lambda q: len(q.drain_fast(16, dest_factory=tuple)),
    take_and_count_later,
)


def consume_mixed(q, count, running, rng):
    choose = rng.choice
    while running[0]:
        try:
            count[0] += choose(MIXED_CALLS)(q)
        except queue.Empty:
            pass


def consume_poll(q, count, running, rng):
    while running[0]:
        try:
            q.get_nowait()
        except queue.Empty:
            pass
        else:
            q.task_done()
            count[0] += 1
        time.sleep(0)


CONSUMERS = {"get": consume_get, "drain_fast": consume_drain, "mixed": consume_mixed, "poll": consume_poll}


def produce(q, count, running):
    put = q.put
    n = 0
    while running[0]:
        put(n)
        n += 1
    count[0] = n


def flood(cls, kind, producers, consumers, seconds, seed):
    """Items per second received by the consumers and put by the producers."""
    q = cls(CAPACITY)
    running = [True]
    made = [[0] for _ in range(producers)]
    taken = [[0] for _ in range(consumers)]
    threads = [threading.Thread(target=produce, args=(q, c, running), daemon=True) for c in made]
    threads += [
        threading.Thread(target=CONSUMERS[kind], args=(q, c, running, random.Random(seed + i)), daemon=True)
        for i, c in enumerate(taken)
    ]
    for thread in threads:
        thread.start()
    time.sleep(seconds / 10)  # let every thread reach its loop
    before = sum(c[0] for c in taken)
    start = time.perf_counter()
    time.sleep(seconds)
    received = sum(c[0] for c in taken) - before
    elapsed = time.perf_counter() - start
    running[0] = False
    for thread in threads[:producers]:
        thread.join()
    # Consumers may be waiting in get(): one item each lets them see the flag.
    for _ in range(consumers):
        q.put(None)
    for thread in threads[producers:]:
        thread.join()
    # Producers count at the end: their whole run, warm-up included.
    put_seconds = elapsed + seconds / 10
    return received / elapsed, sum(c[0] for c in made) / put_seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="measured time per case")
    parser.add_argument("--producers", type=int, default=4)
    parser.add_argument("--consumers", type=int, default=4)
    parser.add_argument("--kinds", nargs="+", choices=list(CONSUMERS), default=list(CONSUMERS),
                        help="consumer kinds to measure")
    parser.add_argument("--seed", type=int, default=17, help="seeds the mixed consumers' choices")
    args = parser.parse_args()
    print(f"Python {sys.version.split()[0]}, {args.producers} producers flooding, "
          f"{args.consumers} consumer(s), capacity {CAPACITY}, {args.seconds:g} s per case")
    verdicts = []
    for kind in args.kinds:
        results = {}
        for name, cls in (("SpillQueue", SpillQueue), ("Python SpillQueue", PythonSpillQueue)):
            results[name] = flood(cls, kind, args.producers, args.consumers, args.seconds, args.seed)
        print(f"consumers using {kind}")
        for name, (received, puts) in results.items():
            print(f"  {name:<20} consumers {received:12,.0f} items/s   producers {puts:12,.0f} puts/s")
        native, python = results["SpillQueue"], results["Python SpillQueue"]
        received = native[0] / python[0] if python[0] else float("inf")
        consumers = f"{kind}: native consumers receive {times(received)} the items of the Python subclass's"
        verdicts.append(target_line(received, TARGET, consumers))
        print("  " + verdicts[-1])
        print(f"  native puts run {times(native[1] / python[1])} as fast")
    print("summary")
    for verdict in verdicts:
        print("  " + verdict)


if __name__ == "__main__":
    main()
