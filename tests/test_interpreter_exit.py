"""Daemon threads that are inside native code when the program ends: the
interpreter stops them with a forced unwind, which must pass through every
kind of native body without aborting the process or touching objects."""

import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import collections, threading, time
from norla_sdk.constants import variables
from norla_sdk.detection import archsense
from norla_sdk.detection.utils import nms
from norla_sdk.structures.spillq import SpillQueue
import numpy as np

def hammer(step):
    def loop():
        while True:
            step()
    threading.Thread(target=loop, daemon=True).start()
"""

BOXES = "np.array([[0, 0, 10, 10], [1, 1, 11, 11], [20, 20, 30, 30]], dtype=np.float32)"

# One program per kind of native body, each calling back into Python so that
# the thread is often asking for the GIL inside native code at exit.
PROGRAMS = {
    "constructor": "hammer(lambda: SpillQueue(4))",
    "function": (
        f"boxes = {BOXES}\n"
        "scores = np.array([0.9, 0.8, 0.7], dtype=np.float32)\n"
        "hammer(lambda: nms.nms(boxes, scores, 0.5))\n"
        "hammer(lambda: variables.get_node_id())\n"
        "hammer(lambda: archsense.detect_model_architecture('yolov5s.pt'))"
    ),
    "method": (
        "q = SpillQueue(8, True)\n"
        "def fill_and_drain():\n"
        "    for i in range(16):\n"
        "        q.put(i)\n"
        "    q.drain_fast(8, dest_factory=lambda source: [x for x in source])\n"
        "hammer(fill_and_drain)"
    ),
    # Producers flooding a queue give the GIL up inside put.
    "flooded put": (
        "q = SpillQueue(4)\n"
        "hammer(lambda: q.put(0))\n"
        "hammer(lambda: q.put(1))\n"
        "hammer(lambda: q.drain_fast(2))"
    ),
    "generator step": (
        "class Store(collections.deque):\n"
        "    def popleft(self):\n"
        "        return super().popleft()\n"
        "q = SpillQueue(64)\n"
        "q.queue = Store()\n"
        "def drain():\n"
        "    for i in range(64):\n"
        "        q.queue.append(i)\n"
        "    source_consumer = lambda source: list(source)\n"
        "    q.drain_fast(64, dest_factory=source_consumer, adjust_unfinished=False)\n"
        "hammer(drain)"
    ),
}

RUNS = 4
# A run that hangs instead of exiting is killed after this long. Under the
# emulated 32-bit target one run in about a hundred has hung at shutdown
# with daemon threads asking for the GIL, without a lead to this package's
# code; such a run is tried once more, and a second hang fails the test.
HANG_SECONDS = 60


def run_to_exit(source, folder):
    for attempt in range(2):
        try:
            return subprocess.run(
                [sys.executable, "-c", source], capture_output=True, text=True, timeout=HANG_SECONDS, cwd=folder
            )
        except subprocess.TimeoutExpired:
            if attempt:
                raise


@pytest.mark.parametrize("kind", sorted(PROGRAMS))
def test_program_exits_normally_with_daemon_threads_in_native_code(kind, tmp_path):
    source = PRELUDE + textwrap.dedent(PROGRAMS[kind]) + "\ntime.sleep(0.05)\n"
    for run in range(RUNS):
        done = run_to_exit(source, tmp_path)
        assert done.returncode == 0, f"run {run}: exit {done.returncode}\n{done.stderr[-2000:]}"
        assert "Fatal Python error" not in done.stderr
