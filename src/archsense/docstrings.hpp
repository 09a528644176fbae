// The texts of the module's docstrings, kept apart from the code that uses
// them: callers see these through help() and inspect, character for character.
#pragma once

namespace norla::archsense {

inline constexpr const char kModuleDoc[] =
    "Model architecture detection and utility functions for object detection models.\n"
    "\n"
    "This module provides utilities for identifying model architectures from model names\n"
    "and directories, supporting various YOLO versions, DETR models, and other architectures.\n";

inline constexpr const char kModelArchitectureDoc[] = "Constants for supported model architectures.";
inline constexpr const char kYoloModelFilesInfoDoc[] = "File extensions for YOLO model files.";
inline constexpr const char kFasterRcnnBackboneDoc[] = "Faster R-CNN backbone architectures.";

// Blank lines inside these docstrings are four spaces, as the indentation of
// a docstring written in a function body leaves them; no trailing newline.
inline constexpr const char kDetectModelArchitectureDoc[] =
    "Detect model architecture from model name and optional base model hint.\n"
    "    \n"
    "    Args:\n"
    "        model_name: Name of the model file or directory.\n"
    "        base_model: Optional hint for the base model architecture.\n"
    "    \n"
    "    Returns:\n"
    "        Detected model architecture string.\n"
    "    \n"
    "    Example:\n"
    "        >>> detect_model_architecture(\"yolov5s.pt\")\n"
    "        'yolov5'\n"
    "        >>> detect_model_architecture(\"rtdetr_r50vd.pth\")\n"
    "        'rtdetr'\n"
    "    ";

inline constexpr const char kCheckModelArchitectureDoc[] =
    "Check and validate model architecture from config and model name.\n"
    "    \n"
    "    This function validates the architecture specified in config against the\n"
    "    model name and attempts to auto-detect if not specified or invalid.\n"
    "    \n"
    "    Args:\n"
    "        config: Configuration dictionary with optional 'base_model' key.\n"
    "        model_name: Name of the model file or directory.\n"
    "    \n"
    "    Returns:\n"
    "        Validated or detected model architecture string.\n"
    "    \n"
    "    Example:\n"
    "        >>> config = {'base_model': 'yolov5'}\n"
    "        >>> check_model_architecture(config, 'yolov5s.pt')\n"
    "        'yolov5'\n"
    "    ";

}  // namespace norla::archsense
