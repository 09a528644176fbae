"""The architecture of each model an application is configured with.

Reads a JSON file that lists the models with their configuration
(`"base_model"` names the architecture; it may be left out), validates each
entry with check_model_architecture, which falls back to detecting the
architecture from the file name, compares it with what the file name alone
says (detect_model_architecture), and picks the post-processing to use.
Messages of the architecture module go to standard error.

    python examples/model_architecture.py [models.json]
"""

import json
import logging
import os
import sys

from norla_sdk.detection import archsense
from norla_sdk.detection.archsense import AVAILABLE_YOLOX_ARCHITECTURES, ModelArchitecture

DEFAULT_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "models.json")

# Architectures whose decoded output is one row per candidate box with a
# score per class: the shape multiclass_nms takes.
PER_CLASS_SCORES = {
    ModelArchitecture.YOLOv5,
    ModelArchitecture.YOLOv8,
    ModelArchitecture.YOLOX,
    *AVAILABLE_YOLOX_ARCHITECTURES,
}


def post_processing(architecture):
    if architecture in PER_CLASS_SCORES:
        return "multiclass_nms"
    if architecture == ModelArchitecture.OTHER:
        return "none known: check the configuration"
    return "the model's own"


def main(config_path):
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    with open(config_path, encoding="utf-8") as file:
        models = json.load(file)["models"]
    for entry in models:
        # Only the file's name says something about the model, not its folder.
        model_name = os.path.basename(entry["file"])
        configured = entry.get("base_model")
        # The module requires a string; a configuration file can hold anything.
        if configured is not None and not isinstance(configured, str):
            print(f"{model_name:24} skipped: base_model must be a string, not {configured!r}")
            continue
        architecture = archsense.check_model_architecture(entry, model_name)
        # A configured architecture wins (with a warning when the name
        # disagrees); what the name alone says shows a likely mistake.
        from_name = archsense.detect_model_architecture(model_name)
        print(f"{model_name:24} {architecture:17} (name: {from_name:7}) post-processing: "
              f"{post_processing(architecture)}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_CONFIG)
