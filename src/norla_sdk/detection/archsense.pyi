"""Model architecture vocabulary, detection from a model name, validation against a configuration."""

import logging
from typing import Optional as Optional

from norla_sdk.logging import get_logger as get_logger

logger: logging.Logger

class ModelArchitecture:
    """Constants for supported model architectures."""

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

class YoloModelFilesInfo:
    """File extensions for YOLO model files."""

    MODEL_FILE_EXTS: list[str]
    LABEL_FILE_EXTS: list[str]
    EXTRA_INFO_FILE_EXTS: list[str]

class FasterRcnnBackbone:
    """Faster R-CNN backbone architectures."""

    RESNET50_FPN: str  # "faster_rcnn_resnet50"
    RESNET101_FPN: str  # "faster_rcnn_resnet101"

def detect_model_architecture(model_name: str, base_model: Optional[str] = None) -> str: ...
def check_model_architecture(config: dict, model_name: str) -> str: ...
