// Bodies of the six public functions of norla_sdk.detection.utils.nms. Each
// performs its algorithm through the Python objects it is given and the
// module's current `np` / `cv2` / `nms`, so numpy's promotion, tie order,
// warnings and errors are exactly those of the same steps written in Python.
#pragma once

#include "core/function.hpp"

namespace norla::nms {

PyObject* calc_iou(const Call& call);                  // bbox1, bbox2
PyObject* non_max_suppression_cv(const Call& call);    // boxes, scores, score_threshold, iou_threshold
PyObject* non_max_suppression_fast(const Call& call);  // boxes, overlap_threshold, frt
PyObject* non_max_suppression_slow(const Call& call);  // boxes, overlap_threshold
PyObject* nms(const Call& call);                       // boxes, scores, nms_thr
PyObject* multiclass_nms(const Call& call);            // boxes, scores, nms_thr, score_thr

}  // namespace norla::nms
