"""Model architectures: detection from file names and validation of configurations."""

import logging

from norla_sdk.detection import archsense

MODEL_FILES = [
    "yolov5s.pt",
    "yolov3-tiny.weights",
    "yolo_v9c.pt",
    "yolox_s.pth",
    "rtdetr_r50vd.pth",
    "ssd_mobilenet_v2.onnx",
    "faster_rcnn_resnet50.pth",
    "mask_rcnn.pth",
]

CONFIGURATIONS = [
    ({"base_model": "yolov5"}, "yolov5s.pt"),
    ({"base_model": "yolov5"}, "yolov8n.pt"),
    ({}, "yolov8n.pt"),
    ({"base_model": "person_detection"}, "people_counter.onnx"),
]


class _Collect(logging.Handler):
    """Keeps the module's log lines so each can follow the call that made it."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.lines = []

    def emit(self, record):
        self.lines.append(f"      {record.levelname.lower()}: {record.getMessage()}")


def show(root, out):
    names = [name for name in dir(archsense.ModelArchitecture) if not name.startswith("_")]
    out(f"identifiers    : {len(names)}, e.g. YOLOv9 = {archsense.ModelArchitecture.YOLOv9!r}, "
        f"YOLOX_MIX = {archsense.ModelArchitecture.YOLOX_MIX!r}")
    out(f"model files    : {' '.join(archsense.YoloModelFilesInfo.MODEL_FILE_EXTS)}")
    # The module logs through the standard logger below; catch its lines here.
    logger = logging.getLogger("norla_sdk.ARCHSENSE")
    collect = _Collect()
    saved_level = logger.level
    logger.addHandler(collect)
    logger.setLevel(logging.INFO)

    def report(line):
        out(line)
        for logged in collect.lines:
            out(logged)
        collect.lines.clear()

    try:
        out("detected from the file name:")
        for name in MODEL_FILES:
            report(f"  {name:26} -> {archsense.detect_model_architecture(name)!r}")
        out("checked against the configuration:")
        for config, name in CONFIGURATIONS:
            report(f"  {str(config):36} {name:20} -> {archsense.check_model_architecture(config, name)!r}")
    finally:
        logger.removeHandler(collect)
        logger.setLevel(saved_level)
