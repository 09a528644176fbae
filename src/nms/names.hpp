// The interned names this module reads and calls, declared once for all its
// files.
#pragma once

#include "core/globals.hpp"

namespace norla::nms {

inline Name argsort_name("argsort");
inline Name array_name("array");
inline Name astype_name("astype");
inline Name bboxes_name("bboxes");
inline Name concatenate_name("concatenate");
inline Name cv2_name("cv2");
inline Name delete_name("delete");
inline Name dnn_name("dnn");
inline Name dtype_name("dtype");
inline Name flatten_name("flatten");
inline Name kind_name("kind");
inline Name maximum_name("maximum");
inline Name minimum_name("minimum");
inline Name nms_boxes_name("NMSBoxes");
inline Name nms_name("nms");
inline Name np_name("np");
inline Name nms_threshold_name("nms_threshold");
inline Name ones_name("ones");
inline Name score_threshold_name("score_threshold");
inline Name scores_name("scores");
inline Name shape_name("shape");
inline Name size_name("size");
inline Name sum_name("sum");
inline Name where_name("where");

// np.<name>, with np read from the function's module namespace now (so a
// rebound np is honoured), before any argument of the call is evaluated.
inline Ref numpy_function(const Call& call, Name& name) { return global_attribute(call, np_name, name); }

}  // namespace norla::nms
