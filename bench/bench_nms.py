"""Detection module, measured on the same inputs in one run: its native path,
its literal path (the same function with the module's `np` bound to a thin
forwarding proxy, so every step goes through numpy's Python objects) and
OpenCV's cv2.dnn.NMSBoxes / NMSBoxesBatched (and torchvision's nms /
batched_nms when installed). calc_iou is measured against
the same arithmetic in plain Python.

Native and literal results must be identical (indices, order, element types,
arrays and dtypes); the script stops with an error when they are not.
OpenCV uses its own IoU (no +1 pixel convention), so its results are timed
but not compared.
"""

import os
import sys
import timeit

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import nms_reference as ref  # noqa: E402
from differential import vector_widths  # noqa: E402
from norla_sdk.detection.utils import nms  # noqa: E402
from report import target_line, times, versus  # noqa: E402

try:  # timed too when installed
    import torch
    import torchvision
except ImportError:
    torch = torchvision = None


literal = ref.on_literal_path


def per_call(call, budget=0.2, repeat=25):
    """Best time of one call, over `repeat` batches that take ~budget/repeat
    each (short batches: on a shared CPU some of them run undisturbed)."""
    number = 1
    while True:
        elapsed = timeit.timeit(call, number=number)
        if elapsed >= budget / repeat or number >= 1 << 20:
            break
        number *= 2
    return min(timeit.repeat(call, number=number, repeat=repeat)) / number


def fmt_time(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:8.2f} ms"
    return f"{seconds * 1e6:8.2f} us"


def relation(native, other, name):
    return versus(native, other, name, digits=1, width=7)


def comparable(value):
    if isinstance(value, list):
        return ("list", [comparable(v) for v in value])
    if isinstance(value, (np.ndarray, np.generic)):
        return (type(value), value.dtype, value.shape, value.tobytes())
    return (type(value), value)


def check_identical(label, got, expected):
    if comparable(got) != comparable(expected):
        raise SystemExit(f"MISMATCH in {label}: the native and the literal results differ")


def clustered_boxes(rng, n, dtype, per_object=10, image=1000.0):
    """Corner boxes, about `per_object` around each object."""
    objects = max(1, n // per_object)
    centres = rng.uniform(60, image - 60, size=(objects, 2))
    sizes = rng.uniform(20, 80, size=(objects, 2))
    pick = rng.integers(0, objects, n)
    centre = centres[pick] + rng.normal(0, 3, size=(n, 2))
    size = sizes[pick] * rng.uniform(0.85, 1.15, size=(n, 2))
    return np.concatenate([centre - size / 2, centre + size / 2], axis=1).astype(dtype)


def detector_output(rng, anchors=8400, classes=80, objects=20, image=640.0):
    """Boxes and per-class scores shaped like a one-stage detector's output:
    anchors near an object score high for its class, the rest low noise."""
    centre = rng.uniform(0, image, size=(anchors, 2))
    size = rng.uniform(10, 120, size=(anchors, 2))
    boxes = np.concatenate([centre - size / 2, centre + size / 2], axis=1).astype(np.float32)
    scores = rng.beta(1, 60, size=(anchors, classes))
    where = rng.uniform(0, image, size=(objects, 2))
    for k in range(objects):
        near = np.hypot(*(centre - where[k]).T) < 40
        scores[near, rng.integers(0, classes)] = rng.uniform(0.3, 0.95, size=int(near.sum()))
    return boxes, scores.astype(np.float32)


def as_tlwh(corners):
    return np.concatenate([corners[:, :2], corners[:, 2:] - corners[:, :2]], axis=1)


def target(label, ratio, goal, at_most=False):
    """One target line: `ratio` against `goal` (a lower bound unless at_most)."""
    print("    " + target_line(ratio, goal, f"{label}: {times(ratio)}", at_most))


def report(label, native, others, goals=()):
    """Times against peers; `goals` pairs a peer's name with the ratio to reach."""
    print(f"{label}")
    print(f"    native path          {fmt_time(native)}")
    for name, seconds in others:
        if seconds is None:
            print(f"    {name:<20} (not available)")
            continue
        print(f"    {name:<20} {fmt_time(seconds)}   native is {relation(native, seconds, name)}")
    times = dict(others)
    for name, goal in goals:
        if times.get(name) is not None:
            target(f"vs {name}", times[name] / native, goal)


def bench_nms(rng):
    for dtype in (np.float32, np.float64):
        for n in (100, 1000, 5000):
            boxes = clustered_boxes(rng, n, dtype)
            scores = rng.random(n).astype(dtype)
            check_identical(f"nms {n}", nms.nms(boxes, scores, 0.45), literal(nms.nms)(boxes, scores, 0.45))
            tlwh = as_tlwh(boxes).astype(np.float64)
            tlwh_list = [list(map(float, b)) for b in tlwh]
            score_list = [float(s) for s in scores]
            cv_array = per_call(lambda: cv2.dnn.NMSBoxes(tlwh, scores.astype(np.float32), 0.0, 0.45))
            cv_list = per_call(lambda: cv2.dnn.NMSBoxes(tlwh_list, score_list, 0.0, 0.45))
            peers = [("literal path", per_call(lambda: literal(nms.nms)(boxes, scores, 0.45), budget=0.5)),
                     ("cv2.dnn.NMSBoxes", min(cv_array, cv_list))]
            if torchvision:
                tboxes, tscores = torch.from_numpy(boxes), torch.from_numpy(scores)
                peers.append(("torchvision nms", per_call(lambda: torchvision.ops.nms(tboxes, tscores, 0.45))))
            report(f"nms, {n} clustered {np.dtype(dtype).name} boxes, threshold 0.45",
                   per_call(lambda: nms.nms(boxes, scores, 0.45)), peers,
                   [("literal path", 30), ("cv2.dnn.NMSBoxes", 5 if n <= 100 else 15)])


def bench_multiclass(rng):
    boxes, scores = detector_output(rng)
    tlwh = as_tlwh(boxes).astype(np.float64)
    batched = getattr(cv2.dnn, "NMSBoxesBatched", None)
    for score_thr in (0.1, 0.3):
        got = nms.multiclass_nms(boxes, scores, 0.45, score_thr)
        check_identical(f"multiclass_nms {score_thr}", got, literal(nms.multiclass_nms)(boxes, scores, 0.45, score_thr))

        def opencv():
            rows, cls = np.nonzero(scores > score_thr)
            return batched(tlwh[rows], scores[rows, cls], cls.astype(np.int32), score_thr, 0.45)

        peers = [("literal path", per_call(lambda: literal(nms.multiclass_nms)(boxes, scores, 0.45, score_thr), 1.0)),
                 ("NMSBoxesBatched", per_call(opencv) if batched else None)]
        if torchvision:
            tboxes, tscores = torch.from_numpy(boxes), torch.from_numpy(scores)

            def batched_nms():
                rows, cls = torch.nonzero(tscores > score_thr, as_tuple=True)
                return torchvision.ops.batched_nms(tboxes[rows], tscores[rows, cls], cls, 0.45)

            peers.append(("torchvision batched", per_call(batched_nms)))
        report(f"multiclass_nms, 8400 x 80 detector output, score threshold {score_thr} "
               f"({0 if got is None else len(got)} detections)",
               per_call(lambda: nms.multiclass_nms(boxes, scores, 0.45, score_thr)), peers)


def quiet_detector_output(rng, anchors=8400, classes=80, objects=12, image=640.0):
    """A quieter detector head: only anchors on objects pass a 0.1 threshold.
    Each anchor sits on one of the objects with probability 1/10, with a box
    near the object's and a score of 0.3-0.95 for its class plus one random
    other class at the larger of half that and a uniform draw from 0-0.4;
    background anchors have random 8-64 px boxes and every score below 0.02."""
    centres = rng.uniform(40, image - 40, size=(objects, 2))
    sizes = rng.uniform(20, 120, size=(objects, 2))
    kinds = rng.integers(0, classes, objects)
    on_object = rng.random(anchors) < 0.1
    which = rng.integers(0, objects, anchors)
    centre = np.where(on_object[:, None], centres[which] + rng.normal(0, 4, (anchors, 2)),
                      rng.uniform(0, image, (anchors, 2)))
    size = np.where(on_object[:, None], sizes[which] * rng.uniform(0.85, 1.15, (anchors, 2)),
                    rng.uniform(8, 64, (anchors, 2)))
    boxes = np.concatenate([centre - size / 2, centre + size / 2], axis=1).astype(np.float32)
    scores = rng.uniform(0, 0.02, (anchors, classes))
    rows = np.nonzero(on_object)[0]
    main = rng.uniform(0.3, 0.95, len(rows))
    scores[rows, kinds[which[rows]]] = main
    other = (kinds[which[rows]] + rng.integers(1, classes, len(rows))) % classes
    scores[rows, other] = np.maximum(main / 2, rng.uniform(0, 0.4, len(rows)))
    return boxes, scores.astype(np.float32)


def as_detector_head(scores):
    """The same scores as a YOLO-style head gives them: rows 4: of a
    (4 + classes, anchors) array, transposed."""
    head = np.zeros((scores.shape[1] + 4, scores.shape[0]), scores.dtype)
    head[4:] = scores.T
    return head.T[:, 4:]


def bench_multiclass_targets(rng):
    batched = getattr(cv2.dnn, "NMSBoxesBatched", None)
    score_thr, nms_thr = 0.1, 0.45
    workloads = [("detector output", detector_output(rng)), ("quieter detector output", quiet_detector_output(rng))]
    for name, (boxes, scores) in workloads:
        head = as_detector_head(scores)
        got = nms.multiclass_nms(boxes, scores, nms_thr, score_thr)
        check_identical(f"multiclass_nms {name}", got, literal(nms.multiclass_nms)(boxes, scores, nms_thr, score_thr))
        check_identical(f"multiclass_nms {name}, head layout", nms.multiclass_nms(boxes, head, nms_thr, score_thr), got)
        native = per_call(lambda: nms.multiclass_nms(boxes, scores, nms_thr, score_thr))
        transposed = per_call(lambda: nms.multiclass_nms(boxes, head, nms_thr, score_thr))
        scan = per_call(lambda: scores > score_thr)
        slow = per_call(lambda: literal(nms.multiclass_nms)(boxes, scores, nms_thr, score_thr), 1.0)
        candidates = int((scores > score_thr).sum())
        print(f"multiclass_nms targets, 8400 x 80 {name}, score threshold {score_thr} ({candidates} candidates, "
              f"{0 if got is None else len(got)} detections)")
        print(f"    native {fmt_time(native)}, head layout {fmt_time(transposed)}, literal {fmt_time(slow)}, "
              f"one scan {fmt_time(scan)}")
        target("vs the literal path", slow / native, 30)
        if batched:
            def from_arrays():
                rows, cls = np.nonzero(scores > score_thr)
                picked = boxes[rows]
                tlwh = np.concatenate([picked[:, :2], picked[:, 2:] - picked[:, :2]], axis=1)
                return batched(tlwh.tolist(), scores[rows, cls].tolist(), cls.tolist(), score_thr, nms_thr)

            rows, cls = np.nonzero(scores > score_thr)
            prepared = (as_tlwh(boxes[rows]).tolist(), scores[rows, cls].tolist(), cls.tolist())
            on_lists = per_call(lambda: batched(*prepared, score_thr, nms_thr))
            target("vs NMSBoxesBatched from the same arrays", per_call(from_arrays) / native, 5)
            target("vs NMSBoxesBatched on prepared lists", on_lists / native, 1.5)
        if name.startswith("quieter"):
            target("time over numpy's one scan (scores > score_thr)", native / scan, 1.5, at_most=True)
        target("head layout time over C order", transposed / native, 1.25, at_most=True)
    for anchors in (2100, 33600):
        boxes, scores = quiet_detector_output(rng, anchors=anchors)
        got = nms.multiclass_nms(boxes, scores, nms_thr, score_thr)
        check_identical(f"multiclass_nms {anchors}", got,
                        literal(nms.multiclass_nms)(boxes, scores, nms_thr, score_thr))
        native = per_call(lambda: nms.multiclass_nms(boxes, scores, nms_thr, score_thr))
        scan = per_call(lambda: scores > score_thr)
        print(f"multiclass_nms targets, {anchors} x 80 quieter detector output: native {fmt_time(native)}, "
              f"one scan {fmt_time(scan)}")
        target(f"time over numpy's one scan at {anchors} anchors", native / scan, 2, at_most=True)


def bench_scan_widths(rng):
    """multiclass_nms on the quieter workload at each vector width of the
    score scan that this processor has, forced through the test probe module
    (./dev builds it; a wheel does not have it)."""
    try:
        from norla_sdk._coretest import limit_vector_width
    except ImportError:
        print("score scan per vector width: skipped (no norla_sdk._coretest: ./dev's build has it)")
        return
    boxes, scores = quiet_detector_output(rng)
    score_thr, nms_thr = 0.1, 0.45
    expected = literal(nms.multiclass_nms)(boxes, scores, nms_thr, score_thr)
    print("multiclass_nms, 8400 x 80 quieter detector output, at each vector width of the score scan")
    previous = limit_vector_width(0)
    try:
        for width in vector_widths():
            limit_vector_width(width)
            got = nms.multiclass_nms(boxes, scores, nms_thr, score_thr)
            check_identical(f"multiclass_nms at {width}-byte vectors", got, expected)
            native = per_call(lambda: nms.multiclass_nms(boxes, scores, nms_thr, score_thr))
            scan = per_call(lambda: scores > score_thr)
            print(f"    {width:2d}-byte vectors: native {fmt_time(native)}, numpy's one scan {fmt_time(scan)}: "
                  f"{native / scan:.2f}x its time")
    finally:
        limit_vector_width(previous)


def bench_bottom_edge(rng):
    for dtype in (np.float32, np.float64):
        boxes = as_tlwh(clustered_boxes(rng, 1000, dtype))
        for function in (nms.non_max_suppression_fast, nms.non_max_suppression_slow):
            name = function.__name__
            check_identical(name, function(boxes, 0.6), literal(function)(boxes, 0.6))
            report(
                f"{name}, 1000 clustered {np.dtype(dtype).name} boxes (x, y, w, h), threshold 0.6",
                per_call(lambda: function(boxes, 0.6)),
                [("literal path", per_call(lambda: literal(function)(boxes, 0.6), budget=1.0))],
                [("literal path", 20)] if dtype == np.float32 else [],
            )


def bench_calc_iou():
    a, b = [0, 0, 10, 10], [5.5, 5, 10, 10]
    got, expected = nms.calc_iou(a, b), ref.ref_calc_iou(a, b)
    if type(got) is not type(expected) or got != expected:
        raise SystemExit("MISMATCH in calc_iou: native and plain Python differ")
    report(
        "calc_iou on Python numbers",
        per_call(lambda: nms.calc_iou(a, b)),
        [("plain Python", per_call(lambda: ref.ref_calc_iou(a, b)))],
    )


def main():
    print(f"numpy {np.__version__}, OpenCV {cv2.__version__}; per-call times, best of 5")
    rng = np.random.default_rng(7)
    bench_nms(rng)
    bench_multiclass(rng)
    bench_multiclass_targets(rng)
    bench_scan_widths(rng)
    bench_bottom_edge(rng)
    bench_calc_iou()
    print("all native results identical to the literal path")


if __name__ == "__main__":
    main()
