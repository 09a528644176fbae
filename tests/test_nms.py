"""Box IoU and the five non-maximum suppression variants.

The plain numpy formulation in nms_reference.py is the reference: the module
must give the same results, element types, warnings and errors for the same
input (compared through the harness of differential.py, which checks the
module's literal path too). Random input is left to test_nms_native.py.
"""

import inspect
import sys
import types
import warnings

import cv2
import numpy as np
import pytest

from differential import REFERENCES, as_tlwh, assert_agree, comparable, random_boxes
from nms_reference import ref_calc_iou, ref_multiclass_nms, ref_nms
from norla_sdk.detection.utils import nms as mod
from runaway_recursion import RUNAWAY_STACKS, assert_ended_in_recursion_error, stack_id

NAMES = [
    "calc_iou",
    "non_max_suppression_cv",
    "non_max_suppression_fast",
    "non_max_suppression_slow",
    "nms",
    "multiclass_nms",
]


# ----------------------------------------------------------------------------
# The module and its functions


def test_import_binds_opencv_numpy_and_the_functions_in_order():
    assert mod.__name__ == "norla_sdk.detection.utils.nms"
    assert mod.__doc__ is None
    assert [name for name in vars(mod) if not name.startswith("__")] == ["cv2", "np"] + NAMES
    assert mod.cv2 is cv2 and mod.np is np


DOCS = {
    "calc_iou": "\n"
    "    Calculate the Intersection over Union (IoU) of two bounding boxes.\n"
    "    Parameters\n"
    "    ----------\n"
    "    bbox1 : list (TLWH)\n"
    "        The (x1, y1) position is at the top left corner,\n"
    "        the (x2, y2) position is at the bottom right corner\n"
    "    bbox2 : list (TLWH)\n"
    "        The (x, y) position is at the top left corner,\n"
    "        the (x2, y2) position is at the bottom right corner\n"
    "    Returns\n"
    "    -------\n"
    "    float\n"
    "        in [0, 1]\n"
    "    ",
    "non_max_suppression_cv": "\n\n    :param boxes:  left, top, width, height\n    :param scores:\n"
    "    :param score_threshold:\n    :param iou_threshold:\n    :return:\n    ",
    "non_max_suppression_fast": "\n\n    :param frt:\n    :param boxes:\n"
    '        if frt=="tlwh" -> x, y, w, h\n        else frt=="tlbr" -> x, y, x2, y2\n'
    "    :param overlap_threshold:\n    :return:\n    ",
    "non_max_suppression_slow": None,
    "nms": "\n        Single class NMS implemented in Numpy.\n    ",
    "multiclass_nms": "\n        Multiclass NMS implemented in Numpy\n    ",
}


@pytest.mark.parametrize("name", NAMES)
def test_functions_have_the_python_signature_and_exact_docstring(name):
    function, twin = getattr(mod, name), REFERENCES[name]
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == "norla_sdk.detection.utils.nms"
    assert function.__doc__ == DOCS[name]
    assert function.__defaults__ == twin.__defaults__
    assert function.__kwdefaults__ is None
    assert function.__annotations__ == {}
    assert str(inspect.signature(function)) == str(inspect.signature(twin))
    assert inspect.signature(function) == inspect.signature(twin)


@pytest.mark.parametrize("name", NAMES)
def test_binding_errors_are_the_interpreters(name):
    function = getattr(mod, name)
    required = [p for p in inspect.signature(REFERENCES[name]).parameters.values() if p.default is p.empty]
    with pytest.raises(TypeError, match=f"missing 1 required positional argument: '{required[-1].name}'"):
        function(*range(len(required) - 1))
    with pytest.raises(TypeError, match="positional argument"):
        function(*range(len(inspect.signature(function).parameters) + 1))
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        function(*range(len(required)), bogus=1)


# ----------------------------------------------------------------------------
# calc_iou


@pytest.mark.parametrize(
    "bbox1, bbox2, expected",
    [
        ([0, 0, 10, 10], [0, 0, 10, 10], 1.0),
        ([0, 0, 10, 10], [5, 5, 10, 10], 25 / 175),
        ([0, 0, 10, 10], [2, 2, 4, 4], 0.16),
        ((0, 0, 10, 10), (20, 0, 10, 10), 0.0),  # disjoint: early return
        ([0, 0, 10, 10], [10, 0, 10, 10], 0.0),  # shared edge: 0 / 200
        ([0.5, 0.5, 2.0, 3.0], [1, 1, 2, 2], 3 / 7),
        ([0, 0, 10, 10], [0, 0, -4, 10], 0.0),  # negative width: early return
        ([0, 0, 10, 10], [float("nan"), 0, 10, 10], 0.0),
        ([0, 0, 10, 10], [5, 0, 10, float("inf")], 0.0),  # 50 / inf
        ([0, 0, 10, float("inf")], [5, 0, 10, float("inf")], 0.0),  # union inf - inf is NaN
    ],
)
def test_calc_iou_worked_examples(bbox1, bbox2, expected):
    got = mod.calc_iou(bbox1, bbox2)
    assert type(got) is float
    assert got == expected


def test_calc_iou_keeps_the_number_type_of_numpy_rows():
    rows = np.array([[0, 0, 10, 10], [5, 5, 10, 10], [10, 0, 10, 10], [20, 0, 5, 5]], dtype=np.float64)
    overlap = mod.calc_iou(rows[0], rows[1])
    assert type(overlap) is np.float64 and overlap == 25 / 175
    touching = mod.calc_iou(rows[0], rows[2])  # reaches the division
    assert type(touching) is np.float64 and touching == 0.0
    apart = mod.calc_iou(rows[0], rows[3])  # early return
    assert type(apart) is float and apart == 0.0
    narrow = mod.calc_iou(rows[0].astype(np.float32), rows[1].astype(np.float32))
    assert type(narrow) is type(ref_calc_iou(rows[0].astype(np.float32), rows[1].astype(np.float32)))


def test_calc_iou_zero_union():
    with pytest.raises(ZeroDivisionError):
        mod.calc_iou([5, 5, 0, 0], [5, 5, 0, 0])
    with pytest.raises(ZeroDivisionError):
        mod.calc_iou([5.0, 5.0, 0.0, 0.0], (5, 5, 0, 0))
    point = np.array([5.0, 5.0, 0.0, 0.0])
    with pytest.warns(RuntimeWarning):
        assert mod.calc_iou(point, point) == 0.0


@pytest.mark.parametrize(
    "bbox1, bbox2, error",
    [
        ([0, 0, 10], [0, 0, 10, 10], IndexError),
        ([0, 0, 10, 10], [0, 0, 10], IndexError),
        (5, [0, 0, 10, 10], TypeError),
        ([0, 0, 10, 10], ["a", 0, 10, 10], TypeError),
        ([0, 0, 10, 10], [None, None, None, None], TypeError),
        ([0, 0, 10, 10], [1j, 0, 10, 10], TypeError),  # complex numbers do not order
    ],
)
def test_calc_iou_bad_boxes_raise_the_operations_error(bbox1, bbox2, error):
    assert_agree("calc_iou", bbox1, bbox2)
    with pytest.raises(error):
        mod.calc_iou(bbox1, bbox2)


class Traced:
    """A number that writes every operation made on it into a shared log,
    labelled by the expression it came from, so that the log shows which
    operand was read, compared, chosen on a tie and converted, in what order."""

    def __init__(self, value, label, log):
        self.value, self.label, self.log = value, label, log

    def _operate(self, symbol, other, result, reflected=False):
        other_label = other.label if isinstance(other, Traced) else repr(other)
        parts = (other_label, self.label) if reflected else (self.label, other_label)
        label = f"({parts[0]}{symbol}{parts[1]})"
        self.log.append(label)
        return result if isinstance(result, bool) else Traced(result, label, self.log)

    @staticmethod
    def _v(other):
        return other.value if isinstance(other, Traced) else other

    def __add__(self, o):
        return self._operate("+", o, self.value + self._v(o))

    def __radd__(self, o):
        return self._operate("+", o, self._v(o) + self.value, True)

    def __sub__(self, o):
        return self._operate("-", o, self.value - self._v(o))

    def __rsub__(self, o):
        return self._operate("-", o, self._v(o) - self.value, True)

    def __mul__(self, o):
        return self._operate("*", o, self.value * self._v(o))

    def __rmul__(self, o):
        return self._operate("*", o, self._v(o) * self.value, True)

    def __truediv__(self, o):
        return self._operate("/", o, self.value / self._v(o))

    def __rtruediv__(self, o):
        return self._operate("/", o, self._v(o) / self.value, True)

    def __lt__(self, o):
        return self._operate("<", o, self.value < self._v(o))

    def __le__(self, o):
        return self._operate("<=", o, self.value <= self._v(o))

    def __gt__(self, o):
        return self._operate(">", o, self.value > self._v(o))

    def __ge__(self, o):
        return self._operate(">=", o, self.value >= self._v(o))

    def __float__(self):
        self.log.append(f"float{self.label}")
        return float(self.value)


class TracedBox:
    def __init__(self, name, values, log):
        self.items = [Traced(v, f"{name}{k}", log) for k, v in enumerate(values)]
        self.name, self.log = name, log

    def __getitem__(self, index):
        self.log.append(f"{self.name}[{index}]")
        return self.items[index]


@pytest.mark.parametrize(
    "a, b",
    [
        ([0, 0, 10, 10], [5, 5, 10, 10]),
        ([0, 0, 10, 10], [0, 0, 10, 10]),  # every bound a tie: the first box's value
        ([2, 1, 4, 4], [1, 2, 8, 3]),
        ([0, 0, 10, 10], [20, 0, 10, 10]),  # x test decides
        ([0, 0, 10, 10], [0, 20, 10, 10]),  # y test made after the x test
        ([0, 0, 10, 10], [10, 0, 10, 10]),
        ([0, 0, 2, 2], [0, 0, -8, -8]),  # negative union: range check falls back
    ],
)
def test_calc_iou_reads_compares_and_converts_in_the_same_order(a, b):
    def run(function):
        log = []
        result = function(TracedBox("a", a, log), TracedBox("b", b, log))
        return log, (result.label, result.value) if isinstance(result, Traced) else result

    native_log, native_result = run(mod.calc_iou)
    reference_log, reference_result = run(ref_calc_iou)
    assert native_log == reference_log
    assert native_result == reference_result


def random_scalar(rng, kind):
    value = int(rng.integers(-3, 30))
    if kind == "int":
        return value
    if kind == "float":
        return value + float(rng.choice([0.0, 0.25, 0.5]))
    return np.dtype(kind).type(abs(value) if kind == "uint8" else value)


@pytest.mark.parametrize("kinds", [("int", "float"), ("float64", "float32"), ("int64", "uint8"), ("float32", "int")])
def test_calc_iou_matches_the_reference_on_mixed_number_types(kinds):
    rng = np.random.default_rng(sum(map(ord, "".join(kinds))))
    for _ in range(40):
        a = [random_scalar(rng, rng.choice(kinds)) for _ in range(4)]
        b = [random_scalar(rng, rng.choice(kinds)) for _ in range(4)]
        assert_agree("calc_iou", a, b)


# ----------------------------------------------------------------------------
# non_max_suppression_fast and non_max_suppression_slow (same rules, one
# vectorised, one pairwise)

BOTTOM_EDGE_VARIANTS = pytest.mark.parametrize(
    "function",
    [
        pytest.param(mod.non_max_suppression_fast, id="fast"),
        pytest.param(mod.non_max_suppression_slow, id="slow"),
    ],
)


@BOTTOM_EDGE_VARIANTS
@pytest.mark.parametrize(
    "boxes, threshold, expected",
    [
        ([[0, 0, 10, 10], [5, 0, 10, 12]], 0.5, [1]),  # overlap ratio 66/121
        ([[0, 0, 10, 10], [5, 0, 10, 12]], 0.6, [1, 0]),
        ([[0, 0, 10, 10], [5, 0, 10, 12]], 66 / 121, [1, 0]),  # equal to the threshold: kept
        ([[0, 0, 10, 10], [5, 0, 10, 12]], np.nextafter(66 / 121, 0), [1]),
        ([[0, 0, 100, 100], [10, 10, 10, 10]], 0.9, [0]),  # inside the kept box: ratio 1
        ([[10, 40, 10, 20], [0, 0, 100, 50]], 0.5, [0, 1]),  # around a kept box: 121/(101*51)
        ([[3, 4, 5, 6]], 0.5, [0]),
        ([[0, 0, 4, 4], [10, 0, 4, 4], [20, 0, 4, 4]], 0.0, [2, 1, 0]),  # equal bottoms: argsort's order
        ([[0, 0, 10, 10], [1, 1, 10, 10], [2, 2, 10, 10], [50, 0, 10, 30]], 0.3, [3, 2]),
    ],
)
def test_bottom_edge_worked_examples(function, boxes, threshold, expected):
    # float64 throughout: the thresholds at the edge compare exactly there.
    for given in (boxes, np.array(boxes), np.array(boxes, dtype=np.float64)):
        got = function(given, threshold)
        assert type(got) is list
        assert got == expected
        assert all(type(i) is np.intp for i in got)


@BOTTOM_EDGE_VARIANTS
@pytest.mark.parametrize("empty", [[], (), np.zeros((0, 4)), np.zeros((0,), dtype=np.uint8), "", {}])
def test_bottom_edge_empty_input_returns_a_new_list(function, empty):
    first, second = function(empty, 0.5), function(empty, 0.5)
    assert first == [] and type(first) is list and first is not second


def test_fast_layout_selector():
    tlwh = [[0, 0, 10, 10], [5, 0, 10, 12]]
    corners = [[0, 0, 10, 10], [5, 0, 15, 12]]
    assert mod.non_max_suppression_fast(tlwh, 0.5) == [1]
    assert mod.non_max_suppression_fast(tlwh, 0.5, "tlwh") == [1]
    assert mod.non_max_suppression_fast(corners, 0.5, frt="tlbr") == [1]
    assert mod.non_max_suppression_fast(corners, 0.6, frt="tlbr") == [1, 0]
    for other in ("TLWH", None, "xyxy", 0):
        assert mod.non_max_suppression_fast(corners, 0.5, other) == [1]
    # Empty input is answered before the selector is looked at.
    assert mod.non_max_suppression_fast([], 0.5, frt=np.zeros(3)) == []


@BOTTOM_EDGE_VARIANTS
@pytest.mark.parametrize(
    "boxes, error",
    [
        (5, TypeError),  # no length
        (((0, 0, 10, 10), (5, 0, 10, 12)), AttributeError),  # a tuple of rows is not converted
        ([[0, 0, 10], [5, 0, 10]], IndexError),
        (np.array([0, 0, 10, 10]), IndexError),
        # ragged rows: refused by numpy >= 1.24; older numpy builds a 1-D
        # object array (with a warning) that fails at the column access
        ([[0, 0, 10, 10], [5, 0, 10]], (ValueError, IndexError)),
        (np.array([["a", "b", "c", "d"]]), TypeError),  # numpy has no string subtraction
    ],
)
def test_bottom_edge_bad_input_raises_what_numpy_raises(function, boxes, error):
    assert_agree(function.__name__, boxes, 0.5)
    with warnings.catch_warnings(), pytest.raises(error):
        warnings.simplefilter("ignore")  # older numpy's ragged-array deprecation
        function(boxes, 0.5)


class RowList(list):
    pass


class LooksLikeAList:
    """Not a list, but isinstance(obj, list) says yes through __class__."""

    __class__ = property(lambda self: list)

    def __init__(self, rows):
        self.rows = rows

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, k):
        return self.rows[k]


@BOTTOM_EDGE_VARIANTS
def test_bottom_edge_converts_whatever_isinstance_calls_a_list(function):
    rows = [[0, 0, 10, 10], [5, 0, 10, 12]]
    for boxes in (RowList(rows), LooksLikeAList(rows)):
        assert isinstance(boxes, list)
        assert function(boxes, 0.5) == [1]
        assert_agree(function.__name__, boxes, 0.5)


@BOTTOM_EDGE_VARIANTS
def test_bottom_edge_signed_integers_become_float64_and_unsigned_stay(function):
    boxes = [[0, 0, 10, 10], [5, 0, 10, 12], [40, 40, 5, 5]]
    expected = function(np.array(boxes, dtype=np.float64), 0.5)
    for dtype in (np.int16, np.int32, np.int64):
        assert function(np.array(boxes, dtype=dtype), 0.5) == expected
    # uint8 arithmetic wraps: a width of 255 - 250 + 1 ... computed in uint8.
    wrapping = np.array([[250, 0, 10, 10], [0, 0, 10, 10]], dtype=np.uint8)
    assert_agree(function.__name__, wrapping, 0.5)


@BOTTOM_EDGE_VARIANTS
def test_bottom_edge_leaves_the_input_alone(function):
    boxes = [[0, 0, 10, 10], [5, 0, 10, 12]]
    array = np.array(boxes)
    function(boxes, 0.5)
    function(array, 0.5)
    assert boxes == [[0, 0, 10, 10], [5, 0, 10, 12]]
    assert array.dtype == np.array(boxes).dtype and array.tolist() == boxes


@pytest.mark.parametrize(
    "boxes, expected, message",
    [
        # A width of -1 makes a candidate's area 0 and its intersection 0: 0/0
        # is NaN, which is not above any threshold, so the candidate stays.
        (np.array([[0, 0, 10, 20], [2, 2, -1, 3], [50, 0, -1, 3]], dtype=np.float64), [0, 1, 2], "invalid value"),
        # uint8 areas wrap: (31 + 1) * (7 + 1) = 256 is 0, the overlap 128/0 is
        # infinite and removes the candidate.
        (np.array([[0, 0, 31, 7], [0, 0, 15, 20]], dtype=np.uint8), [1], "divide by zero"),
    ],
)
@BOTTOM_EDGE_VARIANTS
def test_zero_area_candidates_divide_by_zero_as_numpy_does(function, boxes, expected, message):
    got = assert_agree(function.__name__, boxes, 0.5)
    assert got[1] == expected
    with pytest.warns(RuntimeWarning, match=message):
        function(boxes, 0.5)


# ----------------------------------------------------------------------------
# nms


def corner_boxes(*rows, dtype=np.float64):
    return np.array(rows, dtype=dtype)


@pytest.mark.parametrize(
    "boxes, scores, threshold, expected",
    [
        # one pixel column in common: inter 11, areas 121, IoU 11/231
        (corner_boxes([0, 0, 10, 10], [10, 0, 20, 10]), [0.9, 0.8], 11 / 231, [0, 1]),
        (corner_boxes([0, 0, 10, 10], [10, 0, 20, 10]), [0.9, 0.8], np.nextafter(11 / 231, 0), [0]),
        (corner_boxes([0, 0, 10, 10], [10, 0, 20, 10]), [0.8, 0.9], 0.01, [1]),
        (corner_boxes([0, 0, 10, 10], [30, 30, 40, 40]), [0.5, 0.7], 0.0, [1, 0]),  # disjoint
        (corner_boxes([0, 0, 10, 10], [0, 0, 10, 10], [1, 1, 9, 9]), [0.1, 0.3, 0.2], 1.0, [1, 2, 0]),
        (corner_boxes([0, 0, 10, 10], [50, 50, 60, 60], [1, 1, 9, 9]), [0.1, 0.3, 0.2], -0.5, [1]),
        (corner_boxes([0, 0, 10, 10], [50, 50, 60, 60], [1, 1, 9, 9]), [0.1, 0.3, 0.2], 0.5, [1, 2]),
        (corner_boxes([4, 4, 4, 4]), [0.3], 0.5, [0]),  # x1 == x2: one pixel wide
        (corner_boxes([0, 0, 10, 10, 7, 7], [1, 1, 11, 11, 9, 9]), [0.9, 0.8], 0.5, [0]),  # extra columns ignored
        (np.zeros((0, 4)), [], 0.5, []),
    ],
)
def test_nms_worked_examples(boxes, scores, threshold, expected):
    got = mod.nms(boxes, np.array(scores), threshold)
    assert type(got) is list and got == expected
    assert all(type(i) is np.intp for i in got)
    assert_agree("nms", boxes, np.array(scores), threshold)


def test_nms_equal_scores_follow_numpys_argsort_reversed():
    boxes = np.array([[10 * k, 0, 10 * k + 5, 5] for k in range(12)], dtype=np.float64)
    scores = np.array([0.5, 0.7, 0.5, 0.5, 0.7, 0.5, 0.5, 0.7, 0.5, 0.5, 0.5, 0.7])
    got = mod.nms(boxes, scores, 0.5)
    assert got == list(scores.argsort()[::-1])
    assert [int(i) for i in got] == [int(i) for i in ref_nms(boxes, scores, 0.5)]


@pytest.mark.parametrize("dtype", [np.int32, np.float32, np.float64])
def test_nms_integer_and_float_boxes(dtype):
    boxes = np.array([[0, 0, 10, 10], [2, 0, 12, 10], [0, 20, 10, 30]], dtype=dtype)
    scores = np.array([0.9, 0.8, 0.7], dtype=np.float32)
    # IoU of rows 0 and 1: 99 / (121 + 121 - 99) = 99/143
    assert mod.nms(boxes, scores, 0.69) == [0, 2]
    assert mod.nms(boxes, scores, 0.7) == [0, 1, 2]


@pytest.mark.parametrize(
    "boxes, scores, error",
    [
        ([[0, 0, 10, 10]], np.array([0.5]), TypeError),  # a list has no column access
        (np.array([0, 0, 10, 10]), np.array([0.5]), IndexError),
        (np.zeros((0,)), np.zeros((0,)), IndexError),  # even empty boxes must be 2-D
        (np.array([[0, 0, 10, 10]]), [0.5], AttributeError),  # no argsort
        (np.array([[0, 0, 10, 10]]), np.array([0.5, 0.4]), IndexError),  # more scores than boxes
    ],
)
def test_nms_bad_input_raises_what_numpy_raises(boxes, scores, error):
    assert_agree("nms", boxes, scores, 0.5)
    with pytest.raises(error):
        mod.nms(boxes, scores, 0.5)


def test_nms_degenerate_boxes_warn_as_numpy_does():
    boxes = np.array([[0, 0, 10, 10], [5, 5, 3, 3], [5, 5, 4, 3], [20, 20, 30, 30]], dtype=np.float64)
    scores = np.array([0.9, 0.8, 0.7, 0.6])
    assert_agree("nms", boxes, scores, 0.5)
    boxes[3, 0] = np.nan
    assert_agree("nms", boxes, scores, 0.5)


# ----------------------------------------------------------------------------
# multiclass_nms


def test_multiclass_rows_grouped_by_class_with_score_and_class_index():
    boxes = np.array([[0, 0, 10, 10], [1, 1, 11, 11], [50, 50, 60, 60]], dtype=np.float32)
    scores = np.array(
        [
            [0.9, 0.0, 0.3, 0.6],
            [0.8, 0.0, 0.3, 0.0],
            [0.2, 0.0, 0.3, 0.95],
        ],
        dtype=np.float32,
    )
    got = mod.multiclass_nms(boxes, scores, 0.5, 0.3)
    assert got.dtype == np.float64
    s = lambda v: float(np.float32(v))  # noqa: E731  (scores keep their float32 value)
    assert got.tolist() == [
        [0, 0, 10, 10, s(0.9), 0.0],  # row 1 overlaps row 0 (IoU 100/142) and goes
        [50, 50, 60, 60, s(0.95), 3.0],  # class 3 comes after class 0 although it scores higher
        [0, 0, 10, 10, s(0.6), 3.0],  # the same box again, for another class
    ]
    # class 2 sits exactly at score_thr: strictly greater is needed
    assert comparable(got) == comparable(ref_multiclass_nms(boxes, scores, 0.5, 0.3))


@pytest.mark.parametrize(
    "boxes, scores",
    [
        (np.array([[0, 0, 10, 10]], dtype=float), np.array([[0.1, 0.3]])),  # nothing above
        (np.zeros((0, 4)), np.zeros((0, 3))),  # no candidates
        (np.array([[0, 0, 10, 10]], dtype=float), np.zeros((1, 0))),  # no classes
        (np.array([[0, 0, 10, 10]], dtype=float), np.array([[np.nan, np.nan]])),
    ],
)
def test_multiclass_returns_none_when_nothing_is_kept(boxes, scores):
    assert mod.multiclass_nms(boxes, scores, 0.5, 0.3) is None


@pytest.mark.parametrize(
    "boxes, scores, error",
    [
        (np.zeros((2, 4)), np.array([0.5, 0.6]), IndexError),  # 1-D scores: no shape[1]
        (np.zeros((2, 4)), np.full((3, 2), 0.9), IndexError),  # rows do not match
        (np.zeros((2, 4)), [[0.9], [0.8]], AttributeError),  # a list has no shape
        (np.zeros((2, 4)), np.full((2, 1), 0.9).astype(object), None),
    ],
)
def test_multiclass_bad_input_raises_what_numpy_raises(boxes, scores, error):
    assert_agree("multiclass_nms", boxes, scores, 0.5, 0.3)
    if error is not None:
        with pytest.raises(error):
            mod.multiclass_nms(boxes, scores, 0.5, 0.3)


@pytest.mark.parametrize("dtype", [np.int32, np.uint8, np.float32, np.float64])
def test_multiclass_extra_box_columns_are_carried_and_result_is_float64(dtype):
    boxes = np.array([[0, 0, 10, 10, 7], [30, 30, 40, 40, 9]], dtype=dtype)
    scores = np.array([[0.9, 0.2], [0.8, 0.7]], dtype=np.float32)
    got = mod.multiclass_nms(boxes, scores, 0.5, 0.5)
    assert got.dtype == np.float64 and got.shape == (3, 7)
    assert got[:, :5].tolist() == [[0, 0, 10, 10, 7], [30, 30, 40, 40, 9], [30, 30, 40, 40, 9]]
    assert got[:, 6].tolist() == [0.0, 0.0, 1.0]


# ----------------------------------------------------------------------------
# non_max_suppression_cv


class FakeOpenCV:
    """Stands in for cv2: records the NMSBoxes call and returns `result`."""

    def __init__(self, result):
        self.calls = []
        self.dnn = types.SimpleNamespace(NMSBoxes=self.nms_boxes)
        self.result = result

    def nms_boxes(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


@pytest.fixture
def fake_cv2(monkeypatch):
    def install(result):
        fake = FakeOpenCV(result)
        monkeypatch.setattr(mod, "cv2", fake)
        return fake

    return install


def test_cv_hands_opencv_float64_boxes_and_python_float_scores(fake_cv2):
    fake = fake_cv2((0,))
    boxes = [[0, 0, 10, 10], (1, 2, 3, 4), np.array([5, 6, 7, 8], dtype=np.uint8)]
    scores = np.array([1, 2, 3, 4], dtype=np.int64)  # the surplus score is ignored
    assert mod.non_max_suppression_cv(boxes, scores) == [0]
    [(args, kwargs)] = fake.calls
    assert args == ()
    assert list(kwargs) == ["bboxes", "scores", "score_threshold", "nms_threshold"]
    assert kwargs["score_threshold"] == 0.5 and kwargs["nms_threshold"] == 0.5
    assert type(kwargs["bboxes"]) is list and len(kwargs["bboxes"]) == 3
    for box, given in zip(kwargs["bboxes"], boxes):
        assert type(box) is np.ndarray and box.dtype == np.float64 and box.shape == (4,)
        assert box.tolist() == list(np.asarray(given, dtype=float))
    assert kwargs["scores"] == [1.0, 2.0, 3.0] and all(type(s) is float for s in kwargs["scores"])


def test_cv_thresholds_and_float_scores_pass_unchanged(fake_cv2):
    fake = fake_cv2(())
    marker, score = object(), 0.625
    mod.non_max_suppression_cv([[0, 0, 1, 1]], [score], marker, iou_threshold=3)
    kwargs = fake.calls[0][1]
    assert kwargs["score_threshold"] is marker and kwargs["nms_threshold"] == 3
    assert kwargs["scores"][0] is score


class TupleChild(tuple):
    pass


@pytest.mark.parametrize(
    "result, expected, expected_type",
    [
        ((), [], list),
        ((2, 0), [2, 0], list),
        (TupleChild((1,)), [1], list),
        (np.zeros((0,), dtype=np.int32), [], list),
        (np.zeros((0, 1), dtype=np.int32), [], list),
        (np.array([[2], [0]], dtype=np.int32), [2, 0], np.ndarray),  # older OpenCV: (k, 1)
        (np.array([2, 0], dtype=np.int32), [2, 0], np.ndarray),
    ],
)
def test_cv_normalises_opencvs_result(fake_cv2, result, expected, expected_type):
    fake_cv2(result)
    got = mod.non_max_suppression_cv([[0, 0, 1, 1]] * 3, [0.9, 0.8, 0.7])
    assert type(got) is expected_type
    if expected_type is np.ndarray:
        assert got.ndim == 1 and got.tolist() == expected and got is not result
    else:
        assert got == expected


@pytest.mark.parametrize("empty", [[], np.zeros((0, 4)), ()])
def test_cv_empty_input_touches_neither_scores_nor_opencv(fake_cv2, empty):
    fake = fake_cv2(None)
    assert mod.non_max_suppression_cv(empty, None) == []
    assert fake.calls == []


@pytest.mark.parametrize(
    "boxes, scores, error",
    [
        (5, [0.5], TypeError),
        ([[0, 0, 1, 1], [2, 2, 1, 1]], [0.5], IndexError),  # a score missing
        ([[0, 0, 1, 1]], ["high"], ValueError),
        ([[0, 0, 1, 1]], [None], TypeError),
        ([["a", 0, 1, 1]], [0.5], ValueError),
    ],
)
def test_cv_bad_input_raises_the_conversions_error(fake_cv2, boxes, scores, error):
    fake = fake_cv2(())
    with pytest.raises(error):
        mod.non_max_suppression_cv(boxes, scores)
    assert fake.calls == []


def test_cv_with_the_installed_opencv_matches_a_direct_call():
    rng = np.random.default_rng(16)
    for case in range(12):
        n = int(rng.integers(1, 40))
        boxes = as_tlwh(random_boxes(rng, n, np.float64))
        scores = rng.integers(0, 10, n) / 10
        given = boxes if case % 2 else boxes.astype(np.int32).tolist()
        assert_agree("non_max_suppression_cv", given, scores, 0.35, [0.2, 0.5][case % 2])


# ----------------------------------------------------------------------------
# Module names are read at the moment of use


class NumpyProxy:
    """Forwards every attribute to numpy and notes which ones were used."""

    def __init__(self):
        self.used = []

    def __getattr__(self, name):
        self.used.append(name)
        return getattr(np, name)


@pytest.fixture
def numpy_proxy(monkeypatch):
    proxy = NumpyProxy()
    monkeypatch.setattr(mod, "np", proxy)
    return proxy


PASS_OF_FAST = ["maximum", "maximum", "minimum", "minimum", "maximum", "maximum", "delete", "concatenate", "where"]
PASS_OF_NMS = ["maximum", "maximum", "minimum", "minimum", "maximum", "maximum", "where"]


@pytest.mark.parametrize(
    "name, args, used",
    [
        ("non_max_suppression_fast", ([[0, 0, 4, 4], [9, 0, 4, 4]], 0.5), ["array", "argsort"] + PASS_OF_FAST * 2),
        ("non_max_suppression_fast", (np.array([[0, 0, 4, 4], [1, 1, 4, 4]]), 0.5), ["argsort"] + PASS_OF_FAST),
        ("non_max_suppression_slow", ([[0, 0, 4, 4], [9, 0, 4, 4], [20, 0, 4, 4]], 0.5),
         ["array", "argsort", "delete", "delete", "delete"]),
        ("nms", (np.array([[0, 0, 4, 4], [9, 0, 12, 4.0]]), np.array([0.5, 0.4]), 0.5), PASS_OF_NMS * 2),
        ("multiclass_nms", (np.array([[0, 0, 4, 4], [9, 0, 12, 4.0]]), np.array([[0.5, 0.0], [0.4, 0.9]]), 0.5, 0.3),
         PASS_OF_NMS * 2 + ["ones", "concatenate"] + PASS_OF_NMS + ["ones", "concatenate", "concatenate"]),
        ("non_max_suppression_cv", ([[0, 0, 4, 4], [9, 0, 4, 4]], [0.9, 0.8]), ["array", "array"]),
        ("calc_iou", ([0, 0, 4, 4], [1, 1, 4, 4]), []),
    ],
)
def test_a_rebound_np_is_used_for_every_numpy_operation(monkeypatch, numpy_proxy, name, args, used):
    got = getattr(mod, name)(*args)
    assert numpy_proxy.used == used
    monkeypatch.setattr(mod, "np", np)
    expected = getattr(mod, name)(*args)
    assert comparable(got) == comparable(expected)


@pytest.mark.parametrize("name", ["np", "nms"])
def test_a_missing_module_name_raises_name_error(monkeypatch, name):
    monkeypatch.delattr(mod, name)
    with pytest.raises(NameError, match=f"name '{name}' is not defined"):
        mod.multiclass_nms(np.array([[0, 0, 4, 4.0]]), np.array([[0.9]]), 0.5, 0.3)


def test_multiclass_calls_the_module_nms_once_per_class_with_candidates(monkeypatch):
    calls = []

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return ref_nms(*args)

    monkeypatch.setattr(mod, "nms", spy)
    boxes = np.array([[0, 0, 10, 10], [1, 1, 11, 11], [50, 50, 60, 60]], dtype=np.float64)
    scores = np.array([[0.9, 0.1, 0.0], [0.8, 0.1, 0.7], [0.2, 0.1, 0.95]])
    got = mod.multiclass_nms(boxes, scores, 0.5, 0.3)
    assert [len(args) for args, kwargs in calls] == [3, 3] and all(kw == {} for _, kw in calls)
    (boxes0, scores0, thr0), (boxes2, scores2, thr2) = (args for args, _ in calls)
    assert boxes0.tolist() == boxes[:2].tolist() and scores0.tolist() == [0.9, 0.8] and thr0 == 0.5
    assert boxes2.tolist() == boxes[1:].tolist() and scores2.tolist() == [0.7, 0.95] and thr2 == 0.5
    assert got[:, 5].tolist() == [0.0, 2.0, 2.0]


def test_multiclass_takes_whatever_the_module_nms_returns(monkeypatch):
    boxes = np.array([[0, 0, 10, 10], [50, 50, 60, 60]], dtype=np.float64)
    scores = np.array([[0.9, 0.8], [0.7, 0.6]])
    monkeypatch.setattr(mod, "nms", lambda b, s, t: [] if s[0] == 0.9 else [1, 0])
    got = mod.multiclass_nms(boxes, scores, 0.5, 0.3)
    assert got.tolist() == [[50, 50, 60, 60, 0.6, 1.0], [0, 0, 10, 10, 0.8, 1.0]]
    monkeypatch.setattr(mod, "nms", lambda b, s, t: ())
    assert mod.multiclass_nms(boxes, scores, 0.5, 0.3) is None


RUNAWAY_RECURSIONS = {
    # np.maximum bound to a partial of nms itself: every pass calls nms again
    # with no Python frame in between; the literal path's levels are the
    # largest native ones.
    "nms": (
        """
import functools, types, numpy as np
from norla_sdk.detection.utils import nms as mod
boxes = np.array([[0, 0, 10, 10], [1, 1, 10, 10]], dtype=np.float64)
scores = np.array([0.5, 0.4])
def recurse():
    numpy = mod.np
    mod.np = types.SimpleNamespace(maximum=functools.partial(mod.nms, boxes), minimum=np.minimum, where=np.where)
    try:
        mod.nms(boxes, scores, 0.5)
    finally:
        mod.np = numpy
def after():
    return [int(i) for i in mod.nms(boxes, scores, 0.5)]
""",
        "[0]",
    ),
    # A box whose items are read through Python code that calls calc_iou.
    "calc_iou": (
        """
from norla_sdk.detection.utils import nms as mod
class Box:
    def __len__(self):
        return 4
    def __getitem__(self, index):
        return mod.calc_iou(self, self)
def recurse():
    mod.calc_iou(Box(), Box())
def after():
    return mod.calc_iou([0, 0, 10, 10], [5, 5, 10, 10])
""",
        "0.14285714285714285",
    ),
    # The module's nms starts multiclass_nms again: the per-class call of
    # the native kernel is on every level.
    "multiclass_nms": (
        """
import numpy as np
from norla_sdk.detection.utils import nms as mod
boxes = np.array([[0, 0, 10, 10], [1, 1, 10, 10]], dtype=np.float64)
scores = np.array([[0.9, 0.1], [0.8, 0.7]])
def again(valid_boxes, valid_scores, threshold):
    return mod.multiclass_nms(boxes, scores, 0.5, 0.3)
def recurse():
    nms = mod.nms
    mod.nms = again
    try:
        mod.multiclass_nms(boxes, scores, 0.5, 0.3)
    finally:
        mod.nms = nms
def after():
    return mod.multiclass_nms(boxes, scores, 0.5, 0.3).tolist()
""",
        "[[0.0, 0.0, 10.0, 10.0, 0.9, 0.0], [1.0, 1.0, 10.0, 10.0, 0.7, 1.0]]",
    ),
}


@pytest.mark.parametrize("stack_size", RUNAWAY_STACKS, ids=stack_id)
@pytest.mark.parametrize("path", sorted(RUNAWAY_RECURSIONS))
def test_runaway_recursion_through_native_callables_raises_recursion_error(run_runaway_recursion, path, stack_size):
    setup, after = RUNAWAY_RECURSIONS[path]
    lines = run_runaway_recursion(setup, stack_size, RUNAWAY_STACKS)
    assert_ended_in_recursion_error(lines, after, stack_size)


# ----------------------------------------------------------------------------
# Import-time behaviour


def test_import_needs_opencv_before_numpy(run_python, tmp_path):
    fake = tmp_path / "fake"
    fake.mkdir()
    (fake / "cv2.py").write_text("FAKE = True\n")
    code = """
import importlib, sys

def attempt():
    try:
        importlib.import_module("norla_sdk.detection.utils.nms")
    except ImportError as exc:
        return type(exc).__name__, exc.name, "norla_sdk.detection.utils.nms" in sys.modules
    return "imported"

sys.modules["cv2"] = None
sys.modules["numpy"] = None
print(attempt())  # both missing: OpenCV is reported
del sys.modules["numpy"]
print(attempt(), "numpy" in sys.modules)  # OpenCV alone missing: numpy never imported
del sys.modules["cv2"]

requested = []
class Recorder:
    def find_spec(self, name, path=None, target=None):
        if name in ("cv2", "numpy"):
            requested.append(name)
        return None
sys.meta_path.insert(0, Recorder())
print(attempt(), requested)
mod = sys.modules["norla_sdk.detection.utils.nms"]
print(getattr(mod.cv2, "FAKE", False), mod.np is sys.modules["numpy"], mod.__doc__)
print([name for name in vars(mod) if not name.startswith("__")])
"""
    result = run_python(code, extra_path=fake)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "('ModuleNotFoundError', 'cv2', False)",
        "('ModuleNotFoundError', 'cv2', False) False",
        "imported ['cv2', 'numpy']",
        "True True None",
        str(["cv2", "np"] + NAMES),
    ]


OPENCV_INSTALL_NOTE = (
    "norla_sdk.detection.utils.nms needs OpenCV's Python binding: "
    'pip install "norla_sdk[opencv]", or a system binding such as python3-opencv'
)

# How cv2 is kept away: (setup run before the import, or the text of a cv2.py
# shadowing the installed one). The path finder that skips cv2 gives the very
# error of an environment without OpenCV.
KEEP_OPENCV_AWAY = {
    "not installed": """
from importlib.machinery import PathFinder
class WithoutOpenCV:
    @staticmethod
    def find_spec(name, path=None, target=None):
        return None if name.partition(".")[0] == "cv2" else PathFinder.find_spec(name, path, target)
sys.meta_path[sys.meta_path.index(PathFinder)] = WithoutOpenCV
""",
    "blocked in sys.modules": "sys.modules['cv2'] = None",
    "installed, its own dependency missing": ("cv2.py", "import cv2_backend\n"),
}

# (how, the error's message, whether the error names the install)
MISSING_OPENCV = [
    ("not installed", "No module named 'cv2'", True),
    ("blocked in sys.modules", "import of cv2 halted; None in sys.modules", True),
    ("installed, its own dependency missing", "No module named 'cv2_backend'", False),
]


@pytest.mark.parametrize("how, message, names_the_install", MISSING_OPENCV)
def test_import_without_opencv_says_which_install_brings_it(run_python, tmp_path, how, message, names_the_install):
    setup, extra_path = KEEP_OPENCV_AWAY[how], None
    if isinstance(setup, tuple):
        extra_path = tmp_path / "shadow"
        extra_path.mkdir()
        (extra_path / setup[0]).write_text(setup[1])
        setup = ""
    code = f"""
import sys
{setup}
try:
    import norla_sdk.detection.utils.nms
except ImportError as exc:
    print(repr((type(exc).__name__, str(exc), getattr(exc, "__notes__", []))))
"""
    result = run_python(code, extra_path=extra_path)
    assert result.returncode == 0, result.stderr
    # Exception notes exist from 3.11 on; before, the error is left as it is.
    notes = [OPENCV_INSTALL_NOTE] if names_the_install and sys.version_info >= (3, 11) else []
    assert result.stdout == repr(("ModuleNotFoundError", message, notes)) + "\n"
