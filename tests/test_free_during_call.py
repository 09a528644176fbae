"""Another thread frees, reshapes or rewrites the arrays while a native
kernel runs, or Python code that the call itself runs does.

numpy's argsort releases the GIL, so a thread may resize the caller's arrays
(refcheck=False frees the old buffer) in the middle of a call; a numpy ufunc
with out= rewrites an array without holding the GIL at all; numpy's
promotion runs Python code (its dispatcher), where a profiler, a tracer or a
signal handler may do anything. The call must end in a result or an
exception, never in a crash: each case runs in a subprocess of its own, so
that a crash shows as its exit status.
"""

import ast
import os
import subprocess
import sys
import textwrap

import pytest

# The detection routes over random boxes, for the scripts below: `route` is
# their first argument.
ROUTE_CALLS = textwrap.dedent(
    """
    import sys, threading, time
    import numpy as np
    from norla_sdk.detection.utils import nms as mod

    route = sys.argv[1]
    rng = np.random.default_rng(7)

    def arrays(n):
        corner = rng.uniform(0, 2000, (n, 2))
        if route in ("nms", "multiclass_nms"):
            boxes = np.hstack([corner, corner + 30])
        else:
            boxes = np.hstack([corner, np.full((n, 2), 30.0)])
        if route == "multiclass_nms":
            return boxes, rng.random((n, 80)).astype(np.float32)
        return boxes, rng.random(n)

    def call(boxes, scores, threshold):
        if route == "nms":
            return mod.nms(boxes, scores, threshold)
        if route == "multiclass_nms":
            return mod.multiclass_nms(boxes, scores, threshold, 0.5)
        if route == "non_max_suppression_fast":
            return mod.non_max_suppression_fast(boxes, threshold, "tlwh")
        return mod.non_max_suppression_slow(boxes, threshold)

    n = 8400 if route == "multiclass_nms" else 100000
    """
)

ROUTES = ["nms", "multiclass_nms", "non_max_suppression_fast", "non_max_suppression_slow"]

# A fixed mmap threshold: every large buffer goes back to the system when
# freed, so a read of one faults even without the sanitizer.
UNMAPPED_WHEN_FREED = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")

SCRIPT = ROUTE_CALLS + textwrap.dedent(
    """
    threshold = 0.45 if route in ("nms", "multiclass_nms") else 0.5
    started = time.perf_counter()
    call(*arrays(n), threshold)
    duration = time.perf_counter() - started

    outcomes = {"returned": 0, "raised": 0}
    for attempt in range(8):
        boxes, scores = arrays(n)
        target = (boxes, scores)[attempt % 2] if route in ("nms", "multiclass_nms") else boxes
        # Shrinking and growing both move the buffer under the sanitizer.
        shape = (1,) + target.shape[1:] if attempt % 4 < 2 else (4 * target.shape[0],) + target.shape[1:]
        # No delay: the thread takes the GIL at the first release (the sort).
        delay = 0.0 if attempt < 4 else duration * rng.uniform(0.0, 0.9)

        def mutate():
            time.sleep(delay)
            target.resize(shape, refcheck=False)

        thread = threading.Thread(target=mutate)
        thread.start()
        try:
            call(boxes, scores, threshold)
            outcomes["returned"] += 1
        except Exception:
            outcomes["raised"] += 1
        thread.join()
    print(outcomes)
    """
)


def test_calc_iou_while_another_thread_empties_the_boxes():
    # calc_iou holds the GIL for the whole call: a list emptied meanwhile
    # is seen before or after, never part-way.
    script = textwrap.dedent(
        """
        import threading
        from norla_sdk.detection.utils import nms as mod
        box = [0.0, 0.0, 10.0, 10.0]
        done = False
        def mutate():
            while not done:
                box.clear(); box.extend([0.0, 0.0, 10.0, 10.0])
        thread = threading.Thread(target=mutate)
        thread.start()
        for _ in range(200000):
            try:
                mod.calc_iou(box, [5.0, 5.0, 10.0, 10.0])
            except (IndexError, TypeError):
                pass
        done = True
        thread.join()
        """
    )
    finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert finished.returncode == 0, finished.stderr[-3000:]


@pytest.mark.parametrize("route", ROUTES)
def test_arrays_freed_during_a_long_call(route):
    finished = subprocess.run([sys.executable, "-c", SCRIPT, route], capture_output=True, text=True, timeout=900,
                              env=UNMAPPED_WHEN_FREED)
    assert finished.returncode == 0, finished.stderr[-3000:]


PROFILED_SCRIPT = ROUTE_CALLS + textwrap.dedent(
    """
    boxes, scores = arrays(n)

    def shrink_in_numpy(frame, event, arg):
        # The first Python code the call runs is numpy's dispatcher, when the
        # kernel asks numpy's promotion about a threshold it has not seen.
        if event == "call" and frame.f_code.co_name == "result_type":
            sys.setprofile(None)
            boxes.resize((1, 4), refcheck=False)

    sys.setprofile(shrink_in_numpy)
    try:
        call(boxes, scores, 0.4512345)
    except Exception:
        pass  # the boxes no longer fit the scores
    sys.setprofile(None)
    print(boxes.shape)
    """
)


@pytest.mark.parametrize("route", ROUTES)
def test_boxes_freed_by_a_profiler_while_numpy_is_asked_about_promotion(route):
    finished = subprocess.run([sys.executable, "-c", PROFILED_SCRIPT, route], capture_output=True, text=True,
                              timeout=300, env=UNMAPPED_WHEN_FREED)
    assert finished.returncode == 0, finished.stderr[-3000:]
    if finished.stdout.split("\n")[-2] != "(1, 4)":
        pytest.skip("this numpy's promotion runs no Python code")


MUTATE_SCRIPT = textwrap.dedent(
    """
    import sys, threading, time
    import numpy as np
    from norla_sdk.detection.utils import nms as mod

    try:
        from norla_sdk._coretest import probe_counts
    except ImportError:
        probe_counts = None

    case = sys.argv[1]
    rng = np.random.default_rng(0)
    if case == "flip signs":
        # Distinct float64 scores that share their upper 32 bits, so the
        # native sort compares every pair by the whole value. numpy flips
        # their signs without the GIL, over and over: a sort that read the
        # caller's array again would see the order change under it.
        n = 20000
        scores = 0.5 + rng.permutation(n) * 2.0 ** -45
        k = np.arange(n)
        x, y = (k % 200) * 20.0, (k // 200) * 20.0
        boxes = np.stack([x, y, x + 10, y + 10], 1)

        def call():
            mod.nms(boxes, scores, 0.5)

        def mutate():
            np.negative(scores, out=scores)
    else:
        # Ties in every class, so numpy's argsort orders each class and
        # releases the GIL; the thread may take it and hand it back (at the
        # call of pause) while the scores are viewed as uint8.
        corner = rng.uniform(0, 2000, (2000, 2))
        boxes = np.hstack([corner, corner + 30])
        scores = np.round(rng.random((2000, 40)), 1).astype(np.float32)

        def call():
            mod.multiclass_nms(boxes, scores, 0.45, 0.3)

        def pause():
            pass

        def mutate():
            scores.dtype = np.uint8
            pause()
            scores.dtype = np.float32

    stop = threading.Event()

    def mutating():
        while not stop.is_set():
            mutate()

    thread = threading.Thread(target=mutating)
    thread.start()
    deadline = time.monotonic() + float(sys.argv[2])
    while time.monotonic() < deadline:
        try:
            call()
        except Exception:
            pass  # the arrays may be anything by now
    stop.set()
    thread.join()
    print(probe_counts() if probe_counts else None)
    """
)


@pytest.mark.parametrize(
    "case, native_event",
    [("flip signs", "nms: sorted natively"), ("retype", "multiclass_nms: class sorted by numpy")],
)
def test_scores_changed_by_another_thread_during_calls(case, native_event):
    # The results of the race may be anything; a crash may not. A few
    # seconds of calls, each with the kernel at the point that counts.
    finished = subprocess.run([sys.executable, "-c", MUTATE_SCRIPT, case, "4"], capture_output=True, text=True,
                              timeout=300)
    assert finished.returncode == 0, finished.stderr[-3000:]
    counts = ast.literal_eval(finished.stdout.splitlines()[-1])
    assert counts is None or counts.get(native_event, 0) > 0
