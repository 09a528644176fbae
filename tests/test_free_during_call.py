"""Another thread frees, reshapes or rewrites the arrays while a native
kernel runs, or Python code that the call itself runs does.

numpy's argsort releases the GIL, so a thread may resize the caller's arrays
(refcheck=False frees the old buffer) in the middle of a call; a numpy ufunc
with out= rewrites an array without holding the GIL at all; numpy's
promotion runs Python code (its dispatcher), where a profiler, a tracer or a
signal handler may do anything. The call must end in a result or an
exception, never in a crash: each case runs in a subprocess of its own, so
that a crash shows as its exit status. Each case also shows that the change
came while a call ran, and fails when it never did.
"""

import ast
import functools
import json
import os
import subprocess
import sys
import textwrap

import pytest

# The detection routes over random boxes, for the scripts below: their first
# argument names the routes to try, comma-separated. One child tries them all
# in turn: under emulation each child that loads OpenCV costs seconds.
ROUTE_CALLS = textwrap.dedent(
    """
    import sys, threading
    import numpy as np
    from norla_sdk.detection.utils import nms as mod

    routes = sys.argv[1].split(",")
    rng = np.random.default_rng(7)

    def arrays(route):
        n = 8400 if route == "multiclass_nms" else 100000
        corner = rng.uniform(0, 2000, (n, 2))
        if route in ("nms", "multiclass_nms"):
            boxes = np.hstack([corner, corner + 30])
        else:
            boxes = np.hstack([corner, np.full((n, 2), 30.0)])
        if route == "multiclass_nms":
            return boxes, rng.random((n, 80)).astype(np.float32)
        return boxes, rng.random(n)

    def call(route, boxes, scores, threshold):
        if route == "nms":
            return mod.nms(boxes, scores, threshold)
        if route == "multiclass_nms":
            return mod.multiclass_nms(boxes, scores, threshold, 0.5)
        if route == "non_max_suppression_fast":
            return mod.non_max_suppression_fast(boxes, threshold, "tlwh")
        return mod.non_max_suppression_slow(boxes, threshold)
    """
)

ROUTES = ["nms", "multiclass_nms", "non_max_suppression_fast", "non_max_suppression_slow"]

# The call made from C, so that whether it is in progress can be told
# exactly: map takes the arguments from one-element iterators and calls the
# kernel at once, and list.extend stores its result at once, with no Python
# code in between where another thread or a signal handler could run.
OBSERVED_CALL = textwrap.dedent(
    """
    class ObservedCall:
        def __init__(self, kernel, *args):
            self.kernel = kernel
            self.first = iter(args[:1])
            self.rest = [iter([arg]) for arg in args[1:]]
            self.results = []

        def run(self):
            self.results.extend(map(self.kernel, self.first, *self.rest))
            return self.results[0]

        def inside(self):
            # The arguments taken and no result yet: the kernel runs. (With
            # valid input a call ends in an exception only when something
            # was changed, which then happened while it ran.)
            return self.first.__length_hint__() == 0 and not self.results
    """
)

# A fixed mmap threshold: every large buffer goes back to the system when
# freed, so a read of one faults even without the sanitizer.
UNMAPPED_WHEN_FREED = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")

# Each way of freeing an array (shrinking and growing both move the buffer
# under the sanitizer) is tried until it landed inside a call, at most this
# many times: a miss is a failure of the test, not a pass.
ATTEMPTS = 30

FREEING = ROUTE_CALLS + OBSERVED_CALL + textwrap.dedent(
    """
    import json, signal
    KERNELS = {"nms": mod.nms, "multiclass_nms": mod.multiclass_nms,
               "non_max_suppression_fast": mod.non_max_suppression_fast,
               "non_max_suppression_slow": mod.non_max_suppression_slow}
    freed_by = sys.argv[2]
    # Ties in the scores, so that the kernels sort them with numpy, whose
    # argsort lets the GIL go.
    tied = freed_by == "thread"

    def observed_call(route, boxes, scores):
        if route == "nms":
            args = (boxes, scores, 0.45)
        elif route == "multiclass_nms":
            args = (boxes, scores, 0.45, 0.5)
        elif route == "non_max_suppression_fast":
            args = (boxes, 0.5, "tlwh")
        else:
            args = (boxes, 0.5)
        return ObservedCall(KERNELS[route], *args)

    def attempt(route, target_name, grows):
        boxes, scores = arrays(route)
        if tied:
            scores = np.round(scores, 1)
        target = boxes if target_name == "boxes" else scores
        shape = ((4 * target.shape[0],) if grows else (1,)) + target.shape[1:]
        call = observed_call(route, boxes, scores)
        landed = []

        def free():
            # Inside the call before and after: the buffer went while it ran.
            before = call.inside()
            target.resize(shape, refcheck=False)
            landed.append(before and call.inside())

        if freed_by == "thread":
            go = threading.Event()
            thread = threading.Thread(target=lambda: (go.wait(), free()))
            thread.start()
            go.set()  # the thread takes the GIL when the call lets it go
        else:
            def handler(signum, frame):
                if call.inside() and not landed:
                    free()
            # The kernels look for signals as they go; a signal every
            # millisecond of CPU time is handled by one of those looks.
            signal.signal(signal.SIGPROF, handler)
            signal.setitimer(signal.ITIMER_PROF, 0.001, 0.001)
        try:
            call.run()
            outcome = "returned"
        except Exception:
            outcome = "raised"
        if freed_by == "thread":
            thread.join()
        else:
            signal.setitimer(signal.ITIMER_PROF, 0)
        return bool(landed and landed[0]), outcome

    for route in routes:
        targets = ["boxes", "scores"] if route in ("nms", "multiclass_nms") else ["boxes"]
        report = {}
        for target_name in targets:
            for grows in (False, True):
                tries = []
                while len(tries) < ATTEMPTS and not any(hit for hit, _ in tries):
                    tries.append(attempt(route, target_name, grows))
                report[f"{target_name} {'grown' if grows else 'shrunk'}"] = tries
        print(route, json.dumps(report), flush=True)
    """
).replace("ATTEMPTS", str(ATTEMPTS))

# The routes whose kernels let the GIL go during a call (numpy's argsort of
# tied scores), where another thread can free the arrays; the other kernels
# hold it throughout.
ROUTES_FREED_BY = {"thread": ["nms", "multiclass_nms"], "signal": ROUTES}


def route_reports(script, routes, *args, timeout):
    """{route: the rest of its line} from a child that runs `script` over
    `routes` (then `args`) and prints a line for each, once the child has
    exited cleanly."""
    finished = subprocess.run([sys.executable, "-c", script, ",".join(routes), *args], capture_output=True,
                              text=True, timeout=timeout, env=UNMAPPED_WHEN_FREED)
    assert finished.returncode == 0, f"{finished.stdout[-1000:]}\n{finished.stderr[-3000:]}"
    reports = dict(line.split(" ", 1) for line in finished.stdout.splitlines() if line.split(" ", 1)[0] in routes)
    assert sorted(reports) == sorted(routes), finished.stdout[-2000:]
    return reports


@functools.lru_cache(maxsize=None)
def freeing_reports(freed_by):
    """Each route's report from one subprocess that frees the arrays during
    its calls: each way of freeing, with its attempts' (landed, outcome)."""
    return route_reports(FREEING, ROUTES_FREED_BY[freed_by], freed_by, timeout=1800)


def freed_during_calls(route, freed_by):
    """The route's report, once it shows every way of freeing landing inside
    a call."""
    report = json.loads(freeing_reports(freed_by)[route])
    missed = [way for way, tries in report.items() if not any(landed for landed, _ in tries)]
    assert not missed, f"never freed while a call ran, in {ATTEMPTS} attempts: {missed}"
    return report


def test_calc_iou_sees_a_list_emptied_by_another_thread_as_an_error():
    # With exact ints and floats calc_iou runs no Python code and holds the
    # GIL throughout: no other thread can run during it. Numbers of another
    # type take the literal path, whose arithmetic runs their Python code:
    # there the other thread empties the list (freeing the numbers it held)
    # part-way, and the call must end in the IndexError of its next read.
    script = textwrap.dedent(
        """
        import threading
        from norla_sdk.detection.utils import nms as mod

        in_call, emptied = threading.Event(), threading.Event()

        class Handing(float):
            def __add__(self, other):
                in_call.set()  # the call is in its first addition
                assert emptied.wait(60)
                return Handing(float(self) + other)

        box = [Handing(0.0), Handing(0.0), Handing(10.0), Handing(10.0)]
        seen = []

        def empty():
            if in_call.wait(60):  # a call that never hands over fails below
                box.clear()
                seen.append(len(box))
            emptied.set()

        thread = threading.Thread(target=empty)
        thread.start()
        try:
            mod.calc_iou(box, [5.0, 5.0, 10.0, 10.0])
            print("returned", seen)
        except IndexError:
            print("IndexError", seen)
        thread.join()
        """
    )
    finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert finished.returncode == 0, finished.stderr[-3000:]
    assert finished.stdout.split() == ["IndexError", "[0]"]


@pytest.mark.parametrize("route", ROUTES_FREED_BY["thread"])
def test_arrays_freed_by_another_thread_while_numpy_sorts(route):
    assert freed_during_calls(route, "thread")


@pytest.mark.parametrize("route", ROUTES)
def test_arrays_freed_by_a_signal_handler_during_the_kernel(route):
    assert freed_during_calls(route, "signal")


PROFILED_SCRIPT = ROUTE_CALLS + textwrap.dedent(
    """
    for route in routes:
        boxes, scores = arrays(route)

        def shrink_in_numpy(frame, event, arg):
            # The first Python code the call runs is numpy's dispatcher, when
            # the kernel asks numpy's promotion about a threshold it has not
            # seen.
            if event == "call" and frame.f_code.co_name == "result_type":
                sys.setprofile(None)
                boxes.resize((1, 4), refcheck=False)

        sys.setprofile(shrink_in_numpy)
        try:
            call(route, boxes, scores, 0.4512345)
        except Exception:
            pass  # the boxes no longer fit the scores
        sys.setprofile(None)
        print(route, boxes.shape, flush=True)
    """
)


@functools.lru_cache(maxsize=None)
def profiled_shapes():
    """Each route's boxes' shape after a call whose profiler resized them."""
    return route_reports(PROFILED_SCRIPT, ROUTES, timeout=600)


@pytest.mark.parametrize("route", ROUTES)
def test_boxes_freed_by_a_profiler_while_numpy_is_asked_about_promotion(route):
    if profiled_shapes()[route] != "(1, 4)":
        pytest.skip("this numpy's promotion runs no Python code")


# Calls until one shows that the scores changed while it ran, at most this
# many: a run in which none does fails.
MAX_CALLS = 3000

MUTATE_SCRIPT = OBSERVED_CALL + textwrap.dedent(
    """
    import sys, threading
    import numpy as np
    from norla_sdk.detection.utils import nms as mod

    try:
        from norla_sdk._coretest import probe_counts
    except ImportError:
        probe_counts = None

    case = sys.argv[1]
    rng = np.random.default_rng(0)
    current = [None]  # the call in progress, for the other thread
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
        # The boxes are apart, so every one is kept, best score first: the
        # order of the positive scores or of the negative ones, unless the
        # signs were flipped while the call copied them.
        positive_order = [int(row) for row in np.argsort(-scores)]
        untouched_orders = (positive_order, positive_order[::-1])

        def call():
            kept = mod.nms(boxes, scores, 0.5)
            return [int(row) for row in kept] not in untouched_orders

        def mutate():
            np.negative(scores, out=scores)
    else:
        # Ties in every class, so numpy's argsort orders each class and
        # releases the GIL; the thread may take it and hand it back (at the
        # call of pause) while the scores are viewed as uint8.
        corner = rng.uniform(0, 2000, (2000, 2))
        boxes = np.hstack([corner, corner + 30])
        scores = np.round(rng.random((2000, 40)), 1).astype(np.float32)
        landed_in = []

        def call():
            observed = current[0] = ObservedCall(mod.multiclass_nms, boxes, scores, 0.45, 0.3)
            observed.run()
            # A call that returned stored its result the moment it ended.
            return observed in landed_in

        def pause():
            pass

        def mutate():
            observed = current[0]
            before = observed is not None and observed.inside()
            scores.dtype = np.uint8
            if before and observed.inside():
                landed_in.append(observed)
            pause()
            scores.dtype = np.float32

    stop = threading.Event()

    def mutating():
        while not stop.is_set():
            mutate()

    thread = threading.Thread(target=mutating)
    thread.start()
    changed_during = 0
    for calls in range(1, MAX_CALLS + 1):
        try:
            changed_during += call()
        except Exception:
            pass  # the arrays may be anything by now
        if changed_during >= 3:
            break
    stop.set()
    thread.join()
    print(calls, changed_during)
    print(probe_counts() if probe_counts else None)
    """
).replace("MAX_CALLS", str(MAX_CALLS))


@pytest.mark.parametrize(
    "case, native_event",
    [("flip signs", "nms: sorted natively"), ("retype", "multiclass_nms: class sorted by numpy")],
)
def test_scores_changed_by_another_thread_during_calls(case, native_event):
    # The results of the race may be anything; a crash may not. Calls until
    # a few of them show that the scores changed while they ran.
    finished = subprocess.run([sys.executable, "-c", MUTATE_SCRIPT, case], capture_output=True, text=True,
                              timeout=300)
    assert finished.returncode == 0, finished.stderr[-3000:]
    *_, tally, counts = finished.stdout.splitlines()
    calls, changed_during = map(int, tally.split())
    assert changed_during > 0, f"no call of {calls} ran while the scores changed"
    counts = ast.literal_eval(counts)
    assert counts is None or counts.get(native_event, 0) > 0
