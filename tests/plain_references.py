"""The architecture and node functions written out in plain Python: the
oracles that tests/test_fuzz.py compares the modules with. They read the
module's vocabulary, root and the process environment at call time, as the
modules do, and log through the logger they are given."""

import os

from norla_sdk.constants import variables
from norla_sdk.detection import archsense


HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE


def type_name(cls):
    """The name that the interpreter's messages give a type (its tp_name):
    classes made at run time by their name, static types of extension
    modules by their full dotted name."""
    if cls.__module__ == "builtins" or cls.__flags__ & HEAP_TYPE:
        return cls.__name__
    return f"{cls.__module__}.{cls.__qualname__}"


def require_type(parameter, value, expected, allow_none=False):
    """The modules' argument check: exactly this type (or None)."""
    if type(value) is expected or (allow_none and value is None):
        return
    wanted = f"{expected.__name__} or None" if allow_none else expected.__name__
    raise TypeError(f"Argument '{parameter}' has incorrect type (expected {wanted}, got {type_name(type(value))})")


def identifiers():
    vocabulary = archsense.ModelArchitecture
    return [getattr(vocabulary, name) for name in dir(vocabulary) if not name.startswith("_")]


def detect_model_architecture(logger, model_name, base_model=None):
    require_type("model_name", model_name, str)
    require_type("base_model", base_model, str, allow_none=True)
    vocabulary = archsense.ModelArchitecture
    lower = model_name.lower()
    if base_model is not None and base_model != "" and base_model != "other" and base_model in identifiers():
        if base_model not in lower:
            logger.warning("Base model '" + base_model + "' not found in model name '" + model_name + "'")
        return base_model
    if "yolor" in lower:
        return vocabulary.YOLOR
    if "yolox" in lower:
        return vocabulary.YOLOX
    if "yolo" in lower:
        for marker, plain, tiny in (("v3", "YOLOv3", "YOLOv3_TINY"), ("v4", "YOLOv4", "YOLOv4_TINY"),
                                    ("v5", "YOLOv5", None), ("v6", "YOLOv6", None), ("v7", "YOLOv7", None),
                                    ("v8", "YOLOv8", None), ("v9", "YOLOv9", None)):
            if marker in lower:
                return getattr(vocabulary, tiny if tiny and "tiny" in lower else plain)
        return vocabulary.OTHER
    if "ssd" in lower:
        return vocabulary.SSD
    if vocabulary.RT_DETR in lower:
        return vocabulary.RT_DETR
    if vocabulary.RF_DETR in lower:
        return vocabulary.RF_DETR
    if "faster" in lower and "rcnn" in lower:
        return vocabulary.FasterRCNN
    logger.info("Could not detect architecture from model name '" + model_name + "', defaulting to '"
                + format(vocabulary.OTHER, "") + "'")
    return vocabulary.OTHER


def check_model_architecture(logger, config, model_name):
    require_type("config", config, dict)
    require_type("model_name", model_name, str)
    architecture = config.get("base_model", "other")
    if not architecture:
        architecture = "other"
    if architecture not in model_name.lower():
        logger.warning("Architecture '" + format(architecture, "") + "' not matched to model name '"
                       + model_name + "'")
    if architecture != "other" and architecture in identifiers():
        if type(architecture) is not str:  # the result must be an exact str
            raise TypeError(f"Expected str, got {type_name(type(architecture))}")
        return architecture
    if architecture == "other":
        logger.info("Model architecture (" + format(architecture, "") + ") was not defined, will try to detect "
                    "from model name (" + model_name + ")")
    else:
        logger.info("Undefined model architecture '" + format(architecture, "") + "', will try to detect from "
                    "model name (" + model_name + ")")
    return detect_model_architecture(logger, model_name, architecture)


def get_node_id():
    return os.environ.get("RIVO_SIMULATION", os.environ.get("NODE_ID", ""))


def get_node_type():
    return os.environ.get("NODE_TYPE", "unknown")


def get_container_dir():
    container_dir = os.path.join(variables.NORLA_DIR, get_node_type() + "_" + get_node_id())
    os.makedirs(container_dir, exist_ok=True)
    return container_dir


def get_norla_dir():
    return variables.NORLA_DIR


def get_log_dir():
    log_dir = os.path.join(get_container_dir(), "logs")
    os.makedirs(log_dir, exist_ok=True)
    return log_dir
