"""Model architecture vocabulary, detection from a model name, validation against a configuration.

Identifiers are plain str constants (class attributes, not an enum): compare
them with ==, store them in configurations under "base_model". Messages go
to the standard logger norla_sdk.ARCHSENSE (the module attribute logger,
read at each call) and are printed only once the application configures
logging.
"""

import logging
from typing import Optional as Optional

from norla_sdk.logging import get_logger as get_logger

logger: logging.Logger
"""The standard logger norla_sdk.ARCHSENSE, obtained at import; rebind it to redirect the messages."""

class ModelArchitecture:
    """Constants for supported model architectures.

    Plain str class attributes; the values are the identifiers. Note
    YOLOv9 = "yolo_v9" (with an underscore) and YOLOX_MIX =
    "person_detection". OTHER = "other" is the identifier of an unknown
    architecture.
    """

    YOLOv3: str  # "yolov3"
    YOLOv3_TINY: str  # "yolov3_tiny"
    YOLOv4: str  # "yolov4"
    YOLOv4_TINY: str  # "yolov4_tiny"
    YOLOv5: str  # "yolov5"
    YOLOv6: str  # "yolov6"
    YOLOv7: str  # "yolov7"
    YOLOv8: str  # "yolov8"
    YOLOv9: str  # "yolo_v9"
    YOLOR: str  # "yolor"
    YOLOX: str  # "yolox"
    YOLOX_NANO: str  # "yolox_nano"
    YOLOX_TINY: str  # "yolox_tiny"
    YOLOX_S: str  # "yolox_s"
    YOLOX_M: str  # "yolox_m"
    YOLOX_L: str  # "yolox_l"
    YOLOX_X: str  # "yolox_x"
    NORLA_PERSON_DETECTION: str  # "norla_person_detection"
    YOLOX_MIX: str  # "person_detection"
    FasterRCNN: str  # "faster_rcnn"
    RT_DETR: str  # "rtdetr"
    RF_DETR: str  # "rfdetr"
    SSD: str  # "ssd"
    OTHER: str  # "other"

AVAILABLE_YOLOX_ARCHITECTURES: list[str]
"""The YOLOX size variants, in this order: "yolox_nano", "yolox_tiny",
"yolox_l", "yolox_m", "yolox_x", "yolox_s" (a shared, mutable list; neither
"yolox" nor "person_detection" is in it)."""

class YoloModelFilesInfo:
    """File extensions for YOLO model files.

    Each a list of extensions with the leading dot, shared by every reader
    (changing one changes it for all).
    """

    MODEL_FILE_EXTS: list[str]  # [".pth", ".pt", ".weights", ".tar", ".onnx"]
    LABEL_FILE_EXTS: list[str]  # [".txt", ".names"]
    EXTRA_INFO_FILE_EXTS: list[str]  # [".json"]

class FasterRcnnBackbone:
    """Faster R-CNN backbone architectures."""

    RESNET50_FPN: str  # "faster_rcnn_resnet50"
    RESNET101_FPN: str  # "faster_rcnn_resnet101"

def detect_model_architecture(model_name: str, base_model: Optional[str] = None) -> str:
    """The architecture identifier of a model, from its file or folder name.

    A base_model hint that is a valid identifier (a value of
    ModelArchitecture, case-sensitive: "yolov5", not "YOLOv5") wins; the
    function warns when the lower-cased name does not contain it. None, ""
    and "other" are no hint, and an invalid hint is ignored silently.
    Otherwise ordered substring rules on the lower-cased name decide, the
    first that matches: "yolor", "yolox", then "yolo" with the lowest
    version marker v3..v9 ("tiny" counts with v3 and v4; a "yolo" name
    without a known marker is "other", silently), then "ssd", "rtdetr",
    "rfdetr", "faster" with "rcnn". Nothing matching gives "other" with an
    info message. The YOLOX size variants and "person_detection" only come
    from a hint. Valid identifiers are read from ModelArchitecture at each
    call, so attributes added to it count.

    Args:
        model_name: file or folder name, e.g. "yolov5s.pt"; an exact str.
        base_model: optional hint, an exact str or None.

    Returns:
        An identifier (str): the hint object itself, or a value of
        ModelArchitecture.

    Raises:
        TypeError: model_name or base_model of another type (a str subclass
            or bytes too), naming the parameter; nothing is logged.

    Logs (logger norla_sdk.ARCHSENSE):
        warning "Base model '<hint>' not found in model name '<name>'";
        info "Could not detect architecture from model name '<name>',
        defaulting to 'other'".

    Example:
        >>> detect_model_architecture("yolov3-tiny.weights")
        'yolov3_tiny'
        >>> detect_model_architecture("model.onnx", "yolox_s")  # warns: no "yolox_s" in the name
        'yolox_s'
        >>> detect_model_architecture("yolov10n.pt")  # no known version marker
        'other'
    """

def check_model_architecture(config: dict, model_name: str) -> str:
    """The architecture of a model from its configuration, else its name.

    Reads config["base_model"] (missing or false: "other"). A valid
    identifier other than "other" is returned as configured, even when the
    name suggests another (then only a warning). "other" or an unknown
    string is reported at info level and the architecture is detected from
    the name by detect_model_architecture's rules.

    Args:
        config: the model's configuration, an exact dict (not a subclass
            such as OrderedDict); only "base_model" is read; not modified.
        model_name: file or folder name, an exact str.

    Returns:
        An identifier (str): the configured value or the detected one.

    Raises:
        TypeError: config or model_name of another type (config is tested
            first), naming the parameter; a "base_model" that is true but
            not a string (a number, a list), from the substring test.

    Logs (logger norla_sdk.ARCHSENSE):
        warning "Architecture '<a>' not matched to model name '<name>'"
        whenever the lower-cased name does not contain the configured value
        (for a missing "base_model" too, with 'other'); info "Model
        architecture (other) was not defined, will try to detect from model
        name (<name>)" or "Undefined model architecture '<a>', will try to
        detect from model name (<name>)"; then whatever detection logs.

    Example:
        >>> check_model_architecture({"base_model": "rtdetr"}, "rtdetr_l.pth")
        'rtdetr'
        >>> check_model_architecture({"base_model": "yolov5"}, "yolov8n.pt")  # warns
        'yolov5'
        >>> check_model_architecture({}, "yolov8n.pt")  # warns and informs
        'yolov8'
    """
