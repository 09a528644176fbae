"""Detection module against its peers, measured in the same run: the plain
numpy formulation (tests/nms_reference.py) and OpenCV's cv2.dnn.NMSBoxes.
Prints time ratios (module / peer); below 1 means the module is faster."""

import os
import sys
import timeit

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import nms_reference as ref  # noqa: E402
from norla_sdk.detection.utils import nms  # noqa: E402


def clustered_boxes(rng, n, dtype):
    centres = rng.uniform(50, 950, size=(max(1, n // 8), 2))
    corner = centres[rng.integers(0, len(centres), n)] + rng.normal(0, 6, size=(n, 2))
    size = rng.uniform(20, 80, size=(n, 2))
    return np.concatenate([corner, corner + size], axis=1).astype(dtype)


def best_time(call, repeat=5):
    number = 1
    while timeit.timeit(call, number=number) < 0.05:
        number *= 2
    return min(timeit.repeat(call, number=number, repeat=repeat)) / number


def main():
    rng = np.random.default_rng(7)
    n = 200
    corners = clustered_boxes(rng, n, np.float32)
    tlwh = np.concatenate([corners[:, :2], corners[:, 2:] - corners[:, :2]], axis=1)
    scores = rng.random(n).astype(np.float32)
    class_scores = rng.random((n, 4)).astype(np.float32)
    cv_boxes = [box.astype(float) for box in tlwh]
    cv_scores = [float(s) for s in scores]

    cases = [
        ("nms", lambda: nms.nms(corners, scores, 0.45), lambda: ref.ref_nms(corners, scores, 0.45), "numpy"),
        ("nms", lambda: nms.nms(corners, scores, 0.45),
         lambda: cv2.dnn.NMSBoxes(cv_boxes, cv_scores, 0.0, 0.45), "NMSBoxes"),
        ("multiclass_nms", lambda: nms.multiclass_nms(corners, class_scores, 0.45, 0.3),
         lambda: ref.ref_multiclass_nms(corners, class_scores, 0.45, 0.3), "numpy"),
        ("non_max_suppression_fast", lambda: nms.non_max_suppression_fast(tlwh, 0.6),
         lambda: ref.ref_non_max_suppression_fast(tlwh, 0.6), "numpy"),
        ("non_max_suppression_slow", lambda: nms.non_max_suppression_slow(tlwh[:60], 0.6),
         lambda: ref.ref_non_max_suppression_slow(tlwh[:60], 0.6), "numpy"),
        ("non_max_suppression_cv", lambda: nms.non_max_suppression_cv(tlwh, scores, 0.3, 0.45),
         lambda: cv2.dnn.NMSBoxes(cv_boxes, cv_scores, 0.3, 0.45), "NMSBoxes"),
        ("calc_iou", lambda: nms.calc_iou([0, 0, 10, 10], [5, 5, 10, 10]),
         lambda: ref.ref_calc_iou([0, 0, 10, 10], [5, 5, 10, 10]), "Python"),
    ]
    print(f"{n} clustered float32 boxes (non_max_suppression_slow: 60); time ratio module / peer")
    for name, module_call, peer_call, peer in cases:
        ratio = best_time(module_call) / best_time(peer_call)
        print(f"  {name:<26} vs {peer:<9} {ratio:6.2f}")


if __name__ == "__main__":
    main()
