"""Model architecture vocabulary, detection from a model name and validation
against a configuration dictionary."""

import collections
import inspect
import json
import logging
import types
import typing

import pytest

import norla_sdk.logging
from norla_sdk.detection import archsense

MODULE = "norla_sdk.detection.archsense"

ARCHITECTURES = [
    ("YOLOv3", "yolov3"),
    ("YOLOv3_TINY", "yolov3_tiny"),
    ("YOLOv4", "yolov4"),
    ("YOLOv4_TINY", "yolov4_tiny"),
    ("YOLOv5", "yolov5"),
    ("YOLOv6", "yolov6"),
    ("YOLOv7", "yolov7"),
    ("YOLOv8", "yolov8"),
    ("YOLOv9", "yolo_v9"),
    ("YOLOR", "yolor"),
    ("YOLOX", "yolox"),
    ("YOLOX_NANO", "yolox_nano"),
    ("YOLOX_TINY", "yolox_tiny"),
    ("YOLOX_S", "yolox_s"),
    ("YOLOX_M", "yolox_m"),
    ("YOLOX_L", "yolox_l"),
    ("YOLOX_X", "yolox_x"),
    ("NORLA_PERSON_DETECTION", "norla_person_detection"),
    ("YOLOX_MIX", "person_detection"),
    ("FasterRCNN", "faster_rcnn"),
    ("RT_DETR", "rtdetr"),
    ("RF_DETR", "rfdetr"),
    ("SSD", "ssd"),
    ("OTHER", "other"),
]


class RecordingLogger:
    """Stands in for the module's logger; keeps (level, message) in call order.

    Every call must be one positional exact str and nothing else.
    """

    def __init__(self):
        self.calls = []

    def _record(self, level, args, kwargs):
        assert not kwargs and len(args) == 1 and type(args[0]) is str, (level, args, kwargs)
        self.calls.append((level, args[0]))

    def warning(self, *args, **kwargs):
        self._record("warning", args, kwargs)

    def info(self, *args, **kwargs):
        self._record("info", args, kwargs)


@pytest.fixture
def log(monkeypatch):
    recorder = RecordingLogger()
    monkeypatch.setattr(archsense, "logger", recorder)
    return recorder


@pytest.fixture
def restore_lists():
    """Undo what a test does to the shared lists."""
    lists = [archsense.AVAILABLE_YOLOX_ARCHITECTURES] + [
        value for value in vars(archsense.YoloModelFilesInfo).values() if type(value) is list
    ]
    saved = [list(items) for items in lists]
    yield
    for items, contents in zip(lists, saved):
        items[:] = contents


def not_recognised(name, default="other"):
    return ("info", f"Could not detect architecture from model name '{name}', defaulting to '{default}'")


def hint_not_in_name(hint, name):
    return ("warning", f"Base model '{hint}' not found in model name '{name}'")


def not_matched(architecture, name):
    return ("warning", f"Architecture '{architecture}' not matched to model name '{name}'")


def not_defined(architecture, name):
    return ("info", f"Model architecture ({architecture}) was not defined, will try to detect from model name ({name})")


def undefined(architecture, name):
    return ("info", f"Undefined model architecture '{architecture}', will try to detect from model name ({name})")


# --- module and vocabulary ---------------------------------------------------


def test_module_docstring_and_namespace_order():
    assert archsense.__name__ == MODULE
    assert archsense.__doc__ == (
        "Model architecture detection and utility functions for object detection models.\n"
        "\n"
        "This module provides utilities for identifying model architectures from model names\n"
        "and directories, supporting various YOLO versions, DETR models, and other architectures.\n"
    )
    public = [name for name in vars(archsense) if not name.startswith("__")]
    assert public == [
        "Optional",
        "get_logger",
        "logger",
        "ModelArchitecture",
        "AVAILABLE_YOLOX_ARCHITECTURES",
        "YoloModelFilesInfo",
        "FasterRcnnBackbone",
        "detect_model_architecture",
        "check_model_architecture",
    ]
    assert archsense.Optional is typing.Optional
    assert archsense.get_logger is norla_sdk.logging.get_logger
    assert archsense.logger is norla_sdk.logging.get_logger("ARCHSENSE")


@pytest.mark.parametrize(
    "cls, doc",
    [
        ("ModelArchitecture", "Constants for supported model architectures."),
        ("YoloModelFilesInfo", "File extensions for YOLO model files."),
        ("FasterRcnnBackbone", "Faster R-CNN backbone architectures."),
    ],
)
def test_classes_are_ordinary_classes(cls, doc):
    klass = getattr(archsense, cls)
    assert type(klass) is type
    assert klass.__bases__ == (object,)
    assert klass.__module__ == MODULE
    assert klass.__name__ == klass.__qualname__ == cls
    assert klass.__doc__ == doc
    assert not [name for name, value in vars(klass).items() if callable(value)]
    assert list(vars(klass))[:2] == ["__module__", "__doc__"]  # as a class statement orders them
    instance = klass()  # nothing stops callers from instantiating
    assert isinstance(instance, klass)


def test_model_architecture_values_order_and_distinctness():
    cls = archsense.ModelArchitecture
    attributes = [(name, value) for name, value in vars(cls).items() if not name.startswith("__")]
    assert attributes == ARCHITECTURES
    assert all(type(value) is str for _, value in attributes)
    public = [name for name in dir(cls) if not name.startswith("_")]
    assert sorted(public) == sorted(name for name, _ in ARCHITECTURES)
    assert len({value for _, value in attributes}) == 24
    # The irregular ones, spelled out.
    assert cls.YOLOv9 == "yolo_v9"
    assert cls.YOLOX_MIX == "person_detection"
    assert cls.NORLA_PERSON_DETECTION == "norla_person_detection"
    assert (cls.RT_DETR, cls.RF_DETR) == ("rtdetr", "rfdetr")


def test_lists_and_backbones():
    assert type(archsense.AVAILABLE_YOLOX_ARCHITECTURES) is list
    assert archsense.AVAILABLE_YOLOX_ARCHITECTURES == [
        "yolox_nano", "yolox_tiny", "yolox_l", "yolox_m", "yolox_x", "yolox_s"
    ]
    files = archsense.YoloModelFilesInfo
    assert [(n, v) for n, v in vars(files).items() if not n.startswith("__")] == [
        ("MODEL_FILE_EXTS", [".pth", ".pt", ".weights", ".tar", ".onnx"]),
        ("LABEL_FILE_EXTS", [".txt", ".names"]),
        ("EXTRA_INFO_FILE_EXTS", [".json"]),
    ]
    assert all(type(v) is list for n, v in vars(files).items() if not n.startswith("__"))
    backbones = archsense.FasterRcnnBackbone
    assert [(n, v) for n, v in vars(backbones).items() if not n.startswith("__")] == [
        ("RESNET50_FPN", "faster_rcnn_resnet50"),
        ("RESNET101_FPN", "faster_rcnn_resnet101"),
    ]


def test_lists_are_shared_mutable_objects(restore_lists):
    from norla_sdk.detection.archsense import AVAILABLE_YOLOX_ARCHITECTURES, YoloModelFilesInfo

    AVAILABLE_YOLOX_ARCHITECTURES.append("yolox_custom")
    YoloModelFilesInfo.MODEL_FILE_EXTS.append(".engine")
    assert archsense.AVAILABLE_YOLOX_ARCHITECTURES[-1] == "yolox_custom"
    assert archsense.YoloModelFilesInfo.MODEL_FILE_EXTS[-1] == ".engine"


# --- function objects ---------------------------------------------------------

DETECT_DOC_LINES = [
    "Detect model architecture from model name and optional base model hint.",
    "    ",
    "    Args:",
    "        model_name: Name of the model file or directory.",
    "        base_model: Optional hint for the base model architecture.",
    "    ",
    "    Returns:",
    "        Detected model architecture string.",
    "    ",
    "    Example:",
    '        >>> detect_model_architecture("yolov5s.pt")',
    "        'yolov5'",
    '        >>> detect_model_architecture("rtdetr_r50vd.pth")',
    "        'rtdetr'",
    "    ",
]

CHECK_DOC_LINES = [
    "Check and validate model architecture from config and model name.",
    "    ",
    "    This function validates the architecture specified in config against the",
    "    model name and attempts to auto-detect if not specified or invalid.",
    "    ",
    "    Args:",
    "        config: Configuration dictionary with optional 'base_model' key.",
    "        model_name: Name of the model file or directory.",
    "    ",
    "    Returns:",
    "        Validated or detected model architecture string.",
    "    ",
    "    Example:",
    "        >>> config = {'base_model': 'yolov5'}",
    "        >>> check_model_architecture(config, 'yolov5s.pt')",
    "        'yolov5'",
    "    ",
]


@pytest.mark.parametrize(
    "name, doc_lines, defaults, annotations, signature",
    [
        (
            "detect_model_architecture",
            DETECT_DOC_LINES,
            (None,),
            [("model_name", "str"), ("base_model", "Optional[str]"), ("return", "str")],
            "(model_name: 'str', base_model: 'Optional[str]' = None) -> 'str'",
        ),
        (
            "check_model_architecture",
            CHECK_DOC_LINES,
            None,
            [("config", "dict"), ("model_name", "str"), ("return", "str")],
            "(config: 'dict', model_name: 'str') -> 'str'",
        ),
    ],
)
def test_function_metadata(name, doc_lines, defaults, annotations, signature):
    function = getattr(archsense, name)
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == MODULE
    assert function.__doc__ == "\n".join(doc_lines)
    assert function.__defaults__ == defaults
    assert function.__kwdefaults__ is None
    assert list(function.__annotations__.items()) == annotations
    assert str(inspect.signature(function)) == signature


def test_docstring_examples(log):
    assert archsense.detect_model_architecture("yolov5s.pt") == "yolov5"
    assert archsense.detect_model_architecture("rtdetr_r50vd.pth") == "rtdetr"
    assert archsense.check_model_architecture({"base_model": "yolov5"}, "yolov5s.pt") == "yolov5"
    assert log.calls == []


# --- detection from a model name ----------------------------------------------

DETECT_CASES = [
    # YOLO family, versions and "tiny"
    ("yolov5s.pt", None, "yolov5", []),
    ("YOLOv5s.ONNX", None, "yolov5", []),
    ("yolov3.weights", None, "yolov3", []),
    ("yolov3-tiny.weights", None, "yolov3_tiny", []),
    ("YOLOv4-Tiny.cfg", None, "yolov4_tiny", []),
    ("yolov4.weights", None, "yolov4", []),
    ("yolov6n.onnx", None, "yolov6", []),
    ("yolov7-tiny.pt", None, "yolov7", []),  # "tiny" only counts with v3 and v4
    ("yolov8n.pt", None, "yolov8", []),
    ("yolo_v9c.pt", None, "yolo_v9", []),
    ("yolov9-e.pt", None, "yolo_v9", []),
    ("yolov10n.pt", None, "other", []),  # YOLO without a known version: silent
    ("yolo11n.pt", None, "other", []),
    ("tiny_yolo.pt", None, "other", []),
    # order consequences
    ("yolov8_v3.pt", None, "yolov3", []),  # lowest version marker wins
    ("yolov5_v4_tiny.pt", None, "yolov4_tiny", []),
    ("yolor_p6.pt", None, "yolor", []),
    ("yolor_yolox.pt", None, "yolor", []),  # yolor before yolox
    ("yolox_s.pth", None, "yolox", []),  # sizes never come from the name
    ("YOLOX-Nano_v5.onnx", None, "yolox", []),  # yolox before the version rules
    ("yolo_ssd.pt", None, "other", []),  # yolo before ssd
    ("yolov5_rtdetr.pt", None, "yolov5", []),
    ("ssd_mobilenet_v2", None, "ssd", []),
    ("SSD300_rtdetr.pth", None, "ssd", []),  # ssd before rtdetr
    ("rtdetr_r50vd.pth", None, "rtdetr", []),
    ("rtdetr_rfdetr.pth", None, "rtdetr", []),  # rtdetr before rfdetr
    ("rfdetr_base.pth", None, "rfdetr", []),
    ("rfdetr_faster_rcnn.pth", None, "rfdetr", []),  # detr before Faster R-CNN
    ("faster_rcnn_r50.pth", None, "faster_rcnn", []),
    ("rcnn_faster.pth", None, "faster_rcnn", []),
    ("FasterRCNN.pt", None, "faster_rcnn", []),
    # nothing recognised: info message quoting the name as passed
    ("mask_rcnn.pth", None, "other", [not_recognised("mask_rcnn.pth")]),
    ("Mask_RCNN.PTH", None, "other", [not_recognised("Mask_RCNN.PTH")]),
    ("faster.pth", None, "other", [not_recognised("faster.pth")]),
    ("rt_detr_r18.pth", None, "other", [not_recognised("rt_detr_r18.pth")]),
    ("RF-DETR_base.pth", None, "other", [not_recognised("RF-DETR_base.pth")]),
    ("", None, "other", [not_recognised("")]),
    # a valid hint wins, and warns when the lower-cased name lacks it
    ("model.onnx", "yolov5", "yolov5", [hint_not_in_name("yolov5", "model.onnx")]),
    ("YOLOv5s.pt", "yolov5", "yolov5", []),
    ("yolov9c.pt", "yolo_v9", "yolo_v9", [hint_not_in_name("yolo_v9", "yolov9c.pt")]),
    ("people.onnx", "person_detection", "person_detection", [hint_not_in_name("person_detection", "people.onnx")]),
    ("norla_person_detection.onnx", "person_detection", "person_detection", []),
    ("yolov8n.pt", "yolox_s", "yolox_s", [hint_not_in_name("yolox_s", "yolov8n.pt")]),
    ("YOLOX_S.pth", "yolox_s", "yolox_s", []),
    # ignored hints: the name rules decide
    ("yolov5s.pt", "other", "yolov5", []),
    ("yolov5s.pt", "", "yolov5", []),
    ("model.onnx", "other", "other", [not_recognised("model.onnx")]),
    ("model.onnx", "YOLOv5", "other", [not_recognised("model.onnx")]),  # attribute name, not a value
    ("model.onnx", "resnet", "other", [not_recognised("model.onnx")]),
    ("yolov8n.pt", "OTHER", "yolov8", []),
]


@pytest.mark.parametrize("name, hint, expected, calls", DETECT_CASES)
def test_detect_model_architecture(log, name, hint, expected, calls):
    detect = archsense.detect_model_architecture
    for call in (lambda: detect(name, hint), lambda: detect(model_name=name, base_model=hint)):
        log.calls.clear()
        assert call() == expected
        assert log.calls == calls
    if hint is None:
        log.calls.clear()
        assert detect(name) == expected
        assert log.calls == calls


def test_valid_hint_is_returned_itself(log):
    hint = "".join(["yolo", "v5"])  # not the interned identifier
    assert archsense.detect_model_architecture("yolov5s.pt", base_model=hint) is hint


@pytest.mark.parametrize(
    "args, kwargs, parameter",
    [
        ((b"yolov5s.pt",), {}, "model_name"),
        ((None,), {}, "model_name"),
        ((type("Name", (str,), {})("yolov5s.pt"),), {}, "model_name"),
        (("yolov5s.pt", 5), {}, "base_model"),
        (("yolov5s.pt",), {"base_model": b"yolov5"}, "base_model"),
        (("yolov5s.pt", type("Hint", (str,), {})("yolov5")), {}, "base_model"),
        ((None, 5), {}, "model_name"),
    ],
)
def test_detect_refuses_wrong_argument_types(log, args, kwargs, parameter):
    with pytest.raises(TypeError, match=f"'{parameter}'"):
        archsense.detect_model_architecture(*args, **kwargs)
    assert log.calls == []


# --- validation against a configuration ---------------------------------------

CHECK_CASES = [
    ({"base_model": "yolov5"}, "yolov5s.pt", "yolov5", []),
    ({"base_model": "yolov5"}, "YOLOv5s.PT", "yolov5", []),
    ({"base_model": "yolov5"}, "yolov8n.pt", "yolov5", [not_matched("yolov5", "yolov8n.pt")]),
    ({"base_model": "person_detection"}, "people.onnx", "person_detection",
     [not_matched("person_detection", "people.onnx")]),
    ({"base_model": "faster_rcnn", "other": 1}, "Faster_RCNN_R50.pth", "faster_rcnn", []),
    # missing or false entries become "other"
    ({}, "yolov8n.pt", "yolov8", [not_matched("other", "yolov8n.pt"), not_defined("other", "yolov8n.pt")]),
    ({"base_model": None}, "yolov8n.pt", "yolov8",
     [not_matched("other", "yolov8n.pt"), not_defined("other", "yolov8n.pt")]),
    ({"base_model": ""}, "YOLOv8n.PT", "yolov8",
     [not_matched("other", "YOLOv8n.PT"), not_defined("other", "YOLOv8n.PT")]),
    ({"base_model": 0}, "yolov8n.pt", "yolov8",
     [not_matched("other", "yolov8n.pt"), not_defined("other", "yolov8n.pt")]),
    ({"base_model": []}, "yolov8n.pt", "yolov8",
     [not_matched("other", "yolov8n.pt"), not_defined("other", "yolov8n.pt")]),
    ({"base_model": "other"}, "yolov5s.pt", "yolov5",
     [not_matched("other", "yolov5s.pt"), not_defined("other", "yolov5s.pt")]),
    ({}, "other_model.pt", "other", [not_defined("other", "other_model.pt"), not_recognised("other_model.pt")]),
    # unrecognised strings: warning, info, then whatever detection logs
    ({"base_model": "YOLOv5"}, "yolov5s.pt", "yolov5",
     [not_matched("YOLOv5", "yolov5s.pt"), undefined("YOLOv5", "yolov5s.pt")]),
    ({"base_model": "YOLOv5"}, "YOLOv5s.PT", "yolov5",
     [not_matched("YOLOv5", "YOLOv5s.PT"), undefined("YOLOv5", "YOLOv5s.PT")]),
    ({"base_model": "resnet"}, "model.onnx", "other",
     [not_matched("resnet", "model.onnx"), undefined("resnet", "model.onnx"), not_recognised("model.onnx")]),
    ({"base_model": "v5"}, "yolov5s.pt", "yolov5", [undefined("v5", "yolov5s.pt")]),
]


@pytest.mark.parametrize("config, name, expected, calls", CHECK_CASES)
def test_check_model_architecture(log, config, name, expected, calls):
    before = dict(config)
    assert archsense.check_model_architecture(config, name) == expected
    assert log.calls == calls
    assert config == before


def test_configured_identifier_is_returned_itself(log):
    value = "".join(["rt", "detr"])
    assert archsense.check_model_architecture({"base_model": value}, "rtdetr_l.pth") is value


@pytest.mark.parametrize(
    "args, parameter",
    [
        ((collections.OrderedDict(base_model="yolov5"), "yolov5s.pt"), "config"),
        ((collections.defaultdict(str), "yolov5s.pt"), "config"),
        ((types.MappingProxyType({}), "yolov5s.pt"), "config"),
        ((None, "yolov5s.pt"), "config"),
        (({}, None), "model_name"),
        (({}, b"yolov5s.pt"), "model_name"),
        (({}, type("Name", (str,), {})("yolov5s.pt")), "model_name"),
        ((None, None), "config"),  # tested in parameter order
    ],
)
def test_check_refuses_wrong_argument_types(log, args, parameter):
    with pytest.raises(TypeError, match=f"'{parameter}'"):
        archsense.check_model_architecture(*args)
    assert log.calls == []


@pytest.mark.parametrize("value", [5, 2.5, ["yolov5"], ("yolov5",), True])
def test_non_string_base_model_fails_the_substring_test(log, value):
    with pytest.raises(TypeError, match="'in <string>' requires string as left operand"):
        archsense.check_model_architecture({"base_model": value}, "yolov5s.pt")
    assert log.calls == []


class Tag(str):
    """A str subclass with its own text form, as f-strings insert it."""

    def __format__(self, spec):
        return f"<{str.__str__(self)}>"


def test_str_subclass_base_model_cannot_leave_the_function(log):
    # A known identifier: returned, then refused by the result check.
    with pytest.raises(TypeError):
        archsense.check_model_architecture({"base_model": Tag("yolov5")}, "yolov5s.pt")
    assert log.calls == []
    # Anything else goes on to detection, which refuses it as its hint.
    with pytest.raises(TypeError, match="'base_model'"):
        archsense.check_model_architecture({"base_model": Tag("resnet")}, "model.onnx")
    assert log.calls == [
        ("warning", "Architecture '<resnet>' not matched to model name 'model.onnx'"),
        ("info", "Undefined model architecture '<resnet>', will try to detect from model name (model.onnx)"),
    ]
    log.calls.clear()
    with pytest.raises(TypeError, match="'base_model'"):
        archsense.check_model_architecture({"base_model": Tag("other")}, "other.pt")
    assert log.calls == [("info", "Model architecture (<other>) was not defined, will try to detect from model name (other.pt)")]


def test_failing_truth_test_propagates(log):
    class Ambiguous:
        def __bool__(self):
            raise ValueError("ambiguous truth value")

    with pytest.raises(ValueError, match="ambiguous"):
        archsense.check_model_architecture({"base_model": Ambiguous()}, "yolov5s.pt")
    assert log.calls == []


# --- names read at call time ----------------------------------------------------


def test_rebinding_identifiers_changes_rules_results_and_validity(log, monkeypatch):
    cls = archsense.ModelArchitecture
    monkeypatch.setattr(cls, "YOLOv5", "yolo5_custom")
    monkeypatch.setattr(cls, "RT_DETR", "detr")
    monkeypatch.setattr(cls, "OTHER", "unknown")
    detect = archsense.detect_model_architecture
    assert detect("yolov5s.pt") == "yolo5_custom"
    assert detect("detr_r50.pth") == "detr"  # rule 5 compares with the current value
    assert detect("model.onnx") == "unknown"
    assert detect("yolo11n.pt") == "unknown"
    assert log.calls == [not_recognised("model.onnx", default="unknown")]
    log.calls.clear()
    # "yolov5" is no longer an identifier; "yolo5_custom" is.
    assert detect("model.onnx", "yolo5_custom") == "yolo5_custom"
    assert archsense.check_model_architecture({"base_model": "yolov5"}, "yolov5s.pt") == "yolo5_custom"
    assert log.calls == [
        hint_not_in_name("yolo5_custom", "model.onnx"),
        undefined("yolov5", "yolov5s.pt"),
    ]


def test_added_attribute_becomes_valid_and_private_ones_do_not(log, monkeypatch):
    cls = archsense.ModelArchitecture
    assert archsense.detect_model_architecture("centernet.onnx", "centernet") == "other"
    monkeypatch.setattr(cls, "CENTERNET", "centernet", raising=False)
    monkeypatch.setattr(cls, "_HIDDEN", "hidden", raising=False)
    log.calls.clear()
    assert archsense.detect_model_architecture("centernet.onnx", "centernet") == "centernet"
    assert archsense.check_model_architecture({"base_model": "centernet"}, "CenterNet_r18.pth") == "centernet"
    assert archsense.detect_model_architecture("hidden.onnx", "hidden") == "other"
    assert log.calls == [not_recognised("hidden.onnx")]
    monkeypatch.delattr(cls, "CENTERNET")
    assert archsense.check_model_architecture({"base_model": "centernet"}, "centernet.onnx") == "other"


def test_rebinding_the_class_itself(log, monkeypatch):
    class Vocabulary:
        YOLOv8 = "v8"
        RT_DETR = "rtdetr"
        RF_DETR = "rfdetr"
        OTHER = "none"

    monkeypatch.setattr(archsense, "ModelArchitecture", Vocabulary)
    assert archsense.detect_model_architecture("yolov8n.pt") == "v8"
    assert archsense.detect_model_architecture("x.pt") == "none"
    assert archsense.check_model_architecture({"base_model": "v8"}, "yolov8n.pt") == "v8"
    assert archsense.check_model_architecture({"base_model": "yolov8"}, "yolov8n.pt") == "v8"
    with pytest.raises(AttributeError, match="YOLOv5"):
        archsense.detect_model_architecture("yolov5s.pt")
    monkeypatch.delattr(archsense, "ModelArchitecture")
    with pytest.raises(NameError, match="name 'ModelArchitecture' is not defined"):
        archsense.detect_model_architecture("yolov5s.pt")


def test_identifiers_of_the_wrong_type(log, monkeypatch):
    cls = archsense.ModelArchitecture
    monkeypatch.setattr(cls, "YOLOv8", 8)
    with pytest.raises(TypeError):
        archsense.detect_model_architecture("yolov8n.pt")  # result must be a str
    monkeypatch.setattr(cls, "RT_DETR", 5)
    with pytest.raises(TypeError, match="'in <string>' requires string"):
        archsense.detect_model_architecture("model.onnx")
    monkeypatch.setattr(cls, "RT_DETR", "rtdetr")
    monkeypatch.setattr(cls, "OTHER", Tag("other"))
    with pytest.raises(TypeError):
        archsense.detect_model_architecture("model.onnx")
    assert log.calls == [not_recognised("model.onnx", default="<other>")]


def test_rebinding_the_logger_redirects_messages(log, monkeypatch):
    archsense.detect_model_architecture("model.onnx")
    second = RecordingLogger()
    monkeypatch.setattr(archsense, "logger", second)
    archsense.detect_model_architecture("model.onnx")
    assert len(log.calls) == 1 and len(second.calls) == 1
    monkeypatch.delattr(archsense, "logger")
    assert archsense.detect_model_architecture("yolov5s.pt") == "yolov5"  # nothing to log
    with pytest.raises(NameError, match="name 'logger' is not defined"):
        archsense.detect_model_architecture("model.onnx")


def test_logger_exceptions_propagate(monkeypatch):
    class Failing:
        def warning(self, message):
            raise RuntimeError("warning failed")

        def info(self, message):
            raise RuntimeError("info failed")

    monkeypatch.setattr(archsense, "logger", Failing())
    with pytest.raises(RuntimeError, match="warning failed"):
        archsense.detect_model_architecture("model.onnx", "yolov5")
    with pytest.raises(RuntimeError, match="info failed"):
        archsense.detect_model_architecture("model.onnx")
    with pytest.raises(RuntimeError, match="warning failed"):
        archsense.check_model_architecture({}, "model.onnx")
    with pytest.raises(RuntimeError, match="info failed"):
        archsense.check_model_architecture({}, "other.onnx")


def test_rebinding_detection_changes_validation(log, monkeypatch):
    seen = []

    def fake(*args, **kwargs):
        seen.append((args, kwargs))
        return "from_fake"

    monkeypatch.setattr(archsense, "detect_model_architecture", fake)
    assert archsense.check_model_architecture({"base_model": "resnet"}, "resnet.onnx") == "from_fake"
    assert archsense.check_model_architecture({}, "other.onnx") == "from_fake"
    assert archsense.check_model_architecture({"base_model": "yolov5"}, "yolov5s.pt") == "yolov5"  # not called
    assert seen == [(("resnet.onnx", "resnet"), {}), (("other.onnx", "other"), {})]
    monkeypatch.setattr(archsense, "detect_model_architecture", lambda *args: None)
    assert archsense.check_model_architecture({}, "other.onnx") is None
    monkeypatch.setattr(archsense, "detect_model_architecture", lambda *args: 3)
    with pytest.raises(TypeError):
        archsense.check_model_architecture({}, "other.onnx")


def test_messages_reach_the_package_logger(caplog):
    with caplog.at_level(logging.INFO, logger="norla_sdk.ARCHSENSE"):
        assert archsense.check_model_architecture({}, "yolov8n.pt") == "yolov8"
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("norla_sdk.ARCHSENSE", "WARNING", "Architecture 'other' not matched to model name 'yolov8n.pt'"),
        ("norla_sdk.ARCHSENSE", "INFO",
         "Model architecture (other) was not defined, will try to detect from model name (yolov8n.pt)"),
    ]


# --- import -------------------------------------------------------------------

IMPORT_SCRIPT = r"""
import json, sys, types

results = {}

def attempt(label):
    try:
        import norla_sdk.detection.archsense as module
    except BaseException as exc:
        results[label] = [type(exc).__name__, str(exc), "norla_sdk.detection.archsense" in sys.modules]
        return None
    results[label] = "imported"
    return module

import norla_sdk  # the real package; only its logging submodule is replaced

sys.modules["norla_sdk.logging"] = None
attempt("no logging module")

sys.modules["norla_sdk.logging"] = types.ModuleType("norla_sdk.logging")
attempt("no get_logger")

def refusing(name):
    raise RuntimeError("no logger for " + name)

sys.modules["norla_sdk.logging"].get_logger = refusing
attempt("get_logger raises")

calls = []
sentinel = object()

def get_logger(*args, **kwargs):
    calls.append([list(args), kwargs])
    return sentinel

sys.modules["norla_sdk.logging"].get_logger = get_logger
module = attempt("fake logging")
results["calls"] = calls
results["logger is result"] = module.logger is sentinel
results["get_logger bound"] = module.get_logger is get_logger
import importlib
importlib.import_module("norla_sdk.detection.archsense")
results["calls after second import"] = len(calls)
print(json.dumps(results))
"""


def test_import_obtains_its_logger_once_and_fails_without_one(run_python):
    result = run_python(IMPORT_SCRIPT)
    assert result.returncode == 0, result.stderr
    results = json.loads(result.stdout)
    name, message, left_behind = results["no logging module"]
    assert name == "ModuleNotFoundError" and "norla_sdk.logging" in message and not left_behind
    assert results["no get_logger"][:2] == [
        "ImportError", "cannot import name 'get_logger' from 'norla_sdk.logging' (unknown location)"
    ]
    assert results["get_logger raises"] == ["RuntimeError", "no logger for ARCHSENSE", False]
    assert results["fake logging"] == "imported"
    assert results["calls"] == [[["ARCHSENSE"], {}]]
    assert results["logger is result"] and results["get_logger bound"]
    assert results["calls after second import"] == 1
