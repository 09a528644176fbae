// non_max_suppression_cv: NMS by OpenCV's cv2.dnn.NMSBoxes. Brings boxes and
// scores into the types the binding accepts (float64 arrays, Python floats)
// and normalises whichever result form the installed OpenCV returns.
#include "core/calls.hpp"
#include "core/globals.hpp"
#include "nms/algorithms.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"

namespace norla::nms {

namespace {

// For each box, in iteration order: np.array(box).astype(float) into
// float_boxes and float(scores[i]) into float_scores.
bool convert_inputs(const Call& call, PyObject* boxes, PyObject* scores, PyObject* float_boxes,
                    PyObject* float_scores) {
    // Boxes are walked with the iterator protocol, so any iterable is accepted, while scores are
    // read by position i, matching each box's place in that walk.
    Ref box_iter = Ref::steal(PyObject_GetIter(boxes));
    if (!box_iter) return false;
    Py_ssize_t i = 0;
    // PyIter_Next returns null both at the end and on an error; the loop stops either way, and the
    // final PyErr_Occurred check tells the two apart.
    while (Ref box = Ref::steal(PyIter_Next(box_iter.get()))) {
        Ref array = numpy_function(call, array_name);
        Ref raw = array ? norla::call(array.get(), {box.get()}) : Ref();
        // Passing Python's float type to astype gives numpy's float64, the element type the
        // binding receives.
        Ref as_float = raw ? call_method(raw.get(), astype_name, {reinterpret_cast<PyObject*>(&PyFloat_Type)})
                           : Ref();
        if (!as_float || PyList_Append(float_boxes, as_float.get()) < 0) return false;
        // If scores is shorter than boxes, indexing at i raises and the conversion fails with that
        // error set.
        Ref score = ops::item_at(scores, i);
        Ref score_float = score ? ops::to_float(score.get()) : Ref();
        if (!score_float || PyList_Append(float_scores, score_float.get()) < 0) return false;
        ++i;
    }
    return !PyErr_Occurred();
}

// A tuple becomes a list; an empty array []; any other array indices.flatten().
PyObject* normalised(PyObject* indices) {
    // is_instance is negative on error, so that case returns null before any other check.
    const int is_tuple = ops::is_instance(indices, &PyTuple_Type);
    if (is_tuple < 0) return nullptr;
    if (is_tuple) return PySequence_List(indices);
    Ref size = get_attr(indices, size_name);
    Ref zero = size ? ops::int_object(0) : Ref();
    // A failed size lookup or comparison leaves -1 here and the error propagates.
    const int empty = zero ? ops::compare(size.get(), zero.get(), Py_EQ) : -1;
    if (empty < 0) return nullptr;
    // An empty result becomes a new empty list rather than an empty flattened array.
    if (empty) return PyList_New(0);
    // flatten turns, for example, an index column [[0], [2]] into [0, 2].
    return call_method(indices, flatten_name, {}).release();
}

}  // namespace

PyObject* non_max_suppression_cv(const Call& call) {
    PyObject* const boxes = call.arg(0);
    // PyObject_Size fails with -1 for an object without a length.
    const Py_ssize_t count = PyObject_Size(boxes);
    if (count < 0) return nullptr;
    // Empty input returns [] before numpy or cv2 are touched, so NMSBoxes is never called with
    // empty lists.
    if (count == 0) return PyList_New(0);

    Ref float_boxes = Ref::steal(PyList_New(0));
    // float_scores is built only when float_boxes succeeded, so the one check below covers both
    // allocations.
    Ref float_scores = Ref::steal(float_boxes ? PyList_New(0) : nullptr);
    if (!float_scores || !convert_inputs(call, boxes, call.arg(1), float_boxes.get(), float_scores.get()))
        return nullptr;

    // cv2 is resolved from the module's globals at call time, where the module body bound it.
    Ref cv2 = lookup_global(call.globals(), cv2_name);
    Ref dnn = cv2 ? get_attr(cv2.get(), dnn_name) : Ref();
    Ref nms_boxes = dnn ? get_attr(dnn.get(), nms_boxes_name) : Ref();
    // All four inputs go as keywords; both thresholds are passed through unchanged.
    Ref indices = nms_boxes ? call_with_keywords(nms_boxes.get(), {},
                                                 {{&bboxes_name, float_boxes.get()},
                                                  {&scores_name, float_scores.get()},
                                                  {&score_threshold_name, call.arg(2)},
                                                  {&nms_threshold_name, call.arg(3)}})
                            : Ref();
    return indices ? normalised(indices.get()) : nullptr;
}

}  // namespace norla::nms
