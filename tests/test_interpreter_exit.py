"""Daemon threads that are inside native code when the program ends: the
interpreter stops them with a forced unwind, which must pass through every
kind of native body without aborting the process or touching objects."""

import concurrent.futures
import linecache
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap

import pytest

PRELUDE = """
import threading, time

def hammer(step):
    def loop():
        while True:
            step()
    threading.Thread(target=loop, daemon=True).start()
"""

QUEUE = "from norla_sdk.structures.spillq import SpillQueue\n"

BOXES = "np.array([[0, 0, 10, 10], [1, 1, 11, 11], [20, 20, 30, 30]], dtype=np.float32)"

# One program per kind of native body, each calling back into Python so that
# the thread is often asking for the GIL inside native code at exit. Each
# imports only what it calls: under emulation a child that imports the
# detection module spends seconds loading OpenCV.
PROGRAMS = {
    "constructor": QUEUE + "hammer(lambda: SpillQueue(4))",
    "function": (
        "import numpy as np\n"
        "from norla_sdk.constants import variables\n"
        "from norla_sdk.detection import archsense\n"
        "from norla_sdk.detection.utils import nms\n"
        f"boxes = {BOXES}\n"
        "scores = np.array([0.9, 0.8, 0.7], dtype=np.float32)\n"
        "hammer(lambda: nms.nms(boxes, scores, 0.5))\n"
        "hammer(lambda: variables.get_node_id())\n"
        "hammer(lambda: archsense.detect_model_architecture('yolov5s.pt'))"
    ),
    "method": (
        QUEUE + "q = SpillQueue(8, True)\n"
        "def fill_and_drain():\n"
        "    for i in range(16):\n"
        "        q.put(i)\n"
        "    q.drain_fast(8, dest_factory=lambda source: [x for x in source])\n"
        "hammer(fill_and_drain)"
    ),
    # Producers flooding a queue give the GIL up inside put.
    "flooded put": (
        QUEUE + "q = SpillQueue(4)\n"
        "hammer(lambda: q.put(0))\n"
        "hammer(lambda: q.put(1))\n"
        "hammer(lambda: q.drain_fast(2))"
    ),
    "generator step": (
        QUEUE + "import collections\n"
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
# A run that has not ended by then has hung at exit.
HANG_SECONDS = 60

# CPython 3.9 can hang at exit by itself (its issue gh-96387, fixed from 3.10
# on): a daemon thread that asked for the GIL, then left when finalisation
# began, leaves its request standing, and the next Python code the main thread
# runs gives the GIL up and waits forever for a thread that is gone. Under the
# 32-bit emulation one run in ten of these programs hung so, every time with
# no thread left but the main one, stopped at the first line of a function
# that finalisation called (most often the logging module's callback for the
# package's handler, which dies late; letting the handler go before the end
# made it rarer, not rare enough). On 3.9 a run that hangs shows its Python
# stacks; that hang alone, the interpreter's, is run again, once. Any other
# hang fails with its stacks.
ON_OWN_EXIT_HANG = sys.version_info < (3, 10)
SHOW_STACKS = "import faulthandler, signal\nfaulthandler.register(signal.SIGUSR1, all_threads=True)\n"


def interpreters_own_exit_hang(stacks):
    """True when the stacks faulthandler printed are of gh-96387's hang: one
    thread left, stopped before the first instruction of a Python function,
    where the evaluation loop gives the GIL up on request."""
    threads = [line for line in stacks.splitlines() if line.startswith(("Current thread", "Thread 0x"))]
    frames = re.findall(r'File "(.+)", line (\d+) in (\S+)', stacks)
    if len(threads) != 1 or not frames:
        return False
    path, line, name = frames[0]
    return linecache.getline(path, int(line)).lstrip().startswith(f"def {name}(")


# CPython 3.10 can crash at exit by itself: gh-96387's fix has a daemon thread
# that asked the GIL's holder to drop it withdraw that request when it times
# out and leaves, through the interpreter it read when it began to wait. When
# the whole of finalisation falls between two of its timeouts, the
# interpreter is gone by then. A plain-Python program of daemon threads
# contending for the GIL, without the package, crashed so in 5 of 600 runs
# on 3.10.13 (none on 3.11 to 3.13). On 3.10 a run that dies of SIGSEGV
# leaves a core dump, and gdb reads the crashing thread's stack from it: that
# crash alone, the interpreter's, is run again, once. Any other crash fails,
# as does this one where no core or no gdb can tell it.
ON_OWN_EXIT_CRASH = sys.version_info[:2] == (3, 10)
OWN_EXIT_CRASH_FRAMES = ["COMPUTE_EVAL_BREAKER", "RESET_GIL_DROP_REQUEST", "take_gil"]


def crashing_thread_frames(folder):
    """The function names of the crashing thread's innermost frames, as gdb
    reads them from the core dump in `folder` ([] when there is none)."""
    cores = sorted(f for f in os.listdir(folder) if f == "core" or f.startswith("core."))
    if not cores or shutil.which("gdb") is None:
        return []
    backtrace = subprocess.run(
        ["gdb", "-q", "-batch", "-ex", "bt 8", sys.executable, os.path.join(folder, cores[0])],
        capture_output=True, text=True, timeout=120,
    ).stdout
    frames = re.findall(r"^#(\d+)\s+(?:0x[0-9a-f]+ in )?(\S+) \(", backtrace, re.MULTILINE)
    # gdb shows the innermost frame once on loading the core, then the whole
    # backtrace: the last frame #0 starts it.
    starts = [i for i, (number, _) in enumerate(frames) if number == "0"]
    return [name for _, name in frames[starts[-1]:]] if starts else []


def interpreters_own_exit_crash(frames):
    """True when a crashing thread's frames are those of the 3.10 crash above:
    take_gil withdrawing its drop request through the deleted interpreter."""
    return frames[:3] == OWN_EXIT_CRASH_FRAMES


# The child by way of a shell that lets it leave a core dump (no preexec_fn:
# the flooded programs are started from several threads at once).
WITH_CORE_DUMP = ["/bin/sh", "-c", 'ulimit -c unlimited 2>/dev/null; exec "$0" "$@"'] if ON_OWN_EXIT_CRASH else []


def run_once(source, folder):
    """(the finished run, None), or (None, the Python stacks it showed) when
    it hung; each run in a folder of its own, where a core dump may land."""
    folder = tempfile.mkdtemp(dir=folder)
    child = subprocess.Popen(
        [*WITH_CORE_DUMP, sys.executable, "-c", (SHOW_STACKS if ON_OWN_EXIT_HANG else "") + source],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=folder,
    )
    try:
        out, err = child.communicate(timeout=HANG_SECONDS)
        done = subprocess.CompletedProcess(child.args, child.returncode, out, err)
        done.folder = folder
        return done, None
    except subprocess.TimeoutExpired:
        if ON_OWN_EXIT_HANG:
            child.send_signal(signal.SIGUSR1)
            try:
                child.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        child.kill()
        out, err = child.communicate()
        return None, err


def run_to_exit(source, folder):
    done, stacks = run_once(source, folder)
    if done is None and ON_OWN_EXIT_HANG and interpreters_own_exit_hang(stacks):
        print(f"CPython 3.9's own hang at exit (gh-96387), run again:\n{stacks[-2000:]}")
        done, stacks = run_once(source, folder)
    elif done is not None and ON_OWN_EXIT_CRASH and done.returncode == -signal.SIGSEGV:
        frames = crashing_thread_frames(done.folder)
        if interpreters_own_exit_crash(frames):
            print(f"CPython 3.10's own crash at exit, run again: {frames}")
            shutil.rmtree(done.folder, ignore_errors=True)
            done, stacks = run_once(source, folder)
        else:
            done.stderr += f"\nthe crashing thread's innermost frames: {frames or 'unknown (no core dump or no gdb)'}"
    assert done is not None, f"hung at exit for {HANG_SECONDS} s; the Python stacks then:\n{stacks[-3000:]}"
    return done


@pytest.mark.parametrize("kind", sorted(PROGRAMS))
def test_program_exits_normally_with_daemon_threads_in_native_code(kind, tmp_path):
    source = PRELUDE + textwrap.dedent(PROGRAMS[kind]) + "\ntime.sleep(0.05)\n"
    for run in range(RUNS):
        done = run_to_exit(source, tmp_path)
        assert done.returncode == 0, f"run {run}: exit {done.returncode}\n{done.stderr[-2000:]}"
        assert "Fatal Python error" not in done.stderr


# Daemon threads parked in a native call (norla_sdk._coretest.park_until_exit,
# holding a level of call depth and a reference) with the GIL let go, until a
# chosen point of the interpreter's end; then they ask for the GIL, and the
# interpreter ends them there (3.9 to 3.13: a forced unwind through the
# native frames; 3.14 on: the threads hang). "exit" is after Py_FinalizeEx
# has returned, when no thread state is current and PyGILState_Check()
# answers yes to every thread: a destructor that trusted it touched the
# interpreter without the GIL and crashed. "finalizing" is while a finaliser
# holds the finalizing main thread (with the GIL) until the threads are ended.
PARKED = """
import threading, time
from norla_sdk import _coretest

class HoldFinalization:
    def __del__(self, wait=_coretest.wait_for_unwind):
        wait()

if {when!r} == "finalizing":
    holder = HoldFinalization()
for _ in range({threads}):
    threading.Thread(target=_coretest.park_until_exit, args=({when!r}, object()), daemon=True).start()
deadline = time.monotonic() + 30
while _coretest.parked_threads() < {threads}:
    assert time.monotonic() < deadline, "the threads were not parked"
    time.sleep(0.001)
"""

PARKED_THREADS = 3


@pytest.mark.parametrize("when", ["finalizing", "exit"])
def test_threads_ended_inside_native_calls_at_exit_touch_nothing(when, tmp_path):
    pytest.importorskip("norla_sdk._coretest")
    done = run_to_exit(PARKED.format(when=when, threads=PARKED_THREADS), tmp_path)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stderr[-2000:]}"
    assert "Fatal Python error" not in done.stderr
    if sys.version_info < (3, 14):
        where = "while finalizing" if when == "finalizing" else "at exit"
        ended = f"coretest: {PARKED_THREADS} of {PARKED_THREADS} parked threads unwound {where}"
        assert ended in done.stderr.splitlines(), done.stderr[-2000:]


# The programs that found that crash: producers flooding put (which lets the
# GIL go at every eighth discard) beside a getter and a drainer, or three
# producers alone, ended after a short sleep. On two busy cores one run in
# fifty to five hundred crashed; the probe above reaches that crash every
# time. The suite runs sixteen of each, in parallel; NORLA_EXIT_RUNS asks for
# more (.ci/hardening).
FLOODS = {
    "producers, getter and drainer": (
        """
import threading, time
from norla_sdk.structures.spillq import SpillQueue
q = SpillQueue(2)
def producer():
    n = 0
    while True:
        q.put(n); n += 1
def getter():
    while True:
        q.get(); q.task_done()
def drainer():
    while True:
        q.drain_fast(3)
for f in [producer] * 3 + [getter, drainer]:
    threading.Thread(target=f, daemon=True).start()
time.sleep(SLEEP)
""",
        [0.01, 0.03, 0.05, 0.07, 0.09],
    ),
    "three producers": (
        """
import threading, time
from norla_sdk.structures.spillq import SpillQueue
q = SpillQueue(2)
def producer():
    n = 0
    while True:
        q.put(n); n += 1
for f in [producer] * 3:
    threading.Thread(target=f, daemon=True).start()
time.sleep(SLEEP)
""",
        [0.02],
    ),
}

EXIT_RUNS = int(os.environ.get("NORLA_EXIT_RUNS", "16"))


@pytest.mark.parametrize("flood", sorted(FLOODS))
def test_flooded_queue_program_exits_normally(flood, tmp_path):
    source, sleeps = FLOODS[flood]

    def run(index):
        return index, run_to_exit(f"SLEEP = {sleeps[index % len(sleeps)]}\n" + source, tmp_path)

    with concurrent.futures.ThreadPoolExecutor(max_workers=2 * (os.cpu_count() or 1)) as pool:
        for index, done in pool.map(run, range(EXIT_RUNS)):
            assert done.returncode == 0, f"run {index}: exit {done.returncode}\n{done.stderr[-2000:]}"
            assert "Fatal Python error" not in done.stderr
