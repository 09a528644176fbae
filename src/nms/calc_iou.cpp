// calc_iou: intersection over union of two TLWH boxes with the input's own
// number types (Python numbers give a float, numpy scalars a numpy float).
// No +1 pixel convention here, unlike the array NMS functions.
#include "nms/algorithms.hpp"
#include "core/python_ops.hpp"
#include "nms/native/native.hpp"
#include "nms/native/route_events.hpp"

namespace norla::nms {

namespace {

struct Corners {
    Ref x1, y1, x2, y2;
};

// The box's corners ("rect2dict"), reading the elements in the order
// tlwh[0], tlwh[1], tlwh[0], tlwh[2], tlwh[1], tlwh[3]; no +1.
bool read_corners(PyObject* tlwh, Corners& out) {
    out.x1 = ops::item_at(tlwh, 0);
    if (!out.x1) return false;
    out.y1 = ops::item_at(tlwh, 1);
    if (!out.y1) return false;
    Ref left = ops::item_at(tlwh, 0);
    Ref width = left ? ops::item_at(tlwh, 2) : Ref();
    out.x2 = width ? ops::add(left.get(), width.get()) : Ref();
    if (!out.x2) return false;
    Ref top = ops::item_at(tlwh, 1);
    Ref height = top ? ops::item_at(tlwh, 3) : Ref();
    out.y2 = height ? ops::add(top.get(), height.get()) : Ref();
    return bool(out.y2);
}

// (x2 - x1) * (y2 - y1)
Ref plain_area(PyObject* x1, PyObject* y1, PyObject* x2, PyObject* y2) {
    Ref width = ops::subtract(x2, x1);
    Ref height = width ? ops::subtract(y2, y1) : Ref();
    return height ? ops::multiply(width.get(), height.get()) : Ref();
}

PyObject* zero_result() { return PyFloat_FromDouble(0.0); }

}  // namespace

PyObject* calc_iou(const Call& call) {
    if (auto routed = native::native_calc_iou(call)) return native::ran("calc_iou", *routed);
    Corners bb1, bb2;
    if (!read_corners(call.arg(0), bb1) || !read_corners(call.arg(1), bb2)) return nullptr;

    // max()/min() of the first box's value and the second's: ties keep the first.
    Ref x_left = ops::max_of(bb1.x1.get(), bb2.x1.get());
    Ref y_top = x_left ? ops::max_of(bb1.y1.get(), bb2.y1.get()) : Ref();
    Ref x_right = y_top ? ops::min_of(bb1.x2.get(), bb2.x2.get()) : Ref();
    Ref y_bottom = x_right ? ops::min_of(bb1.y2.get(), bb2.y2.get()) : Ref();
    if (!y_bottom) return nullptr;

    int apart = ops::compare(x_right.get(), x_left.get(), Py_LT);
    if (apart == 0) apart = ops::compare(y_bottom.get(), y_top.get(), Py_LT);
    if (apart < 0) return nullptr;
    if (apart) return zero_result();

    Ref intersection = plain_area(x_left.get(), y_top.get(), x_right.get(), y_bottom.get());
    Ref area1 = intersection ? plain_area(bb1.x1.get(), bb1.y1.get(), bb1.x2.get(), bb1.y2.get()) : Ref();
    Ref area2 = area1 ? plain_area(bb2.x1.get(), bb2.y1.get(), bb2.x2.get(), bb2.y2.get()) : Ref();
    Ref area_sum = area2 ? ops::add(area1.get(), area2.get()) : Ref();
    Ref union_value = area_sum ? ops::subtract(area_sum.get(), intersection.get()) : Ref();
    Ref union_area = union_value ? ops::to_float(union_value.get()) : Ref();
    // Python numbers raise ZeroDivisionError on an empty union; numpy scalars give NaN.
    Ref iou = union_area ? ops::divide(intersection.get(), union_area.get()) : Ref();
    if (!iou) return nullptr;

    Ref one = ops::float_object(1.0);
    Ref zero = one ? ops::float_object(0.0) : Ref();
    if (!zero) return nullptr;
    int in_range = ops::compare(one.get(), iou.get(), Py_GE);
    if (in_range == 1) in_range = ops::compare(iou.get(), zero.get(), Py_GE);
    if (in_range < 0) return nullptr;
    return in_range ? iou.release() : zero_result();
}

}  // namespace norla::nms
