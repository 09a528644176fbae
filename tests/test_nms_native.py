"""The native kernels of the detection module against its literal path.

With the module's `np` bound to numpy, supported inputs run natively; with
`np` bound to a forwarding proxy every call takes the literal path (the
numpy operations one by one). Both must give the same result, element
types, warnings and exceptions, and both must match the plain numpy
reference of nms_reference.py (the harness of differential.py). The test
build's route counters show that the native kernels are the ones that ran.
"""

import math
import os
import warnings

import numpy as np
import pytest

from differential import (REFERENCES, as_tlwh, assert_agree, comparable, literal, random_boxes, tied_scores,
                          vector_widths)
from nms_reference import ref_multiclass_nms, ref_nms, ref_non_max_suppression_slow
from norla_sdk.detection.utils import nms as mod

try:  # the test-probe build counts the native routes that ran, and caps the vector width
    from norla_sdk._coretest import limit_vector_width, probe_counts
except ImportError:
    limit_vector_width = probe_counts = None


# ----------------------------------------------------------------------------
# Inputs


def observed_ious(boxes):
    """IoU values the boxes actually have, computed in the boxes' own
    arithmetic (so a threshold can sit exactly on one), as numpy scalars."""
    if len(boxes) < 2 or boxes.dtype.kind not in "iuf":
        return [np.float64(0.5)]
    x1, y1, x2, y2 = (boxes[:, k] for k in range(4))
    with np.errstate(all="ignore"):
        areas = (x2 - x1 + 1) * (y2 - y1 + 1)
        w = np.maximum(0.0, np.minimum(x2[:-1], x2[1:]) - np.maximum(x1[:-1], x1[1:]) + 1)
        h = np.maximum(0.0, np.minimum(y2[:-1], y2[1:]) - np.maximum(y1[:-1], y1[1:]) + 1)
        inter = w * h
        ovr = inter / (areas[:-1] + areas[1:] - inter)
    found = [v for v in ovr if np.isfinite(v) and 0 < v < 1]
    return found[:3] or [np.float64(0.5)]


def threshold_kinds(value):
    """One observed value as each accepted scalar kind, also just above and
    below it in float64 (numpy 1.x compares float32 overlaps with a float64
    threshold in float32, numpy 2 in float64)."""
    v = float(value)
    return [v, np.float32(v), np.float64(v), float(np.nextafter(v, 2.0)), np.float64(np.nextafter(v, -1.0)),
            int(round(v)), np.int64(round(v))]


BOX_TYPES = [np.float32, np.float64, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32,
             np.float16]
SCORE_TYPES = [np.float32, np.float64, np.int32, np.uint8, np.float16, np.bool_]


# ----------------------------------------------------------------------------
# nms


# Thresholds tried on every random case besides those on observed values.
FIXED_THRESHOLDS = [0.0, 0.3, 0.6, 1.0]
DEGENERATE = pytest.mark.parametrize("degenerate", [False, True], ids=["", "degenerate"])


def seed(parts, degenerate):
    """A case's seed: the degenerate variant of a case draws from a seed of
    its own, the plain variant from the case's seed alone."""
    return parts + [1] if degenerate else parts


@DEGENERATE
@pytest.mark.parametrize("dtype", BOX_TYPES, ids=lambda d: np.dtype(d).name)
def test_nms_random_clusters(dtype, degenerate):
    rng = np.random.default_rng(seed([10, np.dtype(dtype).num], degenerate))
    for case in range(12):
        n = int(rng.integers(0, 24))
        boxes = random_boxes(rng, n, dtype, degenerate=degenerate)
        # Degenerate boxes come with scores in their own dtype.
        scores = tied_scores(rng, n, dtype if degenerate else SCORE_TYPES[case % len(SCORE_TYPES)])
        for value in observed_ious(boxes)[:2]:
            for threshold in threshold_kinds(value):
                assert_agree("nms", boxes, scores, threshold)
        for threshold in FIXED_THRESHOLDS:
            assert_agree("nms", boxes, scores, threshold)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32, np.int64], ids=lambda d: np.dtype(d).name)
def test_nms_random_clusters_past_the_grid_size(dtype):
    # Few candidates are compared with every kept box, more go through a grid
    # of cells: both must decide alike.
    rng = np.random.default_rng([20, np.dtype(dtype).num])
    for n in (191, 192, 400):
        boxes = random_boxes(rng, n, dtype, spread=10)
        scores = tied_scores(rng, n, np.float32)
        for threshold in threshold_kinds(observed_ious(boxes)[0])[:3] + [0.0]:
            assert_agree("nms", boxes, scores, threshold)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("n", [60, 400])
def test_nms_thresholds_a_float_step_from_observed_ious(dtype, n):
    # The kernel settles most comparisons without the division: thresholds on
    # an IoU and one float32 or float64 step either side of it must come out
    # as the division does.
    rng = np.random.default_rng([24, n, np.dtype(dtype).num])
    boxes = random_boxes(rng, n, np.float64, spread=3, size=(4, 12))
    if np.dtype(dtype).kind == "f":
        boxes = boxes + rng.uniform(0, 1, boxes.shape)  # off the half-pixel grid: IoUs of all bits
    boxes = boxes.astype(dtype)
    scores = rng.random(n).astype(np.float32)
    # IoUs with the best-scoring box, which every other box meets first.
    x1, y1, x2, y2 = (boxes[:, k] for k in range(4))
    areas = (x2 - x1 + 1) * (y2 - y1 + 1)
    best = int(np.argmax(scores))
    w = np.maximum(0.0, np.minimum(x2[best], x2) - np.maximum(x1[best], x1) + 1)
    h = np.maximum(0.0, np.minimum(y2[best], y2) - np.maximum(y1[best], y1) + 1)
    ovr = w * h / (areas[best] + areas - w * h)
    for value in [v for v in ovr if 0 < v < 1][:6]:
        v32, v64 = np.float32(value), np.float64(value)
        for threshold in [float(value), v32, v64, np.nextafter(v32, np.float32(2)), np.nextafter(v32, np.float32(0)),
                          float(np.nextafter(v32, np.float32(2))), float(np.nextafter(v32, np.float32(0))),
                          float(np.nextafter(v64, 2.0)), np.nextafter(v64, 0.0)]:
            assert_agree("nms", boxes, scores, threshold)


@pytest.mark.parametrize(
    "rows, dtype",
    [
        ([[0, 0, 10, 10], [5, 5, 3, 3], [5, 5, 4, 3], [20, 20, 30, 30]], np.float64),  # zero, negative area
        ([[0, 0, 10, 10], [5, 5, 4, 4], [5, 5, 4, 4], [0, 0, 10, 10]], np.float32),  # zero union: 0/0
        ([[0, 0, 10, 10], [1, 1, np.nan, 9], [2, 2, 8, 8]], np.float32),
        ([[0, 0, 10, 10], [1, 1, np.inf, 9], [2, 2, 8, 8]], np.float64),
        ([[0, 0, 10, 10], [-3e38, 0, 3e38, 9], [2, 2, 8, 8]], np.float32),  # overflow
        ([[0, 0, 1e-30, 1e-30], [0, 0, 1e-30, 2e-30], [2, 2, 8, 8]], np.float32),
        ([[0, 0, 30000, 30000], [100, 100, 30000, 30000], [-30000, -30000, 0, 0]], np.int16),  # wraps
        ([[0, 0, 60000, 60000], [1, 1, 60000, 60000], [5, 5, 6, 6]], np.int32),  # area wraps
        ([[0, 0, 250, 250], [10, 10, 5, 5], [5, 5, 6, 6]], np.uint8),  # differences wrap
        ([[0, 0, 2**40, 2**40], [1, 1, 2**40, 2**40], [5, 5, 6, 6]], np.int64),
        ([[0, 0, 10, 10], [10, 0, 20, 10], [11, 0, 21, 10], [0, 11, 10, 21]], np.float64),  # one pixel apart
        ([[-5e8, -5e8, 5e8, 5e8], [0, 0, 10, 10], [1, 1, 11, 11], [4e8, 4e8, 4e8 + 10, 4e8 + 10]], np.float64),
        ([[-5e8, 0, -5e8 + 10, 10], [5e8, 0, 5e8 + 10, 10], [5e8 + 1, 0, 5e8 + 11, 10]], np.float32),
    ],
)
@pytest.mark.parametrize("threshold", [0.0, 0.05, 0.5, 1.0, -0.5, 1e300, float("nan"), np.float32(0.3)])
def test_nms_degenerate_boxes_and_thresholds(rows, dtype, threshold):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        boxes = np.array(rows, dtype=np.float64).astype(dtype)
    scores = np.array([0.9, 0.8, 0.8, 0.7][: len(boxes)], dtype=np.float32)
    assert_agree("nms", boxes, scores, threshold)


@pytest.mark.parametrize("n", [5, 6, 7, 8])
@pytest.mark.parametrize(
    "last",
    [
        [1, 1, np.nan, 9],
        [1, 1, 9, np.inf],
        [-np.inf, 1, 5, 9],
        [0, 0, -12, 9],  # area -110: its union with the first box is 0, so 0/0
    ],
    ids=["nan", "inf", "-inf", "zero union"],
)
@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_nms_box_taken_last_in_a_partial_group(n, last, dtype):
    # Float boxes are checked a vector at a time (four float32, two float64)
    # for whether the pruned forms may run; a box that rules them out, taken
    # last, sits in the last group, which some of these n leave partial.
    rows = [[0, 0, 10, 9]] + [[k, 1, k + 10, 10] for k in range(1, n - 1)] + [last]
    boxes = np.array(rows, dtype=dtype)
    scores = np.linspace(0.9, 0.1, n).astype(np.float32)
    for threshold in (0.3, 0.6):
        assert_agree("nms", boxes, scores, threshold)


def layouts(boxes):
    wide = np.zeros((len(boxes), 7), dtype=boxes.dtype)
    wide[:, 2:6] = boxes
    readonly = boxes.copy()
    readonly.flags.writeable = False
    reversed_rows = boxes[::-1].copy()[::-1]
    return {
        "column slice": wide[:, 2:6],
        "extra columns": wide[:, 2:],
        "fortran": np.asfortranarray(boxes),
        "negative strides": reversed_rows,
        "reversed columns": boxes[:, ::-1].copy()[:, ::-1],
        "read-only": readonly,
        "broadcast rows": np.broadcast_to(boxes[:1], boxes.shape),
    }


@pytest.mark.parametrize("layout", list(layouts(np.zeros((1, 4)))))
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32])
def test_nms_any_layout(layout, dtype):
    rng = np.random.default_rng(11)
    boxes = random_boxes(rng, 250, dtype)
    scores_wide = np.stack([tied_scores(rng, 250, np.float32)] * 3, axis=1)
    view = layouts(boxes)[layout]
    assert_agree("nms", view, scores_wide[:, 1], 0.45)
    assert_agree("nms", view, scores_wide[::-1, 2][::-1], np.float64(0.3))


@pytest.mark.parametrize(
    "boxes, scores, threshold",
    [
        (np.zeros((0, 4), np.float32), np.zeros(0, np.float32), 0.5),
        (np.zeros((0, 3), np.float32), np.zeros(0, np.float32), 0.5),
        (np.zeros((2, 3), np.float32), np.zeros(2, np.float32), 0.5),
        (np.zeros((2, 4), np.float32), np.zeros(3, np.float32), 0.5),
        (np.zeros((3, 4), np.float32), np.zeros(2, np.float32), 0.5),
        (np.zeros((2, 4), np.float32), np.zeros((2, 1), np.float32), 0.5),
        (np.zeros((2, 4), np.float32), np.zeros(2, np.float32), "0.5"),
        (np.zeros((2, 4), np.float32), np.zeros(2, np.float32), True),
        (np.zeros((2, 4), np.float32), np.zeros(2, np.float32), 10**30),
        (np.zeros((2, 4), np.float32), np.zeros(2, np.float32), np.array(0.5)),
        (np.zeros((2, 4), np.float32), np.zeros(2, np.float32), np.float16(0.5)),
        (np.zeros((2, 4), np.float32), np.zeros(2, np.float32), np.longdouble(0.5)),
        (np.zeros((2, 4), np.complex64), np.zeros(2, np.float32), 0.5),
        (np.zeros((2, 4), np.bool_), np.zeros(2, np.float32), 0.5),
        (np.zeros((2, 4), ">f4"), np.zeros(2, np.float32), 0.5),
        (np.zeros((2, 4), np.float32), np.zeros(2, ">f8"), 0.5),
        (np.zeros((2, 4), np.float32), np.array(["b", "a"]), 0.5),
        (np.zeros((2, 4), np.float32).view(np.matrix), np.zeros(2, np.float32), 0.5),
    ],
)
def test_nms_unusual_arguments(boxes, scores, threshold):
    assert_agree("nms", boxes, scores, threshold)


@pytest.mark.parametrize("n", [1000, 8400])
def test_nms_many_boxes(n):
    rng = np.random.default_rng(n)
    boxes = random_boxes(rng, n, np.float32, spread=4.0 * math.sqrt(n / 100), size=(10, 60))
    scores = rng.random(n).astype(np.float32)
    got = mod.nms(boxes, scores, 0.45)
    assert comparable(got) == comparable(ref_nms(boxes, scores, 0.45))


def score_vector(rng, n, dtype, kind):
    """Scores of one kind: no two equal (in several shapes), or one tie, a
    -0.0 beside a 0.0, a NaN."""
    if kind == "close":  # neighbouring values; float64 ones agree in their upper 32 bits
        scores = rng.permutation(0.5 + np.arange(n) * np.finfo(dtype).eps).astype(dtype)
    else:
        scores = (rng.normal(0, 1e3, n) if kind == "signed" else rng.random(n)).astype(dtype)
    if kind == "infinities" and n > 1:
        scores[:2] = [np.inf, -np.inf]
    if kind == "-0.0 alone":
        scores[n // 2] = -0.0
    if kind == "-0.0 and 0.0" and n > 1:
        scores[[n // 3, n - 1]] = [-0.0, 0.0]
    if kind == "one tie" and n > 1:
        scores[n - 1] = scores[n // 3]
    if kind == "nan":
        scores[n // 2] = np.nan
    return scores


@pytest.mark.parametrize("kind", ["random", "signed", "close", "infinities", "-0.0 alone", "-0.0 and 0.0", "one tie",
                                  "nan"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
def test_nms_score_orders(kind, dtype):
    # Scores without ties are sorted without numpy, in any of its sorts'
    # sizes; with ties, numpy's own tie order is kept.
    rng = np.random.default_rng([23, len(kind), np.dtype(dtype).num])
    for n in (1, 2, 5, 255, 256, 1000):
        boxes = random_boxes(rng, n, np.float32, spread=20)
        scores = score_vector(rng, n, dtype, kind)
        wide = np.stack([scores] * 3, axis=1)
        for view in (scores, wide[:, 1], wide[::-1, 2][::-1]):
            assert_agree("nms", boxes, view, 0.3)


def test_nms_leaves_the_floating_point_status_and_errstate_alone():
    boxes = random_boxes(np.random.default_rng(3), 50, np.float32)
    scores = np.linspace(0, 1, 50, dtype=np.float32)
    with np.errstate(all="raise"):
        assert comparable(mod.nms(boxes, scores, 0.45)) == comparable(ref_nms(boxes, scores, 0.45))
        bad = boxes.copy()
        bad[3] = [5, 5, 4, 4]
        bad[4] = [5, 5, 4, 4]  # 0/0 when one is kept and the other compared
        for call in (mod.nms, ref_nms):
            with pytest.raises(FloatingPointError):
                call(bad, scores, 0.45)


# ----------------------------------------------------------------------------
# multiclass_nms


def class_scores(rng, n, classes, dtype):
    """Per-class scores in eighths, from 0 to 7/8."""
    return tied_scores(rng, (n, classes), dtype, levels=8, divisor=8)


@pytest.fixture(params=vector_widths(), ids=lambda width: f"{width}-byte vectors")
def vector_width(request):
    """Each vector width the machine has, forced through the test-probe
    build (the module alone always takes the widest)."""
    if limit_vector_width is None:
        if request.param != max(vector_widths()):
            route_counts()  # skips, or fails under CI, saying why
    else:
        previous = limit_vector_width(request.param)
        request.addfinalizer(lambda: limit_vector_width(previous))
    return request.param


@DEGENERATE
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int16, np.int32, np.int64, np.uint8, np.float16],
                         ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("score_type", [np.float32, np.float64])
def test_multiclass_random_clusters(dtype, score_type, degenerate):
    rng = np.random.default_rng(seed([12, np.dtype(dtype).num, np.dtype(score_type).num], degenerate))
    for case in range(20):
        n = int(rng.integers(0, 30))
        boxes = random_boxes(rng, n, dtype, degenerate=degenerate)
        if case % 2:
            boxes = np.concatenate([boxes, boxes[:, :1]], axis=1)  # an extra column is carried
        scores = class_scores(rng, n, int(rng.integers(0, 4)), score_type)
        nms_thr = threshold_kinds(observed_ious(boxes)[0])[case % 7]
        score_thr = [0.3, np.float32(0.5), np.float64(0.125), 0, 0.2, np.float64(np.nextafter(0.375, 0))][case % 6]
        assert_agree("multiclass_nms", boxes, scores, nms_thr, score_thr)
        for nms_thr, score_thr in ((0.3, 0.3), (0.6, 0.0), (0.45, 0.5)):
            assert_agree("multiclass_nms", boxes, scores, nms_thr, score_thr)


@pytest.mark.parametrize(
    "boxes, scores, nms_thr, score_thr",
    [
        (np.array([[0, 0, 10, 10], [5, 5, 4, 4], [5, 5, 4, 4.0]]), np.full((3, 2), 0.5), 0.5, 0.1),  # 0/0
        (np.array([[0, 0, 10, 10], [1, 1, np.nan, 4]]), np.full((2, 2), 0.5), 0.5, 0.1),
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9.0]]), np.array([[0.5, np.nan], [0.7, 0.2]]), 0.5, 0.1),
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9.0]]), np.array([[0.5, 0.1], [0.7, 0.2]]), 0.5, 0.1),  # equal: out
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9.0]]), np.array([[5, 1], [7, 2]]), 0.5, 1),  # integer scores
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9.0]]), np.array([0.5, 0.7]), 0.5, 0.1),  # one-dimensional
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9.0]]), np.full((3, 2), 0.5), 0.5, 0.1),  # rows differ
        (np.array([[0, 0, 10], [1, 1, 9.0]]), np.full((2, 2), 0.5), 0.5, 0.1),  # three columns
        (np.zeros((0, 4)), np.zeros((0, 3)), 0.5, 0.1),
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9.0]]), np.full((2, 2), 0.5), 0.5, 1e300),
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9]], np.float32), np.full((2, 2), 0.5, np.float32), 0.5, 1e300),
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9]], np.float32), np.full((2, 2), 0.5, np.float32), 0.5, "0.1"),
        (np.array([[0, 0, 10, 10], [1, 1, 9, 9]], np.int64), np.full((2, 2), 0.5), -1, 0.1),
    ],
)
def test_multiclass_unusual_arguments(boxes, scores, nms_thr, score_thr):
    assert_agree("multiclass_nms", boxes, scores, nms_thr, score_thr)


@pytest.mark.usefixtures("vector_width")
@pytest.mark.parametrize("layout", list(layouts(np.zeros((1, 4)))))
def test_multiclass_any_layout(layout):
    rng = np.random.default_rng(13)
    boxes = layouts(random_boxes(rng, 80, np.float32))[layout]
    scores = np.asfortranarray(class_scores(rng, 80, 5, np.float32))[::-1][::-1]
    assert_agree("multiclass_nms", boxes, scores, 0.45, 0.3)
    assert_agree("multiclass_nms", boxes, scores[:, 1:4], np.float64(0.45), 0.3)


@pytest.mark.parametrize("dtype", [np.float32, np.int32])
def test_multiclass_classes_past_the_grid_size(dtype):
    rng = np.random.default_rng(21)
    boxes = random_boxes(rng, 400, dtype, spread=10)
    scores = class_scores(rng, 400, 3, np.float32)  # about 200, 250, 350 candidates per class
    for score_thr in (0.0, 0.3, 0.5):
        assert_agree("multiclass_nms", boxes, scores, 0.45, score_thr)


@pytest.mark.usefixtures("vector_width")
def test_multiclass_detector_sized_output():
    rng = np.random.default_rng(14)
    boxes = random_boxes(rng, 8400, np.float32, spread=30, size=(10, 80))
    scores = rng.beta(0.3, 8, size=(8400, 80)).astype(np.float32)
    got = mod.multiclass_nms(boxes, scores, 0.45, 0.3)
    assert comparable(got) == comparable(ref_multiclass_nms(boxes, scores, 0.45, 0.3))


def score_layouts(scores):
    """The same score matrix in each layout the one-pass scan reads its own
    way (row by row, class by class, strided, backwards)."""
    n, classes = scores.shape
    detector = np.zeros((classes + 4, n), scores.dtype)  # a YOLO-style head's output
    detector[4:] = scores.T
    doubled = np.zeros((n, 2 * classes), scores.dtype)
    doubled[:, ::2] = scores
    wide = np.zeros((n, classes + 3), scores.dtype)
    wide[:, 1:-2] = scores
    return {
        "C": np.ascontiguousarray(scores),
        "Fortran": np.asfortranarray(scores),
        "transposed detector output": detector.T[:, 4:],
        "column slice": wide[:, 1:-2],
        "every other column": doubled[:, ::2],
        "negative row stride": scores[::-1].copy()[::-1],
        "negative class stride": scores[:, ::-1].copy()[:, ::-1],
        "Fortran, both negative": np.asfortranarray(scores[::-1, ::-1])[::-1, ::-1],
    }


AT_THRESHOLD = 0.25


def edge_case_scores(rng, n, score_type):
    """Classes that stress the selection and the order: distinct scores,
    many ties, -0.0 beside 0.0, scores exactly at AT_THRESHOLD and one float
    step either side, a class nobody passes, and one everybody passes."""
    t = score_type(AT_THRESHOLD)
    below, above = np.nextafter(t, score_type(-1)), np.nextafter(t, score_type(1))
    columns = [
        rng.permutation(n) / n,
        rng.integers(0, 8, n) / 8,
        rng.choice([-0.0, 0.0, 0.5], n),
        rng.choice(np.array([t, below, above, 0.75], score_type), n),
        np.full(n, 0.01),
        0.3 + rng.permutation(n) / (2 * n),
    ]
    return np.stack(columns, axis=1).astype(score_type)


def thresholds_around(score_type):
    t = score_type(AT_THRESHOLD)
    return [AT_THRESHOLD, t, np.nextafter(t, score_type(-1)), np.nextafter(t, score_type(1)), 0.0, -0.0,
            np.nextafter(score_type(0), score_type(-1))]


@pytest.mark.usefixtures("vector_width")
@pytest.mark.parametrize("layout", list(score_layouts(np.zeros((1, 1)))))
@pytest.mark.parametrize("score_type", [np.float32, np.float64])
def test_multiclass_score_layouts_ties_and_threshold_edges(layout, score_type):
    rng = np.random.default_rng([22, np.dtype(score_type).num])
    boxes = random_boxes(rng, 240, np.float32)
    c_order = edge_case_scores(rng, len(boxes), score_type)
    scores = score_layouts(c_order)[layout]
    assert np.array_equal(scores, c_order)
    for score_thr in thresholds_around(score_type):
        native = assert_agree("multiclass_nms", boxes, scores, 0.45, score_thr)
        assert native[0] == "returned"
        assert comparable(native[1]) == comparable(mod.multiclass_nms(boxes, c_order, 0.45, score_thr))
    for score_thr in thresholds_around(score_type):
        assert native_runs("multiclass_nms", boxes, scores, 0.45, score_thr) == 1


@pytest.mark.parametrize("score_type", [np.float32, np.float64])
def test_multiclass_scan_at_each_vector_width(vector_width, score_type):
    # One score above the threshold, then one NaN, at each position around
    # the lane, vector and block boundaries of every width (blocks of 8
    # vectors): the scan of the forced width runs and selects as numpy does.
    rng = np.random.default_rng(26)
    boxes = random_boxes(rng, 300, np.float32)
    quiet = np.full((300, 3), 0.01, score_type)
    for position in (0, 1, 3, 4, 7, 8, 15, 16, 31, 32, 63, 64, 127, 128, 255, 256, 895, 899):
        for value in (0.9, np.nan):
            scores = quiet.copy()
            scores.flat[position] = value
            assert_agree("multiclass_nms", boxes, scores, 0.45, 0.3)
            assert_agree("multiclass_nms", boxes, np.asfortranarray(scores), 0.45, 0.3)
    scores = quiet.copy()
    scores[150, 1] = 0.9
    route = f"multiclass_nms: scanned {vector_width}-byte vectors"
    assert native_runs("multiclass_nms", boxes, scores, 0.45, 0.3, route=route) == 1


@pytest.mark.parametrize(
    "column, order",
    [
        (np.array([0.5, 0.7, 0.6, 0.9]), "natively"),  # no two equal: any sort gives numpy's order
        (np.array([0.5, 0.7, 0.5, 0.9]), "by numpy"),  # a tie: numpy's own order
        (np.array([0.0, 0.7, -0.0, 0.9]), "by numpy"),  # -0.0 equals 0.0
        (np.array([0.0, 0.7, 0.3, 0.9]), "natively"),
    ],
)
def test_multiclass_sorts_natively_only_without_ties(column, order):
    boxes = np.array([[0, 0, 10, 10], [1, 1, 11, 11], [2, 2, 12, 12], [40, 40, 50, 50]], np.float32)
    typed = [column.astype(score_type)[:, None] for score_type in (np.float32, np.float64)]
    for scores in typed:
        assert_agree("multiclass_nms", boxes, scores, 0.45, -0.5)
    route = f"multiclass_nms: class sorted {order}"
    for scores in typed:
        assert native_runs("multiclass_nms", boxes, scores, 0.45, -0.5, route=route) == 1


@pytest.mark.usefixtures("vector_width")
@pytest.mark.parametrize("layout", list(score_layouts(np.zeros((1, 1)))))
def test_multiclass_nan_anywhere_in_any_layout(layout):
    rng = np.random.default_rng(23)
    boxes = random_boxes(rng, 60, np.float64)
    c_order = class_scores(rng, len(boxes), 3, np.float32)
    for row, cls in [(0, 0), (59, 2), (31, 1)]:
        with_nan = c_order.copy()
        with_nan[row, cls] = np.nan
        assert_agree("multiclass_nms", boxes, score_layouts(with_nan)[layout], 0.45, 0.3)


# ----------------------------------------------------------------------------
# non_max_suppression_fast and _slow


BOTTOM_EDGE = ["non_max_suppression_fast", "non_max_suppression_slow"]


@DEGENERATE
@pytest.mark.parametrize("name", BOTTOM_EDGE)
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int16, np.int32, np.int64, np.uint8, np.float16],
                         ids=lambda d: np.dtype(d).name)
def test_bottom_edge_random_clusters(name, dtype, degenerate):
    rng = np.random.default_rng(seed([15, np.dtype(dtype).num, len(name)], degenerate))
    for case in range(10):
        corners = random_boxes(rng, int(rng.integers(0, 24)), dtype, degenerate=degenerate)
        frt = ["tlwh", "tlbr", "TLWH"][case % 3] if name.endswith("fast") else None
        boxes = as_tlwh(corners) if frt != "tlbr" else corners
        layout = () if frt is None else (frt,)
        for value in observed_ious(corners)[:2]:
            for threshold in threshold_kinds(value):
                assert_agree(name, boxes, threshold, *layout)
        for threshold in FIXED_THRESHOLDS:
            assert_agree(name, boxes, threshold, *layout)
        assert_agree(name, boxes.tolist(), 0.3, *layout)  # a list goes through np.array


@pytest.mark.parametrize("name", BOTTOM_EDGE)
@pytest.mark.parametrize(
    "rows, dtype",
    [
        ([[0, 0, 10, 10], [5, 5, -1, 3], [5, 5, 4, 3], [20, 20, 10, 10]], np.float64),  # zero area: x/0
        ([[5, 5, -1, -1], [5, 5, -1, -1], [0, 0, 10, 10]], np.float32),  # 0/0
        ([[0, 0, 10, 10], [1, 1, np.nan, 9], [2, 2, 8, 8]], np.float32),
        ([[0, 0, 10, 10], [1, 1, np.inf, 9], [2, 2, 8, 8]], np.float64),
        ([[0, 0, 10, 10], [-3e38, 0, 3e38, 9], [2, 2, 3e38, 8]], np.float32),  # overflow
        ([[0, 0, 10, 10], [3, 3, -5, -5], [2, 2, 8, 8]], np.int32),  # inverted
        ([[0, 0, 2**62, 2**62], [1, 1, 2**62, 2**62], [5, 5, 6, 6]], np.int64),
        ([[0, 0, 10, 10], [10, 0, 10, 10], [11, 0, 10, 10], [0, 11, 10, 10]], np.float64),  # one pixel apart
        ([[0, 0, 100, 100], [10, 10, 10, 10], [10, 40, 10, 20], [0, 0, 100, 50]], np.float64),  # nested
    ],
)
@pytest.mark.parametrize("threshold", [0.0, 0.3, 1.0, -0.5, 1e300, float("nan"), np.float32(0.5)])
def test_bottom_edge_degenerate_boxes_and_thresholds(name, rows, dtype, threshold):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        boxes = np.array(rows, dtype=np.float64).astype(dtype)
    assert_agree(name, boxes, threshold)


@pytest.mark.parametrize("name", BOTTOM_EDGE)
@pytest.mark.parametrize("layout", list(layouts(np.zeros((1, 4)))))
def test_bottom_edge_any_layout(name, layout):
    boxes = as_tlwh(random_boxes(np.random.default_rng(16), 60, np.float64))
    assert_agree(name, layouts(boxes)[layout], 0.4)


@pytest.mark.parametrize("name", BOTTOM_EDGE)
@pytest.mark.parametrize(
    "boxes, threshold",
    [
        ([[0, 0, 10, 10], [1, 1, 10, 10]], 0.3),  # a list goes through np.array
        (np.zeros((0, 4)), 0.3),
        (np.zeros((0, 4), np.uint8), 0.3),
        (np.zeros((2, 3)), 0.3),
        (np.zeros(4), 0.3),
        (np.ones((2, 4), np.bool_), 0.3),
        (np.ones((2, 4)), "0.3"),
        (np.ones((2, 4)), np.array(0.3)),
        (np.ones((2, 4)).view(np.matrix), 0.3),
    ],
)
def test_bottom_edge_unusual_arguments(name, boxes, threshold):
    assert_agree(name, boxes, threshold)


@pytest.mark.parametrize("frt", ["tlwh", "tlbr", None, 0, np.str_("tlwh")])
def test_fast_layout_selector_of_any_type(frt):
    boxes = as_tlwh(random_boxes(np.random.default_rng(17), 40, np.float32))
    assert_agree("non_max_suppression_fast", boxes, 0.5, frt)


@pytest.mark.parametrize("name", BOTTOM_EDGE)
def test_bottom_edge_many_boxes(name):
    rng = np.random.default_rng(18)
    n = 2000 if name.endswith("fast") else 500  # the pairwise reference is slow
    boxes = as_tlwh(random_boxes(rng, n, np.float64, spread=20, size=(10, 60)))
    assert comparable(getattr(mod, name)(boxes, 0.6)) == comparable(REFERENCES[name](boxes, 0.6))


# The pairwise form on float32 boxes: its scalar arithmetic is float64 under
# numpy 1.x's value-based promotion and float32 under NEP 50. numpy 1.24 to
# 2.1 switch between the two at run time, so both are tried where they can be.
PROMOTION_STATES = ["legacy", "weak"] if hasattr(np, "_set_promotion_state") else [None]


@pytest.fixture(params=PROMOTION_STATES)
def promotion(request):
    if request.param is None:
        yield "nep50" if np.__version__ >= "2" else "legacy"
        return
    before = np._get_promotion_state()
    np._set_promotion_state(request.param)
    try:
        yield request.param
    finally:
        np._set_promotion_state(before)


def observed_covers(boxes):
    """Overlaps the pairwise form computes for neighbouring rows of these
    tlwh boxes, on numpy scalars exactly as it does (in the promotion regime
    in force), so that a threshold can sit exactly on one."""
    if boxes.dtype.kind == "i":
        boxes = boxes.astype("float")
    x1, y1 = boxes[:, 0], boxes[:, 1]
    x2, y2 = x1 + boxes[:, 2], y1 + boxes[:, 3]
    found = []
    with np.errstate(all="ignore"):
        area = (x2 - x1 + 1) * (y2 - y1 + 1)
        for i, j in zip(range(len(boxes) - 1), range(1, len(boxes))):
            w = max(0, min(x2[i], x2[j]) - max(x1[i], x1[j]) + 1)
            h = max(0, min(y2[i], y2[j]) - max(y1[i], y1[j]) + 1)
            overlap = float(w * h) / area[j]
            if np.isfinite(overlap) and 0 < overlap < 1:
                found.append(overlap)
    return found[:3] or [np.float64(0.5)]


def cover_thresholds(value):
    """An observed overlap as each accepted scalar kind, and one float32 and
    one float64 step either side of it."""
    v32, v64 = np.float32(value), np.float64(value)
    return [float(value), v32, v64, int(round(float(value))),
            np.nextafter(v32, np.float32(2)), float(np.nextafter(v32, np.float32(-1))),
            float(np.nextafter(v64, 2.0)), np.nextafter(v64, -1.0)]


def large_float32_boxes(rng, n):
    """tlwh boxes with odd extents of a few thousand pixels and corners up to
    2^25: products and sums that float32 rounds and float64 does not."""
    corner = rng.integers(0, 2**25, size=(n // 4 + 1, 2))[rng.integers(0, n // 4 + 1, n)]
    corner = corner + rng.integers(0, 600, size=(n, 2))
    extent = rng.integers(1000, 5000, size=(n, 2)) * 2 + 1
    return np.concatenate([corner, extent], axis=1).astype(np.float32)


@pytest.mark.parametrize("layout", ["tlwh", "tlbr", "large"])
def test_slow_float32_in_either_promotion(promotion, layout):
    rng = np.random.default_rng([21, len(layout)])
    for case in range(12):
        n = int(rng.integers(2, 24))
        if layout == "large":
            boxes = large_float32_boxes(rng, n)
        else:
            corners = random_boxes(rng, n, np.float32, size=(0.5, 40))
            boxes = as_tlwh(corners) if layout == "tlwh" else corners
        if case % 4 == 3:
            boxes[1::3] = boxes[::3][: len(boxes[1::3])]  # identical boxes: ties everywhere
        for value in observed_covers(boxes)[:2]:
            for threshold in cover_thresholds(value):
                assert_agree("non_max_suppression_slow", boxes, threshold)


@pytest.mark.parametrize(
    "rows",
    [
        [[0, 0, 10, 10], [5, 5, -1, 3], [5, 5, 4, 3], [20, 20, 10, 10]],  # zero area: x/0
        [[5, 5, -1, -1], [5, 5, -1, -1], [0, 0, 10, 10]],  # 0/0
        [[0, 0, 10, 10], [3, 3, -5, -5], [2, 2, 8, 8]],  # inverted: negative area
        [[0, 0, 10, 10], [-0.0, -0.0, 10, 10], [0, -0.0, 10, 10.5], [0, 0, -0.0, -0.0]],  # signed zeros, ties
        [[0, 0, 10, 10], [1, 1, np.nan, 9], [2, 2, 8, 8]],
        [[0, 0, 10, 10], [1, 1, 9, np.inf], [2, 2, 8, 8]],
        [[0, 0, 10, 10], [-3e38, 0, 3e38, 9], [2, 2, 3e38, 8]],  # overflow
        [[0, 0, 3e19, 3e19], [1, 1, 3e19, 3e19], [2, 2, 8, 8]],  # the float32 product overflows
        [[0, 0, 1e-30, 1e-30], [0, 0, 1e-30, 2e-30], [2, 2, 8, 8]],
        [[0, 0, 16777217, 16777217], [1, 1, 16777215, 16777213], [3, 3, 16777213, 5]],  # past 2^24
        [[-5e8, 0, 10, 10], [5e8, 0, 10, 10], [5e8 + 1, 0, 10, 10]],  # far apart
    ],
)
@pytest.mark.parametrize("threshold", [0.0, 0.3, 1.0, -0.5, 1e300, 1e-50, float("nan"), np.float64(0.3)])
def test_slow_float32_degenerate_boxes(promotion, rows, threshold):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        boxes = np.array(rows, dtype=np.float64).astype(np.float32)
    assert_agree("non_max_suppression_slow", boxes, threshold)


def test_slow_float32_many_boxes(promotion):
    # Enough boxes for the grid of cells; thresholds on observed overlaps.
    rng = np.random.default_rng(22)
    boxes = as_tlwh(random_boxes(rng, 400, np.float32, spread=20, size=(10, 60)))
    for threshold in [0.6, *cover_thresholds(observed_covers(boxes)[0])[:3]]:
        assert comparable(mod.non_max_suppression_slow(boxes, threshold)) == comparable(
            ref_non_max_suppression_slow(boxes, threshold))


# ----------------------------------------------------------------------------
# calc_iou


def random_number(rng):
    kind = rng.integers(0, 6)
    if kind == 0:
        return int(rng.integers(-20, 40))
    if kind == 1:
        return float(rng.integers(-20, 40)) / 2
    if kind == 2:
        return float(rng.normal(10, 10))
    if kind == 3:
        return int(rng.choice([2**24, -(2**24), 2**24 + 1, 2**60]))
    if kind == 4:
        return float(rng.choice([1e308, -1e308, 5e-324, 1e-300, 0.0, -0.0]))
    return float(rng.integers(0, 10))


def test_calc_iou_random_python_numbers():
    rng = np.random.default_rng(19)
    for case in range(400):
        boxes = [[random_number(rng) for _ in range(4)] for _ in range(2)]
        if case % 3 == 0:
            boxes[1] = list(boxes[0]) if case % 2 else [boxes[0][0], boxes[0][1], 0, 0]
        if case % 5 == 0:
            boxes = [tuple(b) for b in boxes]
        assert_agree("calc_iou", *boxes)


@pytest.mark.parametrize(
    "bbox1, bbox2",
    [
        ([0, 0, 10, 10], [5, 5, 10, 10]),
        ([0, 0, 10, 10], [10, 0, 10, 10]),  # touching: 0 / 200
        ([5, 5, 0, 0], [5, 5, 0, 0]),  # ZeroDivisionError
        ([5.0, 5, 0, 0], [5, 5, -0.0, 0]),
        ([0, 0, 10, 10], [0, 0, -10, -10]),
        ([0, 0, 10, 10], [2, 2, float("nan"), 4]),
        ([0, 0, 10, 10], [2, 2, float("inf"), 4]),
        ([0, 0, 1e308, 1e308], [0, 0, 1e308, 1e308]),  # inf area, nan iou
        ([0, 0, 10, 10], [2**53, 2, 4, 4]),
        ([0, 0, 10, 10], [True, 2, 4, 4]),
        ([0, 0, 10, 10], [np.float64(2), 2, 4, 4]),
        ([0, 0, 10, 10], [2, 2, 4]),  # IndexError
        ([0, 0, 10, 10, "x"], (2, 2, 4, 4, None)),  # extra elements are not read
        ([0, 0, 10, 10], "abcd"),
        (np.array([0, 0, 10, 10.0]), [2, 2, 4, 4]),
    ],
)
def test_calc_iou_edge_cases(bbox1, bbox2):
    assert_agree("calc_iou", bbox1, bbox2)
    assert_agree("calc_iou", bbox2, bbox1)


# ----------------------------------------------------------------------------
# The native path is taken where it should be: the test build counts every
# native route that returns.


def route_counts():
    """The native route counters of the test-probe build. Without that build
    the route checks cannot run: they skip, saying so, except under CI,
    which always builds the probes, where a missing probe module fails."""
    if probe_counts is None:
        reason = "the native route checks need the test-probe build (NORLA_TEST_PROBES=ON)"
        if os.environ.get("CI", "").lower() in ("1", "true", "yes"):
            pytest.fail(f"{reason}, which CI always makes: norla_sdk._coretest did not import")
        pytest.skip(reason)
    return probe_counts()


def native_runs(name, *args, call=None, route=None):
    """How many native runs of `route` (by default the route `name`) one
    call (by default mod.<name>(*args)) counted."""
    route = route or name
    before = route_counts().get(route, 0)
    (call or getattr(mod, name))(*args)
    return route_counts().get(route, 0) - before


def typical_arguments(name, dtype):
    rng = np.random.default_rng(5)
    boxes = random_boxes(rng, 300, dtype)
    if name == "nms":
        return boxes, rng.random(len(boxes)).astype(np.float32), 0.45
    if name == "multiclass_nms":
        return boxes, class_scores(rng, len(boxes), 4, np.float32), 0.45, 0.3
    return as_tlwh(boxes), 0.5


@pytest.mark.parametrize(
    "name, dtype",
    [("nms", np.float32), ("nms", np.float64), ("nms", np.int32), ("nms", np.int64),
     ("multiclass_nms", np.float32), ("multiclass_nms", np.int32),
     ("non_max_suppression_fast", np.float32), ("non_max_suppression_fast", np.float64),
     ("non_max_suppression_fast", np.int32), ("non_max_suppression_slow", np.float32),
     ("non_max_suppression_slow", np.float64),
     ("non_max_suppression_slow", np.int64)],
)
def test_supported_input_runs_natively(name, dtype):
    args = typical_arguments(name, dtype)
    assert native_runs(name, *args) == 1
    assert native_runs(name, *args, call=literal(name)) == 0


@pytest.mark.parametrize("threshold", [0.5, np.float32(0.5), np.float64(0.5), 1])
def test_slow_float32_runs_natively_in_either_promotion(promotion, threshold):
    boxes = as_tlwh(random_boxes(np.random.default_rng(25), 200, np.float32))
    assert native_runs("non_max_suppression_slow", boxes, threshold) == 1


def test_calc_iou_runs_natively():
    assert native_runs("calc_iou", [0, 0, 10, 10], [5.5, 5, 10, 10]) == 1
    class Box(list):
        pass

    assert native_runs("calc_iou", Box([0, 0, 10, 10]), [5.5, 5, 10, 10]) == 0
