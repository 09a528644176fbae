// nms's suppression: the greedy loop (greedy_suppression.hpp) over
// candidates in descending score order with the pair test "IoU above the
// threshold", and the types numpy gives its steps.
#pragma once

#include "nms/native/eligibility.hpp"
#include "nms/native/suppression.hpp"

#include <cstddef>

namespace norla::nms::native {

// The types of one call of nms on boxes of type `box_type` with threshold
// `threshold`, as numpy promotes them now: W (np.maximum(0.0, extent)) and
// C (ovr <= nms_thr). False when the kernel has no instance for them.
struct IouTypes {
    int width = -1;
    int compare = -1;
};
bool iou_types(int box_type, const Threshold& threshold, IouTypes& out);

// nms's suppression engine for boxes of type `box_type` with the types
// iou_types() found and the threshold `nms_thr` (the value read; its run()
// declines when it does not fit the comparison type), with room for
// `capacity` candidates. Empty when the kernels have no instance for the
// types or memory runs out.
SuppressionPointer make_iou_suppression(int box_type, const IouTypes& types, double nms_thr,
                                        std::size_t capacity);

}  // namespace norla::nms::native
