"""The differential harness of the detection functions.

Three implementations of each function must do the same with the same
input: the module as it runs (native wherever it can), the module's literal
path (its `np` bound to a forwarding object, so every numpy operation is
made one by one) and the plain numpy reference of nms_reference.py. What a
call does is its outcome (its result, or its exception's type and message,
and every warning); outcomes are compared through one canonical form, which
keeps element types, dtypes, shapes and every bit of every number. Random
input comes from one generator of clustered boxes and tied scores.
"""

import math
import platform
import warnings

import numpy as np

from nms_reference import (
    on_literal_path,
    ref_calc_iou,
    ref_multiclass_nms,
    ref_nms,
    ref_non_max_suppression_cv,
    ref_non_max_suppression_fast,
    ref_non_max_suppression_slow,
)
from norla_sdk.detection.utils import nms as mod

REFERENCES = {
    "calc_iou": ref_calc_iou,
    "non_max_suppression_cv": ref_non_max_suppression_cv,
    "non_max_suppression_fast": ref_non_max_suppression_fast,
    "non_max_suppression_slow": ref_non_max_suppression_slow,
    "nms": ref_nms,
    "multiclass_nms": ref_multiclass_nms,
}

# OpenCV's binding (4.5, on the boards) fails some inputs without setting an
# error, which the interpreter reports as a SystemError naming the OpenCV
# function; the module hands it on unchanged.
OPENCV_SYSTEM_ERROR = "<built-in function NMSBoxes>"


# ----------------------------------------------------------------------------
# Outcomes and their comparison


def outcome(function, *args):
    """What a call does: ("returned", result) or ("raised", exception type,
    message), and the warnings it showed as (category, message) pairs."""
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        try:
            result = ("returned", function(*args))
        except Exception as error:  # the comparison is the point
            result = ("raised", type(error), str(error))
    return result, [(w.category, str(w.message)) for w in shown]


def assert_ordinary(result):
    """A result or an ordinary exception: a SystemError means that a native
    function broke the interpreter's rules (returned NULL without an error,
    or a value with one set), unless OpenCV's binding raised it."""
    if result[0] == "raised" and result[1] is SystemError:
        assert result[2].startswith(OPENCV_SYSTEM_ERROR), f"a native function broke the rules: SystemError: {result[2]}"


def comparable(value):
    """What must be equal between two results: types and element types,
    dtypes, shapes and the bytes of every number (NaN equals NaN, -0.0 is
    not 0.0)."""
    if isinstance(value, (list, tuple)):
        return (type(value), [comparable(v) for v in value])
    if isinstance(value, np.ndarray) and value.dtype.hasobject:
        return (type(value), value.dtype, value.shape, [comparable(v) for v in value.ravel(order="K").tolist()])
    if isinstance(value, (np.ndarray, np.generic)):
        return (type(value), value.dtype, value.shape, value.tobytes())
    if isinstance(value, float):
        return (type(value), "nan" if math.isnan(value) else (value, math.copysign(1.0, value)))
    return (type(value), value)


def assert_same_outcome(got, expected, names=("got", "expected")):
    """Two outcomes of `outcome` are the same: the same warnings, and the
    same exception (type and message) or equal comparable results. `names`
    name the two in the failure's message. (The messages are spelled out:
    pytest rewrites the asserts of test modules only.)"""
    (result, shown), (expected_result, expected_shown) = got, expected
    assert_ordinary(result)
    assert_ordinary(expected_result)
    first, second = names
    assert shown == expected_shown, f"warnings differ: {first} {shown!r}, {second} {expected_shown!r}"
    same = result == expected_result if result[0] == "raised" or expected_result[0] == "raised" else (
        comparable(result[1]) == comparable(expected_result[1]))
    assert same, f"outcomes differ: {first} {result!r}, {second} {expected_result!r}"


def literal(name):
    """The module's function `name`, called on its literal path."""
    return on_literal_path(getattr(mod, name))


def assert_agree(name, *args):
    """The module's `name` as it runs, on its literal path and the reference
    do the same with `args`; returns the module's outcome (its first part)."""
    native = outcome(getattr(mod, name), *args)
    assert_same_outcome(native, outcome(literal(name), *args), ("module", "literal path"))
    assert_same_outcome(native, outcome(REFERENCES[name], *args), ("module", "reference"))
    return native[0]


# ----------------------------------------------------------------------------
# Random input


def random_boxes(rng, n, dtype, spread=6.0, size=(4, 40), degenerate=False):
    """n corner boxes around n // 10 + 1 centres, coordinates on a half-pixel
    grid so that edges, areas and IoU values tie often. `degenerate` adds,
    from three boxes on, two boxes of zero or negative extent (unsigned: of
    zero) and an exact copy of the first (zero unions, 0/0 overlaps), and
    now and then a NaN coordinate in a floating dtype."""
    centres = rng.uniform(0, 200, size=(n // 10 + 1, 2))
    corner = centres[rng.integers(0, len(centres), n)] + rng.normal(0, spread, size=(n, 2))
    extent = rng.uniform(size[0], size[1], size=(n, 2))
    unsigned = np.dtype(dtype).kind == "u"
    if degenerate and n > 2:
        flat = rng.choice(n, size=2, replace=False)
        for row in flat:
            extent[row, rng.integers(0, 2)] = 0 if unsigned else rng.choice([0, -1, -3])
        copy = rng.integers(0, n)
        corner[copy], extent[copy] = corner[flat[0]], extent[flat[0]]
    boxes = np.round(np.concatenate([corner, corner + extent], axis=1) * 2) / 2
    if unsigned:
        boxes = np.abs(boxes)
    if degenerate and np.dtype(dtype).kind == "f" and n and rng.random() < 0.3:
        boxes[rng.integers(0, n), rng.integers(0, 4)] = np.nan
    return boxes.astype(dtype)


def as_tlwh(corners):
    """Corner boxes as left, top, width, height."""
    return np.concatenate([corners[:, :2], corners[:, 2:4] - corners[:, :2]], axis=1)


def tied_scores(rng, shape, dtype, levels=6, divisor=5):
    """Scores drawn from `levels` steps (0, 1/divisor, 2/divisor, ... in a
    floating dtype, 0, 1, 2, ... in any other), so that many tie."""
    steps = rng.integers(0, levels, size=shape)
    return (steps / divisor).astype(dtype) if np.dtype(dtype).kind == "f" else steps.astype(dtype)


def vector_widths():
    """The score scan's vector widths in bytes that this processor offers,
    as it reports them: 16 everywhere, 32 (AVX2) and 64 (AVX-512F) on
    x86-64."""
    widths = [16]
    if platform.machine() in ("x86_64", "AMD64"):
        try:
            with open("/proc/cpuinfo") as info:
                flags = next((line.split(":", 1)[1].split() for line in info if line.startswith("flags")), [])
        except OSError:
            flags = []
        widths += [width for width, flag in ((32, "avx2"), (64, "avx512f")) if flag in flags]
    return widths
