"""Typed use of every public module, checked with mypy --strict and run.

What an application writes: if a stub stops describing the runtime, either
mypy rejects this file or running it fails.
"""

from __future__ import annotations

import logging
from collections import deque
from typing import Optional, Union

import numpy as np

import norla_sdk
from norla_sdk.constants import variables
from norla_sdk.detection import archsense
from norla_sdk.detection.archsense import ModelArchitecture
from norla_sdk.detection.utils import nms
from norla_sdk.logging import get_logger
from norla_sdk.structures.spillq import SpillQueue

version: str = norla_sdk.__version__

# A queue of frames: put and get are typed by the element type.
frames: SpillQueue[np.ndarray] = SpillQueue(4)
for _ in range(6):
    frames.put(np.zeros((2, 2), dtype=np.uint8), timeout=0.5)
newest_first_out: np.ndarray = frames.get()
frames.task_done()
batch: list[np.ndarray] = frames.drain_fast(2)
rest: tuple[np.ndarray, ...] = frames.drain_fast(8, dest_factory=tuple, adjust_unfinished=False)
kept: deque[np.ndarray] = frames.drain_fast(8, dest_factory=deque)
assert len(batch) == 2 and len(rest) == 1 and not kept

boxes = np.array([[0, 0, 10, 10], [1, 1, 11, 11], [50, 50, 60, 60]], dtype=np.float32)
scores = np.array([[0.9, 0.1], [0.8, 0.2], [0.1, 0.7]], dtype=np.float32)
iou: Union[float, np.floating] = nms.calc_iou([0, 0, 10, 10], [5, 5, 10, 10])
keep: list[np.intp] = nms.nms(boxes, scores[:, 0], 0.5)
detections: Optional[np.ndarray] = nms.multiclass_nms(boxes, scores, nms_thr=0.5, score_thr=0.3)
by_bottom: list[np.intp] = nms.non_max_suppression_fast(boxes, 0.6, frt="tlbr")
pairwise: list[np.intp] = nms.non_max_suppression_slow(boxes.tolist(), 0.6)
by_opencv = nms.non_max_suppression_cv(boxes.tolist(), scores[:, 0].tolist(), 0.3, 0.5)
assert [int(i) for i in keep] == [0, 2] and detections is not None and len(by_opencv) == 1

architecture: str = archsense.check_model_architecture({"base_model": "yolov5"}, "yolov5s.pt")
detected: str = archsense.detect_model_architecture("yolov8n.pt", None)
assert architecture == ModelArchitecture.YOLOv5 and detected == ModelArchitecture.YOLOv8
extensions: list[str] = archsense.YoloModelFilesInfo.MODEL_FILE_EXTS

node: str = variables.get_node_id() + variables.get_node_type() + variables.get_norla_dir()
logger: logging.Logger = get_logger("RQ: ")
