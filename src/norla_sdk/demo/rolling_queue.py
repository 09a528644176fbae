"""SpillQueue: a camera that outruns its detector keeps handing over its
newest frames, and the detector takes them in batches."""

import logging
import threading

from norla_sdk.structures.spillq import SpillQueue


class _CountingHandler(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def _burst(out):
    frames = SpillQueue(4, debug=True)
    handler = _CountingHandler()
    channel = logging.getLogger("norla_sdk.RQ")
    channel.addHandler(handler)
    try:
        for number in range(1, 11):
            frames.put(f"frame-{number:03d}")
    finally:
        channel.removeHandler(handler)
    out(f"camera burst     : 10 frames into SpillQueue(4); it holds {list(frames.queue)}")
    out(f"thrown away      : {len(handler.messages)} oldest frames, each logged as {handler.messages[0]!r}")
    batch = frames.drain_fast(3)
    out(f"detector batch   : drain_fast(3) -> {batch}")
    out(f"left / unfinished: {frames.qsize()} frame left, unfinished_tasks {frames.unfinished_tasks} "
        "(thrown-away frames stay counted until task_done)")


def _threads(out):
    total = 2000
    frames = SpillQueue(16)
    received = []

    def camera():
        for number in range(total):
            frames.put(number)
        frames.put(None)  # end of stream

    def detector():
        while True:
            batch = [frames.get()] + frames.drain_fast(15)
            frames.task_done()
            if batch[-1] is None:
                received.extend(batch[:-1])
                return
            received.extend(batch)

    threads = [threading.Thread(target=camera), threading.Thread(target=detector)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    in_order = all(a < b for a, b in zip(received, received[1:]))
    out(f"two threads      : {total} frames put, {len(received)} detected in order={in_order}, "
        f"{total - len(received)} thrown away; newest detected frame {received[-1] if received else None}")


def show(root, out):
    _burst(out)
    _threads(out)
