"""Box overlap (IoU) and non-maximum suppression (NMS) over numpy arrays.

Box formats used below:

- TLWH: left x, top y, width, height (positions 0 to 3 of a row).
- Corners: left x, top y, right x, bottom y (columns 0 to 3 of a 2-D array;
  further columns are ignored).

Coordinates are pixels. The array functions (all but calc_iou and
non_max_suppression_cv) count pixels inclusively: a box's width is its
coordinate difference plus 1, so corners (0, 0, 10, 10) cover 11 x 11 = 121
pixels. calc_iou has no +1. Index results are numpy intp scalars; they
compare equal to plain ints and index arrays directly.

The functions compute with numpy through the module attribute np (and
OpenCV through cv2), read at every call: numpy's dtype rules, tie order,
warnings and errors apply unchanged, and nothing is caught. Importing the
module imports OpenCV (ModuleNotFoundError for cv2 without it).
"""

from typing import Any, List, Optional, Sequence, Union

import cv2 as cv2
import numpy as np

def calc_iou(bbox1: Sequence[Any], bbox2: Sequence[Any]) -> Union[float, np.floating]:
    """Intersection over union of two TLWH boxes, without the +1 pixel rule.

    Args:
        bbox1: first box, TLWH: anything indexable by 0 to 3 (list, tuple,
            numpy row); Python or numpy numbers.
        bbox2: second box, TLWH, likewise.

    Returns:
        The IoU in [0, 1]: intersection area / union area, with widths and
        heights taken as given (a 10-wide box starting at 0 ends at 10).
        Python numbers give a float, numpy scalars a numpy floating scalar.
        Disjoint boxes, a negative width or height, and a NaN give 0.0.
        Boxes that only share an edge give 0.0 (0 / union).

    Raises:
        IndexError: a box with fewer than four elements.
        TypeError: a box that cannot be indexed, or elements without
            arithmetic.
        ZeroDivisionError: two boxes of zero area that touch, given as
            Python numbers (numpy scalars give NaN with numpy's warning,
            returned as 0.0).

    Example:
        >>> calc_iou([0, 0, 10, 10], [5, 5, 10, 10])  # 25 / 175
        0.14285714285714285
    """

def non_max_suppression_cv(
    boxes: Any, scores: Any, score_threshold: float = 0.5, iou_threshold: float = 0.5
) -> Union[List[Any], np.ndarray]:
    """Score-ordered NMS by OpenCV's cv2.dnn.NMSBoxes.

    Args:
        boxes: N TLWH boxes in pixels: a list, a tuple or an N x 4 array;
            each box is converted to a float64 array.
        scores: N scores, indexable 0 to N - 1; each converted by float().
            Surplus scores are ignored.
        score_threshold: boxes scoring below it are dropped (OpenCV's rule).
        iou_threshold: OpenCV's nms_threshold: a box whose IoU with a kept,
            better-scoring box exceeds it is dropped.

    Returns:
        Indices into boxes of the kept boxes, in OpenCV's order (best score
        first): a flat numpy integer array, or a list when OpenCV returns a
        tuple or nothing is kept. Empty input returns [] without calling
        OpenCV (scores is not read then). Convert with list() when a list
        is needed.

    Raises:
        TypeError: boxes without a length; a score float() rejects by type
            (None, a list); a box or threshold that OpenCV's binding cannot
            convert (a box of three numbers: "Can't parse 'bboxes'").
        IndexError: fewer scores than boxes.
        ValueError: a box numpy cannot turn into floats; a score float()
            rejects by value ('x': "could not convert string to float").
        cv2.error: a threshold that OpenCV's NMSBoxes refuses (a negative
            score_threshold).

    Example:
        >>> boxes = [[0, 0, 10, 10], [1, 1, 10, 10], [50, 50, 10, 10]]
        >>> non_max_suppression_cv(boxes, [0.9, 0.8, 0.7], 0.5, 0.5)
        array([0, 2], dtype=int32)
    """

def non_max_suppression_fast(boxes: Any, overlap_threshold: float, frt: Any = "tlwh") -> List[np.intp]:
    """Score-less greedy NMS, the box lowest in the image first, vectorised.

    Keeps the remaining box with the largest bottom edge, then drops every
    remaining box whose overlap ratio with it exceeds overlap_threshold, and
    repeats. The overlap ratio is intersection / the other box's own area
    (not the union), both with the +1 pixel rule: a small box inside a kept
    one goes, a large box around a kept small one stays.

    Args:
        boxes: N x 4 (or wider) numpy array, or a list of rows (converted
            with np.array); pixels. TLWH when frt is "tlwh", else corners.
            Signed integer input is converted to float64; other dtypes are
            used as they are (uint8 arithmetic wraps as numpy's does).
        overlap_threshold: ratio in [0, 1]; a box is dropped when its ratio
            is strictly greater (equal keeps it).
        frt: "tlwh" (exactly, case-sensitive) for TLWH; any other value
            means corners ("tlbr").

    Returns:
        A new list of the kept row indices (numpy intp), in the order kept:
        decreasing bottom edge. [] for empty input.

    Raises:
        TypeError: boxes without a length.
        AttributeError: a non-empty tuple of rows (not converted; convert
            it with np.array first).
        IndexError: rows with fewer than four columns.

    Example:
        >>> keep = non_max_suppression_fast([[0, 0, 10, 10], [5, 0, 10, 12]], 0.5)
        >>> [int(i) for i in keep]  # row 0's overlap ratio is 66 / 121
        [1]
        >>> keep = non_max_suppression_fast([[0, 0, 10, 10], [5, 0, 15, 12]], 0.6, frt="tlbr")
        >>> [int(i) for i in keep]
        [1, 0]
    """

def non_max_suppression_slow(boxes: Any, overlap_threshold: float) -> List[np.intp]:
    """The pair-by-pair version of non_max_suppression_fast, TLWH only.

    Same order, same overlap ratio (intersection / the other box's area,
    +1 pixel rule), same result for the same input; one pair at a time
    instead of whole-array steps.

    Args:
        boxes: N x 4 (or wider) numpy array or list of rows, TLWH, pixels.
            Signed integer input is converted to float64.
        overlap_threshold: ratio; a box is dropped when its ratio is
            strictly greater.

    Returns:
        A new list of the kept row indices (numpy intp), in the order kept
        (decreasing bottom edge). [] for empty input.

    Raises:
        TypeError: boxes without a length.
        AttributeError: a non-empty tuple of rows.
        IndexError, ValueError: rows of unequal or too short length.

    Example:
        >>> [int(i) for i in non_max_suppression_slow([[0, 0, 10, 10], [5, 0, 10, 12]], 0.6)]
        [1, 0]
    """

def nms(boxes: np.ndarray, scores: np.ndarray, nms_thr: float) -> List[np.intp]:
    """Single-class greedy NMS by IoU, highest score first.

    Keeps the best-scoring remaining box, drops every remaining box whose
    IoU with it is greater than nms_thr, and repeats. IoU uses the +1
    pixel rule: corners (0, 0, 10, 10) and (10, 0, 20, 10) share one pixel
    column, IoU 11 / 231.

    Args:
        boxes: N x 4 (or wider) numpy array of corners x1, y1, x2, y2 in
            inclusive pixels; any numeric dtype. Must be 2-D even when
            empty (shape (0, 4)).
        scores: 1-D numpy array of N scores, same order as boxes.
        nms_thr: IoU threshold; boxes with IoU <= nms_thr survive, so 1.0
            keeps everything and a negative value keeps only the best.

    Returns:
        A new list of kept row indices (numpy intp), highest score first;
        among equal scores, the reverse of numpy's default argsort order.
        boxes[keep] selects the kept rows. [] when scores is empty.

    Raises:
        TypeError: a plain list as boxes (convert with np.array).
        IndexError: 1-D boxes.
        AttributeError: scores without argsort (a list).

    Example:
        >>> boxes = np.array([[0, 0, 10, 10], [1, 1, 11, 11], [50, 50, 60, 60]], float)
        >>> keep = nms(boxes, np.array([0.9, 0.8, 0.7]), 0.5)  # IoU of rows 0, 1: 100 / 142
        >>> [int(i) for i in keep]
        [0, 2]
        >>> boxes[keep, :2]
        array([[ 0.,  0.],
               [50., 50.]])
    """

def multiclass_nms(boxes: np.ndarray, scores: np.ndarray, nms_thr: float, score_thr: float) -> Optional[np.ndarray]:
    """Per-class NMS of a multi-class detector's output.

    For each class, the boxes scoring strictly above score_thr go through
    nms (the module attribute, read at each call) with nms_thr. Classes
    never suppress each other: one box can yield rows for several classes.

    Args:
        boxes: N x 4 (or wider) numpy array of corners x1, y1, x2, y2,
            inclusive pixels. All its columns are copied into the result.
        scores: N x C numpy array, one column per class.
        nms_thr: IoU threshold passed to nms.
        score_thr: a box takes part in a class when its score is strictly
            greater.

    Returns:
        One array with a row per kept detection: the box's columns, then
        its score, then its class index as a float, grouped by class in
        ascending class order, best score first within a class. float64 for
        float32 input (numpy's promotion with the float64 class column).
        None, not an empty array, when nothing is kept.

    Raises:
        IndexError: 1-D scores, or boxes and scores with different numbers
            of rows.

    Example:
        >>> boxes = np.array([[0, 0, 10, 10], [1, 1, 10, 10]], float)
        >>> multiclass_nms(boxes, np.array([[0.9, 0.1], [0.8, 0.7]]), 0.5, 0.3)
        array([[ 0. ,  0. , 10. , 10. ,  0.9,  0. ],
               [ 1. ,  1. , 10. , 10. ,  0.7,  1. ]])
    """
