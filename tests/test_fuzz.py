"""Every public callable under generated hostile arguments.

Arrays of every dtype, rank, layout and stride built from arbitrary bytes,
NaN, infinities and huge numbers, and objects whose __len__, __getitem__,
__index__, __float__, __bool__ or __eq__ raise or lie. Every call must end
in a result or an ordinary Python exception (SystemError means a native
function broke the interpreter's rules), and each test has an oracle for
which: the detection functions must do what their literal path (the
module's `np` rebound to a forwarding object) and the plain numpy reference
do with the same input; the architecture and node functions what their
plain-Python formulations in plain_references.py do, log for log.

The suite runs a small fixed budget; CI runs thousands of examples
(NORLA_FUZZ_EXAMPLES).
"""

import math
import os

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, example, given, settings, strategies as st  # noqa: E402

import plain_references  # noqa: E402
from differential import assert_agree, assert_ordinary, assert_same_outcome, outcome  # noqa: E402
from norla_sdk.constants import variables  # noqa: E402
from norla_sdk.detection import archsense  # noqa: E402
from norla_sdk.structures.spillq import SpillQueue  # noqa: E402

EXAMPLES = int(os.environ.get("NORLA_FUZZ_EXAMPLES", "40"))
BUDGET = settings(
    max_examples=EXAMPLES,
    deadline=None,
    database=None,
    derandomize=EXAMPLES <= 100,  # the suite's short run is the same every time
    suppress_health_check=list(HealthCheck),
)

DTYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
          np.float16, np.float32, np.float64]
SPECIAL = [math.nan, math.inf, -math.inf, 1e308, -1e308, 5e-324, -0.0, 2.0**63, 3.4e38]


# --- arguments ----------------------------------------------------------


class Liar:
    """Answers the protocols it is asked about by raising or by lying."""

    def __init__(self, raises, value):
        self.raises = raises
        self.value = value

    def _answer(self, lie):
        if self.raises:
            raise ValueError("liar")
        return lie

    def __index__(self):
        return self._answer(2)

    def __int__(self):
        return self._answer(7)

    def __float__(self):
        return self._answer(math.nan)

    def __bool__(self):
        return self._answer(True)

    def __eq__(self, other):
        return self._answer("yes")

    def __lt__(self, other):
        return self._answer(Liar(self.raises, self.value))

    __gt__ = __le__ = __ge__ = __lt__
    __hash__ = object.__hash__

    def __repr__(self):
        return f"{type(self).__name__}(raises={self.raises}, value={self.value!r})"


class SequenceLiar(Liar):
    """A liar that also claims to be a sequence of three plain values."""

    def __len__(self):
        return self._answer(3)

    def __getitem__(self, key):
        return self._answer(self.value)

    def __iter__(self):
        return iter([self._answer(self.value)] * 3)


def numpy_scalar(dtype, value):
    with np.errstate(all="ignore"):
        return np.array(value).astype(dtype)[()]


scalars = st.one_of(
    st.integers(-(2**70), 2**70),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from(SPECIAL),
    st.builds(lambda dtype, value: numpy_scalar(dtype, value), st.sampled_from(DTYPES), st.floats(-1e6, 1e6)),
)
liars = st.builds(Liar, st.booleans(), st.one_of(scalars, st.none()))
sequence_liars = st.builds(SequenceLiar, st.booleans(), scalars)


@st.composite
def arrays(draw, max_rank=3):
    dtype = np.dtype(draw(st.sampled_from(DTYPES)))
    rank = draw(st.integers(0, max_rank))
    if rank == 2 and draw(st.booleans()):
        shape = (draw(st.integers(0, 8)), draw(st.sampled_from([4, 5, 6])))  # box-like
    else:
        shape = tuple(draw(st.lists(st.integers(0, 5), min_size=rank, max_size=rank)))
    size = int(np.prod(shape, dtype=np.int64))
    raw = draw(st.binary(min_size=size * dtype.itemsize, max_size=size * dtype.itemsize))
    a = np.frombuffer(raw, dtype).reshape(shape).copy()
    if dtype.kind == "f" and size:
        flat = a.reshape(-1)
        for index, value in draw(st.lists(st.tuples(st.integers(0, size - 1), st.sampled_from(SPECIAL)),
                                          max_size=3)):
            with np.errstate(over="ignore"):
                flat[index] = value
    layout = draw(st.sampled_from(["C", "F", "strided", "reversed", "read-only", "column slice"]))
    if layout == "F":
        a = np.asfortranarray(a)
    elif layout == "strided" and rank:
        a = np.repeat(a, 2, axis=0)[::2]
    elif layout == "reversed" and rank:
        a = a[::-1].copy()[::-1]
    elif layout == "read-only":
        a.setflags(write=False)
    elif layout == "column slice" and rank == 2:
        a = np.concatenate([a, a[:, :1]], axis=1)[:, : a.shape[1]]
    return a


numbers = st.one_of(scalars, liars)
sequences = st.one_of(
    st.lists(numbers, max_size=5),
    st.lists(st.lists(numbers, min_size=4, max_size=5), max_size=5),
    st.tuples(numbers, numbers, numbers, numbers),
)
anything = st.one_of(arrays(), sequences, numbers, st.none(), st.text(max_size=4), sequence_liars)
# The written detection algorithms index with np.where(overlap <= threshold)[0];
# with overlaps of two dimensions (boxes of rank 3, or nms scores of rank 2)
# that index list grows on every pass until memory runs out, on either path
# alike (MemoryError after many seconds). Those shapes are left out here so
# that the run stays bounded.
box_like = st.one_of(arrays(max_rank=2), sequences, sequence_liars)
score_like = st.one_of(arrays(max_rank=1), st.lists(numbers, max_size=5), sequence_liars)


# --- outcomes -----------------------------------------------------------


def call(function, *args):
    """What the call did (the first part of its outcome), which must be a
    result or an ordinary exception."""
    result, _ = outcome(function, *args)
    assert_ordinary(result)
    return result


# --- detection functions --------------------------------------------------

thresholds = st.one_of(st.floats(-2, 2), scalars, liars)


@BUDGET
@given(box_like, box_like)
def test_calc_iou(a, b):
    assert_agree("calc_iou", a, b)


@BUDGET
@given(box_like, score_like, thresholds)
def test_nms(boxes, scores, threshold):
    assert_agree("nms", boxes, scores, threshold)


@BUDGET
@given(box_like, box_like, thresholds, thresholds)
def test_multiclass_nms(boxes, scores, nms_thr, score_thr):
    assert_agree("multiclass_nms", boxes, scores, nms_thr, score_thr)


@BUDGET
@given(box_like, thresholds, st.one_of(st.sampled_from(["tlwh", "xyxy"]), anything))
def test_non_max_suppression_fast(boxes, threshold, frt):
    assert_agree("non_max_suppression_fast", boxes, threshold, frt)


@BUDGET
@given(box_like, thresholds)
def test_non_max_suppression_slow(boxes, threshold):
    assert_agree("non_max_suppression_slow", boxes, threshold)


@BUDGET
@given(box_like, box_like, thresholds, thresholds)
@example([0], (0, 0, 0, 0), 0.0, 0.0)  # a SystemError from OpenCV 4.5's binding on armhf
def test_non_max_suppression_cv(boxes, scores, score_threshold, iou_threshold):
    assert_agree("non_max_suppression_cv", boxes, scores, score_threshold, iou_threshold)


# --- the other modules ----------------------------------------------------


@BUDGET
@given(anything, anything, anything, anything, anything, st.lists(anything, max_size=6))
def test_spill_queue(batch_size, debug, block, timeout, max_items, items):
    made = call(SpillQueue, batch_size)
    q = made[1] if made[0] == "returned" else SpillQueue(3)
    q.debug = debug
    q.logger = Liar(False, None)
    for item in items:
        call(q.put, item, block, timeout)
    call(lambda: q.drain_fast(max_items, adjust_unfinished=debug))
    call(lambda: q.drain_fast(max_items, dest_factory=tuple))
    call(q.put_nowait, max_items)
    assert q.mutex.acquire(blocking=False)
    q.mutex.release()


class RecordingLogger:
    """Stands in for a logger: keeps every call, arguments and all."""

    def __init__(self):
        self.calls = []

    def warning(self, *args, **kwargs):
        self.calls.append(("warning", args, kwargs))

    def info(self, *args, **kwargs):
        self.calls.append(("info", args, kwargs))


def assert_logs_like_reference(name, *args):
    """archsense.<name>(*args) does what its plain formulation does: the
    same result or exception, and the same log calls in the same order."""
    module_log, reference_log = RecordingLogger(), RecordingLogger()
    logger = archsense.logger
    archsense.logger = module_log
    try:
        got = outcome(getattr(archsense, name), *args)
    finally:
        archsense.logger = logger
    expected = outcome(getattr(plain_references, name), reference_log, *args)
    assert_same_outcome(got, expected)
    assert module_log.calls == reference_log.calls


@BUDGET
@given(anything, anything, st.dictionaries(st.one_of(st.text(max_size=10), liars), anything, max_size=3),
       st.sampled_from(["yolov5", "yolox_nano", "other", "faster_rcnn"]))
def test_architecture_functions(name, base_model, config, known):
    assert_logs_like_reference("detect_model_architecture", name, base_model)
    assert_logs_like_reference("detect_model_architecture", name)
    assert_logs_like_reference("check_model_architecture", config, name)
    assert_logs_like_reference("check_model_architecture", {"base_model": base_model}, name)
    assert_logs_like_reference("check_model_architecture", {"base_model": known}, name)


# Model names that the rules tell apart, mixed into text.
MODEL_WORDS = ["yolo", "yolor", "yolox", "v3", "v4", "v5", "v9", "tiny", "ssd", "rtdetr", "rfdetr", "faster", "rcnn",
               "other", "YOLOv5", "person_detection", ".pt", "_"]
model_names = st.lists(st.one_of(st.sampled_from(MODEL_WORDS), st.text(max_size=3)), max_size=4).map("".join)
hints = st.one_of(st.none(), model_names, st.sampled_from([v for k, v in vars(archsense.ModelArchitecture).items()
                                                           if not k.startswith("_")]))


@settings(BUDGET, max_examples=max(EXAMPLES, 400))
@given(model_names, hints, st.dictionaries(st.sampled_from(["base_model", "other"]), hints, max_size=2))
def test_architecture_functions_on_model_names(name, hint, config):
    # Hostile arguments rarely get past the type checks: names and hints
    # built from the words the rules look for reach every rule. (Strings
    # cost little: even the suite's short run tries a few hundred.)
    assert_logs_like_reference("detect_model_architecture", name, hint)
    assert_logs_like_reference("check_model_architecture", config, name)


NODE_FUNCTIONS = ["get_node_id", "get_node_type", "get_norla_dir", "get_container_dir", "get_log_dir"]


# No "/" in the values: a node type with one names directories outside the
# temporary root, and CI runs as root.
@BUDGET
@given(st.dictionaries(st.sampled_from(["NODE_ID", "NODE_TYPE", "RIVO_SIMULATION"]),
                       st.text(alphabet=st.characters(blacklist_categories=["Cs"], blacklist_characters="\0/"),
                               max_size=8)))
def test_node_functions(tmp_path_factory, environment):
    root = str(tmp_path_factory.mktemp("root"))
    saved_root, saved_environ = variables.NORLA_DIR, dict(os.environ)
    variables.NORLA_DIR = root
    for name in ("NODE_ID", "NODE_TYPE", "RIVO_SIMULATION"):
        os.environ.pop(name, None)
    os.environ.update(environment)
    try:
        for name in NODE_FUNCTIONS:
            got = outcome(getattr(variables, name))
            if got[0][0] == "returned" and name.endswith("_dir") and name != "get_norla_dir":
                assert os.path.isdir(got[0][1]), f"{name} did not create {got[0][1]!r}"
            assert_same_outcome(got, outcome(getattr(plain_references, name)))
    finally:
        variables.NORLA_DIR = saved_root
        os.environ.clear()
        os.environ.update(saved_environ)
