"""Reference leaks: every public callable, many times, on its main and error
paths. Allocated blocks and the arguments' reference counts must not grow.

The suite runs a short pass (NORLA_LEAK_CALLS, 300 calls a case); CI runs
it with tens of thousands. A deliberately leaking control proves that the
check sees a leak of one block or one reference per call.
"""

import ctypes
import gc
import logging
import os
import sys

import numpy as np
import pytest

from nms_reference import ForwardingNumpy
from norla_sdk.constants import variables
from norla_sdk.detection import archsense
from norla_sdk.detection.utils import nms as nms_module
from norla_sdk.structures.spillq import SpillQueue

CALLS = int(os.environ.get("NORLA_LEAK_CALLS", "300"))

incref = ctypes.pythonapi.Py_IncRef
incref.argtypes = [ctypes.py_object]
incref.restype = None


def attempt(call, args):
    try:
        call(*args)
    except Exception:
        pass


def growth(call, args):
    """Blocks and per-argument references gained over CALLS calls, after a warm-up."""
    for _ in range(max(CALLS // 10, 20)):
        attempt(call, args)
    gc.collect()
    refs = reference_counts(args)
    blocks = sys.getallocatedblocks()
    for _ in range(CALLS):
        attempt(call, args)
    gc.collect()
    blocks = sys.getallocatedblocks() - blocks
    return blocks, [after - before for after, before in zip(reference_counts(args), refs)]


def reference_counts(args):
    # None and the booleans are shared by all code: their counts are noise.
    return [0 if arg is None or type(arg) is bool else sys.getrefcount(arg) for arg in args]


def assert_no_leak(call, args):
    blocks, refs = growth(call, args)
    # Caches and free lists move by a few blocks; a leak moves by one or
    # more per call.
    assert blocks < CALLS // 3, f"{blocks} blocks gained over {CALLS} calls"
    assert refs == [0] * len(args), f"argument reference counts changed by {refs}"


class QuietLogger:
    def warning(self, message):
        pass


BOXES = np.array([[0, 0, 10, 10], [1, 1, 11, 11], [50, 50, 60, 60], [52, 50, 61, 60]], dtype=np.float32)
SCORES = np.array([0.9, 0.8, 0.7, 0.6], dtype=np.float32)
CLASS_SCORES = np.stack([SCORES, SCORES[::-1]], axis=1)
TLWH = [[0, 0, 4, 4], [1, 1, 4, 4], [9, 0, 4, 4]]


def full_queue(**kwargs):
    q = SpillQueue(4, **kwargs)
    for i in range(4):
        q.put(i)
    return q


def refill_and_drain(q, n, **kwargs):
    for i in range(n):
        q.put(i)
    return q.drain_fast(n, **kwargs)


def failing_factory(source):
    next(source)
    raise KeyError("factory")


# (id, callable, arguments, exception expected from the first call or None)
NMS_CASES = [
    ("calc_iou", lambda: nms_module.calc_iou, ([0, 0, 4, 4], [1, 1, 4, 4]), None),
    ("calc_iou short box", lambda: nms_module.calc_iou, ([0, 0, 4], [1, 1, 4, 4]), IndexError),
    ("calc_iou zero union", lambda: nms_module.calc_iou, ([0, 0, 0, 0], [0, 0, 0, 0]), ZeroDivisionError),
    ("nms", lambda: nms_module.nms, (BOXES, SCORES, 0.45), None),
    ("nms bad scores", lambda: nms_module.nms, (BOXES, None, 0.45), Exception),
    ("fast tlwh", lambda: nms_module.non_max_suppression_fast, (TLWH, 0.5), None),
    ("fast corners", lambda: nms_module.non_max_suppression_fast, (BOXES, 0.5, "xyxy"), None),
    ("fast bad boxes", lambda: nms_module.non_max_suppression_fast, ("bad", 0.5), Exception),
    ("slow", lambda: nms_module.non_max_suppression_slow, (TLWH, 0.5), None),
    ("slow bad boxes", lambda: nms_module.non_max_suppression_slow, ([[1, 2]], 0.5), IndexError),
    ("multiclass", lambda: nms_module.multiclass_nms, (BOXES, CLASS_SCORES, 0.45, 0.1), None),
    ("multiclass none kept", lambda: nms_module.multiclass_nms, (BOXES, CLASS_SCORES, 0.45, 2.0), None),
    ("multiclass 1-d scores", lambda: nms_module.multiclass_nms, (BOXES, SCORES, 0.45, 0.1), IndexError),
    ("cv", lambda: nms_module.non_max_suppression_cv, (BOXES.tolist(), SCORES.tolist()), None),
    ("cv bad boxes", lambda: nms_module.non_max_suppression_cv, ([[1, 2]], [0.5]), Exception),
]


@pytest.fixture(params=["as imported", "literal path"])
def numpy_binding(request, monkeypatch):
    if request.param == "literal path":
        monkeypatch.setattr(nms_module, "np", ForwardingNumpy())


@pytest.mark.parametrize("name, function, args, error", NMS_CASES, ids=[case[0] for case in NMS_CASES])
def test_detection_functions(numpy_binding, name, function, args, error):
    call = function()
    if error:
        with pytest.raises(error):
            call(*args)
    else:
        call(*args)
    assert_no_leak(call, args)


QUEUE_CASES = [
    ("construct", SpillQueue, (8,), None),
    ("construct bad size", SpillQueue, ("8",), TypeError),
    ("put on a full queue", lambda q, x: q.put(x), (full_queue(), "x"), None),
    ("put with debug", lambda q, x: q.put(x), (full_queue(debug=False), "x"), None),
    ("put bad timeout", lambda q, x: q.put(x, timeout="1"), (full_queue(), "x"), TypeError),
    ("put zero capacity", lambda q, x: q.put(x), (SpillQueue(0), "x"), IndexError),
    ("drain", lambda q: refill_and_drain(q, 5), (SpillQueue(8),), None),
    ("drain to tuple", lambda q: refill_and_drain(q, 5, dest_factory=tuple), (SpillQueue(8),), None),
    ("drain failing factory", lambda q: refill_and_drain(q, 5, dest_factory=failing_factory), (SpillQueue(8),),
     KeyError),
    ("drain bad count", lambda q: q.drain_fast("3"), (SpillQueue(8),), TypeError),
]


@pytest.mark.parametrize("name, call, args, error", QUEUE_CASES, ids=[case[0] for case in QUEUE_CASES])
def test_queue_methods(name, call, args, error):
    if name == "put with debug":
        args[0].debug = True
        args[0].logger = QuietLogger()
    if error:
        with pytest.raises(error):
            call(*args)
    assert_no_leak(call, args)


ARCHSENSE_CASES = [
    ("detect", archsense.detect_model_architecture, ("yolov5s.pt",), None),
    ("detect with base", archsense.detect_model_architecture, ("model.onnx", "yolox_nano"), None),
    ("detect bad name", archsense.detect_model_architecture, (5,), TypeError),
    ("check", archsense.check_model_architecture, ({"base_model": "yolov5"}, "yolov5s.pt"), None),
    ("check unknown", archsense.check_model_architecture, ({"base_model": "mystery"}, "other.pt"), None),
    ("check no base model", archsense.check_model_architecture, ({}, "x.pt"), None),
    ("check bad config", archsense.check_model_architecture, (None, "x.pt"), TypeError),
]


@pytest.fixture
def quiet_logging():
    logging.disable(logging.CRITICAL)
    yield
    logging.disable(logging.NOTSET)


@pytest.mark.parametrize("name, call, args, error", ARCHSENSE_CASES, ids=[case[0] for case in ARCHSENSE_CASES])
def test_architecture_functions(quiet_logging, name, call, args, error):
    if error:
        with pytest.raises(error):
            call(*args)
    assert_no_leak(call, args)


@pytest.mark.parametrize("name", ["get_node_id", "get_node_type", "get_norla_dir", "get_container_dir", "get_log_dir"])
def test_node_functions(monkeypatch, tmp_path, name):
    monkeypatch.setattr(variables, "NORLA_DIR", str(tmp_path / "norla"))
    monkeypatch.setenv("NODE_ID", "cam01")
    assert_no_leak(getattr(variables, name), ())
    # The error path: a file where the container directory belongs.
    monkeypatch.setattr(variables, "NORLA_DIR", str(tmp_path / "blocked"))
    os.makedirs(tmp_path / "blocked")
    (tmp_path / "blocked" / "unknown_cam01").write_text("")
    if name in ("get_container_dir", "get_log_dir"):
        with pytest.raises(FileExistsError):
            getattr(variables, name)()
    assert_no_leak(getattr(variables, name), ())
    surplus = object()
    with pytest.raises(TypeError):
        getattr(variables, name)(surplus)
    assert_no_leak(getattr(variables, name), (surplus,))


def returns_a_list(format):
    return []


def annotations_made_again(f):
    # Setting __annotate__ drops the dict it made; the read makes a new one.
    f.__annotate__ = f.__annotate__
    return f.__annotations__


def annotations_from_a_failing_annotate(f):
    f.__annotate__ = returns_a_list
    return f.__annotations__


from_3_14 = pytest.mark.skipif(sys.version_info < (3, 14), reason="__annotate__ is new in 3.14")

# The annotation attributes of a native function, read, made again and set,
# and their errors.
ANNOTATION_CASES = [
    pytest.param(lambda f: f.__signature__, id="signature"),
    pytest.param(lambda f: f.__annotations__, id="annotations"),
    pytest.param(lambda f: f.__annotate__(1), id="annotate", marks=from_3_14),
    pytest.param(lambda f: f.__annotate__(9), id="annotate unknown format", marks=from_3_14),
    pytest.param(lambda f: f.__annotate__("1"), id="annotate bad format", marks=from_3_14),
    pytest.param(annotations_made_again, id="annotations made again", marks=from_3_14),
    pytest.param(annotations_from_a_failing_annotate, id="annotate returns no dict", marks=from_3_14),
    pytest.param(lambda f: setattr(f, "__annotations__", {"value": "str"}), id="annotations set", marks=from_3_14),
    pytest.param(lambda f: setattr(f, "__annotate__", 5), id="annotate set to no callable", marks=from_3_14),
]


@pytest.mark.parametrize("call", ANNOTATION_CASES)
def test_annotation_attributes(call):
    # A function of its own: some cases change it.
    function = pytest.importorskip("norla_sdk._coretest").new_result_probe()
    assert_no_leak(call, (function,))


@pytest.mark.parametrize(
    "leak, args",
    [
        (lambda: incref(object()), ()),  # one object never freed per call
        (lambda arg: incref(arg), ([],)),  # one reference to the argument per call
    ],
    ids=["block", "reference"],
)
def test_the_check_sees_a_deliberate_leak(leak, args):
    with pytest.raises(AssertionError):
        assert_no_leak(leak, args)
