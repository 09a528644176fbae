"""The plain numpy formulation of the detection module's functions, written
out step by step: the reference that the tests check the module against
(through tests/differential.py), and the peer that bench/bench_nms.py
measures it against."""

import sys

import cv2
import numpy as np


class ForwardingNumpy:
    """numpy seen through an object that is not numpy: bound as the
    detection module's `np`, it makes every call take the literal path."""

    def __getattr__(self, name):
        return getattr(np, name)


def on_literal_path(function):
    """`function` of the detection module, called with the module's `np`
    bound to a ForwardingNumpy for the call."""
    module = sys.modules[function.__module__]

    def call(*args):
        module.np = ForwardingNumpy()
        try:
            return function(*args)
        finally:
            module.np = np

    return call


def ref_calc_iou(bbox1, bbox2):
    def rect2dict(tlwh):
        return {"x1": tlwh[0], "y1": tlwh[1], "x2": tlwh[0] + tlwh[2], "y2": tlwh[1] + tlwh[3]}

    bb1 = rect2dict(tlwh=bbox1)
    bb2 = rect2dict(tlwh=bbox2)
    x_left = max(bb1["x1"], bb2["x1"])
    y_top = max(bb1["y1"], bb2["y1"])
    x_right = min(bb1["x2"], bb2["x2"])
    y_bottom = min(bb1["y2"], bb2["y2"])
    if x_right < x_left or y_bottom < y_top:
        return 0.0
    intersection_area = (x_right - x_left) * (y_bottom - y_top)
    bb1_area = (bb1["x2"] - bb1["x1"]) * (bb1["y2"] - bb1["y1"])
    bb2_area = (bb2["x2"] - bb2["x1"]) * (bb2["y2"] - bb2["y1"])
    iou = intersection_area / float(bb1_area + bb2_area - intersection_area)
    if 1.0 >= iou >= 0.0:
        return iou
    return 0.0


def ref_non_max_suppression_cv(boxes, scores, score_threshold=0.5, iou_threshold=0.5):
    if len(boxes) == 0:
        return []
    float_boxes = []
    float_scores = []
    for i, box in enumerate(boxes):
        float_boxes.append(np.array(box).astype(float))
        float_scores.append(float(scores[i]))
    indices = cv2.dnn.NMSBoxes(
        bboxes=float_boxes, scores=float_scores, score_threshold=score_threshold, nms_threshold=iou_threshold
    )
    if isinstance(indices, tuple):
        return list(indices)
    if indices.size == 0:
        return []
    return indices.flatten()


def ref_non_max_suppression_fast(boxes, overlap_threshold, frt="tlwh"):
    if len(boxes) == 0:
        return []
    if isinstance(boxes, list):
        boxes = np.array(boxes)
    if boxes.dtype.kind == "i":
        boxes = boxes.astype("float")
    pick = []
    x1 = boxes[:, 0]
    y1 = boxes[:, 1]
    if frt == "tlwh":
        x2 = boxes[:, 0] + boxes[:, 2]
        y2 = boxes[:, 1] + boxes[:, 3]
    else:
        x2 = boxes[:, 2]
        y2 = boxes[:, 3]
    area = (x2 - x1 + 1) * (y2 - y1 + 1)
    idxs = np.argsort(y2)
    while len(idxs) > 0:
        last = len(idxs) - 1
        i = idxs[last]
        pick.append(i)
        xx1 = np.maximum(x1[i], x1[idxs[:last]])
        yy1 = np.maximum(y1[i], y1[idxs[:last]])
        xx2 = np.minimum(x2[i], x2[idxs[:last]])
        yy2 = np.minimum(y2[i], y2[idxs[:last]])
        w = np.maximum(0, xx2 - xx1 + 1)
        h = np.maximum(0, yy2 - yy1 + 1)
        overlap = (w * h) / area[idxs[:last]]
        idxs = np.delete(idxs, np.concatenate(([last], np.where(overlap > overlap_threshold)[0])))
    return pick


def ref_non_max_suppression_slow(boxes, overlap_threshold):
    if len(boxes) == 0:
        return []
    if isinstance(boxes, list):
        boxes = np.array(boxes)
    if boxes.dtype.kind == "i":
        boxes = boxes.astype("float")
    pick = []
    x1 = boxes[:, 0]
    y1 = boxes[:, 1]
    x2 = boxes[:, 0] + boxes[:, 2]
    y2 = boxes[:, 1] + boxes[:, 3]
    area = (x2 - x1 + 1) * (y2 - y1 + 1)
    idxs = np.argsort(y2)
    while len(idxs) > 0:
        last = len(idxs) - 1
        i = idxs[last]
        pick.append(i)
        suppress = [last]
        for pos in range(0, last):
            j = idxs[pos]
            xx1 = max(x1[i], x1[j])
            yy1 = max(y1[i], y1[j])
            xx2 = min(x2[i], x2[j])
            yy2 = min(y2[i], y2[j])
            w = max(0, xx2 - xx1 + 1)
            h = max(0, yy2 - yy1 + 1)
            overlap = float(w * h) / area[j]
            if overlap > overlap_threshold:
                suppress.append(pos)
        idxs = np.delete(idxs, suppress)
    return pick


def ref_nms(boxes, scores, nms_thr):
    x1 = boxes[:, 0]
    y1 = boxes[:, 1]
    x2 = boxes[:, 2]
    y2 = boxes[:, 3]
    areas = (x2 - x1 + 1) * (y2 - y1 + 1)
    order = scores.argsort()[::-1]
    keep = []
    while order.size > 0:
        i = order[0]
        keep.append(i)
        xx1 = np.maximum(x1[i], x1[order[1:]])
        yy1 = np.maximum(y1[i], y1[order[1:]])
        xx2 = np.minimum(x2[i], x2[order[1:]])
        yy2 = np.minimum(y2[i], y2[order[1:]])
        w = np.maximum(0.0, xx2 - xx1 + 1)
        h = np.maximum(0.0, yy2 - yy1 + 1)
        inter = w * h
        ovr = inter / (areas[i] + areas[order[1:]] - inter)
        inds = np.where(ovr <= nms_thr)[0]
        order = order[inds + 1]
    return keep


def ref_multiclass_nms(boxes, scores, nms_thr, score_thr):
    final_dets = []
    num_classes = scores.shape[1]
    for cls_ind in range(num_classes):
        cls_scores = scores[:, cls_ind]
        valid_score_mask = cls_scores > score_thr
        if valid_score_mask.sum() == 0:
            continue
        valid_scores = cls_scores[valid_score_mask]
        valid_boxes = boxes[valid_score_mask]
        keep = ref_nms(valid_boxes, valid_scores, nms_thr)
        if len(keep) > 0:
            cls_inds = np.ones((len(keep), 1)) * cls_ind
            dets = np.concatenate([valid_boxes[keep], valid_scores[keep, None], cls_inds], 1)
            final_dets.append(dets)
    if len(final_dets) == 0:
        return None
    return np.concatenate(final_dets, 0)


