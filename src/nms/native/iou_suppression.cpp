#include "nms/native/iou_suppression.hpp"

namespace norla::nms::native {

bool iou_types(int box_type, const Threshold& threshold, IouTypes& out) {
    // x2 - x1 + 1 and the areas stay in the box type ...
    if (result_type_of(box_type, int_one()) != box_type) return false;
    // ... w = np.maximum(0.0, ...) is where floats enter: float boxes keep
    // their type, integer boxes must become float64 for this kernel ...
    const int width = result_type_of(box_type, float_zero());
    const bool float_boxes = box_type == NPY_FLOAT || box_type == NPY_DOUBLE;
    if (float_boxes ? width != box_type : width != NPY_DOUBLE) return false;
    // ... the union (areas - inter) and the quotient stay in it ...
    Ref width_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(width)));
    if (!width_descr) {
        PyErr_Clear();
        return false;
    }
    if (result_type_of(box_type, width_descr.get()) != width) return false;
    // ... and ovr <= nms_thr compares in whatever numpy picks for the
    // threshold's kind and value.
    const int compare = result_type_of(width, threshold.object);
    if (compare != NPY_FLOAT && compare != NPY_DOUBLE) return false;
    if (width == NPY_DOUBLE && compare != NPY_DOUBLE) return false;
    out.width = width;
    out.compare = compare;
    return true;
}

}  // namespace norla::nms::native
