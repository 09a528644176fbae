// multiclass_nms: per-class suppression through the module's `nms`, the
// survivors of each class stacked as rows (box columns, score, class index).
#include "core/calls.hpp"
#include "core/globals.hpp"
#include "nms/algorithms.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"
#include "nms/native/native.hpp"
#include "nms/native/route_events.hpp"

namespace norla::nms {

namespace {

// One class's detection rows from its kept positions:
// np.concatenate([valid_boxes[keep], valid_scores[keep, None],
//                 np.ones((len(keep), 1)) * cls_ind], 1)
Ref class_detections(const Call& call, PyObject* valid_boxes, PyObject* valid_scores, PyObject* keep,
                     PyObject* cls_ind) {
    // np.ones is fetched first because the ones column is built before np.concatenate is looked
    // up.
    Ref ones = numpy_function(call, ones_name);
    if (!ones) return Ref();
    // len(keep); a negative size means the length lookup raised.
    const Py_ssize_t kept = PyObject_Size(keep);
    if (kept < 0) return Ref();
    // The shape is (kept, 1); with kept = 3 and cls_ind = 2 this gives a 3 by 1 column of 2.0.
    Ref rows = ops::int_object(kept);
    Ref one = rows ? ops::int_object(1) : Ref();
    Ref shape = one ? ops::tuple_of({rows.get(), one.get()}) : Ref();
    Ref filled = shape ? norla::call(ones.get(), {shape.get()}) : Ref();
    Ref cls_inds = filled ? ops::multiply(filled.get(), cls_ind) : Ref();

    // concatenate is fetched only after cls_inds exists and before the list items are indexed.
    Ref concatenate = cls_inds ? numpy_function(call, concatenate_name) : Ref();
    Ref box_rows = concatenate ? ops::item(valid_boxes, keep) : Ref();
    // The key (keep, None) picks the kept scores and adds an axis, giving shape (kept, 1) to match
    // the other parts.
    Ref score_key = box_rows ? ops::tuple_of({keep, Py_None}) : Ref();
    Ref score_column = score_key ? ops::item(valid_scores, score_key.get()) : Ref();
    Ref parts = score_column ? ops::list_of({box_rows.get(), score_column.get(), cls_inds.get()}) : Ref();
    // `one` serves again as the concatenation axis, joining the parts side by side.
    return parts ? norla::call(concatenate.get(), {parts.get(), one.get()}) : Ref();
}

// The rows class `cls_ind` contributes to final_dets (appended); classes
// without a candidate above score_thr, or whose nms keeps nothing, add none.
bool add_class(const Call& call, PyObject* final_dets, PyObject* cls_ind) {
    // These are the positional arguments in order: boxes, scores, nms_thr and score_thr.
    PyObject* const boxes = call.arg(0);
    PyObject* const scores = call.arg(1);
    PyObject* const nms_thr = call.arg(2);
    PyObject* const score_thr = call.arg(3);

    Ref cls_scores = ops::column(scores, cls_ind);
    Ref valid_score_mask = cls_scores ? ops::compare_values(cls_scores.get(), score_thr, Py_GT) : Ref();
    // The sum of the boolean mask counts the candidates above score_thr.
    Ref candidates = valid_score_mask ? call_method(valid_score_mask.get(), sum_name, {}) : Ref();
    Ref zero = candidates ? ops::int_object(0) : Ref();
    // A value of -1 covers a failed comparison and any failure in the steps before it.
    const int none = zero ? ops::compare(candidates.get(), zero.get(), Py_EQ) : -1;
    if (none < 0) return false;
    if (none) return true;  // nothing above score_thr: next class

    // Scores and boxes are filtered by the same mask, so their rows stay aligned for nms.
    Ref valid_scores = ops::item(cls_scores.get(), valid_score_mask.get());
    Ref valid_boxes = valid_scores ? ops::item(boxes, valid_score_mask.get()) : Ref();
    // nms is looked up in the module's globals for each class, so a rebound nms is called.
    Ref single_class_nms = valid_boxes ? lookup_global(call.globals(), nms_name) : Ref();
    Ref keep = single_class_nms
                   ? norla::call(single_class_nms.get(), {valid_boxes.get(), valid_scores.get(), nms_thr})
                   : Ref();
    if (!keep) return false;
    const Py_ssize_t kept = PyObject_Size(keep.get());
    if (kept < 0) return false;
    // An empty keep contributes no rows, and the loop goes on to the next class.
    if (kept == 0) return true;
    Ref dets = class_detections(call, valid_boxes.get(), valid_scores.get(), keep.get(), cls_ind);
    return dets && PyList_Append(final_dets, dets.get()) == 0;
}

}  // namespace

PyObject* multiclass_nms(const Call& call) {
    // The native route is tried first; when it answers, its result is returned and none of the
    // steps below run.
    if (auto routed = native::native_multiclass_nms(call)) return native::ran("multiclass_nms", *routed);
    Ref final_dets = Ref::steal(PyList_New(0));
    // scores.shape[1] gives the number of classes.
    Ref shape = final_dets ? get_attr(call.arg(1), shape_name) : Ref();
    Ref num_classes = shape ? ops::item_at(shape.get(), 1) : Ref();
    // range is called as a Python object, so any integer-like class count is accepted.
    Ref classes = num_classes ? norla::call(reinterpret_cast<PyObject*>(&PyRange_Type), {num_classes.get()}) : Ref();
    Ref class_iter = Ref::steal(classes ? PyObject_GetIter(classes.get()) : nullptr);
    if (!class_iter) return nullptr;
    // A null from PyIter_Next ends the loop both at exhaustion and on error, and the check after
    // the loop separates the two.
    while (Ref cls_ind = Ref::steal(PyIter_Next(class_iter.get()))) {
        // Signals are checked once per class, so a long run can be interrupted.
        if (PyErr_CheckSignals() < 0 || !add_class(call, final_dets.get(), cls_ind.get())) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;

    // None is returned when no class kept any row.
    if (PyList_GET_SIZE(final_dets.get()) == 0) Py_RETURN_NONE;
    Ref concatenate = numpy_function(call, concatenate_name);
    Ref axis = concatenate ? ops::int_object(0) : Ref();
    // Axis 0 stacks the per-class arrays row after row.
    return axis ? norla::call(concatenate.get(), {final_dets.get(), axis.get()}).release() : nullptr;
}

}  // namespace norla::nms
