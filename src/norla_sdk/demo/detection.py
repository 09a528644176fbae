"""Detection post-processing: box overlap and non-maximum suppression on the
kind of output a street-scene detector produces."""

import numpy as np

from norla_sdk.detection.utils import nms

CLASS_NAMES = ["person", "car", "bicycle"]

# Candidate boxes (x1, y1, x2, y2, inclusive pixels) with one score per class:
# two people detected three times over, a car twice, a bicycle under a person.
BOXES = np.array(
    [
        [112, 80, 171, 260],
        [115, 84, 174, 262],
        [109, 78, 168, 255],
        [300, 90, 352, 250],
        [302, 95, 356, 248],
        [420, 160, 640, 300],
        [425, 158, 636, 305],
        [118, 190, 190, 265],
    ],
    dtype=np.float32,
)
SCORES = np.array(
    [
        [0.91, 0.02, 0.05],
        [0.87, 0.03, 0.04],
        [0.62, 0.01, 0.10],
        [0.88, 0.01, 0.02],
        [0.79, 0.02, 0.03],
        [0.03, 0.95, 0.01],
        [0.02, 0.81, 0.01],
        [0.31, 0.02, 0.72],
    ],
    dtype=np.float32,
)


def tlwh(box):
    x1, y1, x2, y2 = (float(v) for v in box[:4])
    return [x1, y1, x2 - x1, y2 - y1]


def show(root, out):
    del root  # nothing to write
    first, second = tlwh(BOXES[0]), tlwh(BOXES[1])
    out(f"candidates     : {len(BOXES)} boxes x {len(CLASS_NAMES)} classes ({', '.join(CLASS_NAMES)})")
    out(f"calc_iou       : boxes 0 and 1 overlap {nms.calc_iou(first, second):.3f} (TLWH, no +1)")

    people = [int(i) for i in nms.nms(BOXES[:5], SCORES[:5, 0], 0.5)]
    out(f"nms            : person candidates 0-4 -> kept {people}, best first (IoU > 0.5 removed)")

    detections = nms.multiclass_nms(BOXES, SCORES, nms_thr=0.5, score_thr=0.3)
    out(f"multiclass_nms : {len(detections)} detections from {len(BOXES)} candidates")
    for x1, y1, x2, y2, score, cls in detections:
        out(f"  {CLASS_NAMES[int(cls)]:<8} {score:.2f}  ({x1:.0f}, {y1:.0f}) - ({x2:.0f}, {y2:.0f})")

    tracks = [tlwh(box) for box in BOXES]
    fast = [int(i) for i in nms.non_max_suppression_fast(tracks, 0.6)]
    slow = [int(i) for i in nms.non_max_suppression_slow(tracks, 0.6)]
    out(f"bottom-edge NMS: fast keeps {fast}, slow keeps {slow} (nearest to the camera first)")

    kept = nms.non_max_suppression_cv(tracks, SCORES.max(axis=1), score_threshold=0.3, iou_threshold=0.5)
    out(f"OpenCV NMSBoxes: keeps {[int(i) for i in kept]}")
