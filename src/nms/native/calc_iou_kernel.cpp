// calc_iou natively for boxes that are exact lists or tuples of exact
// Python ints and floats. Python's float arithmetic is IEEE double
// arithmetic, one rounding per operation; its int arithmetic is exact, and
// mixed operations convert the int to a double. With every int at most
// 2^24 in magnitude, every int intermediate (sums up to 2^25, products and
// areas up to 2^52, their sums up to 2^53) is exact in a double, and every
// int-to-double conversion is exact: so the same steps on doubles give the
// interpreter's values, and int/float comparisons (exact in Python) agree.
#include "nms/native/eligibility.hpp"
#include "nms/native/native.hpp"

#include <cmath>

namespace norla::nms::native {

namespace {

// tlwh[0..3] as doubles; false for anything but an exact list or tuple of
// at least four exact ints (small) and finite floats.
bool read_box(PyObject* box, double out[4]) {
    PyObject* const* items;
    Py_ssize_t size;
    if (PyList_CheckExact(box)) {
        items = PySequence_Fast_ITEMS(box);
        size = PyList_GET_SIZE(box);
    } else if (PyTuple_CheckExact(box)) {
        items = PySequence_Fast_ITEMS(box);
        size = PyTuple_GET_SIZE(box);
    } else {
        return false;
    }
    if (size < 4) return false;
    for (int k = 0; k < 4; ++k) {
        PyObject* item = items[k];
        if (PyFloat_CheckExact(item)) {
            out[k] = PyFloat_AS_DOUBLE(item);
            if (!std::isfinite(out[k])) return false;
        } else if (PyLong_CheckExact(item)) {
            if (!read_small_int(item, out[k])) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PyObject*> native_calc_iou(const Call& call) {
    double a[4], b[4];
    if (!read_box(call.arg(0), a) || !read_box(call.arg(1), b)) return std::nullopt;
    // The corners ("rect2dict"), no +1.
    const double ax1 = a[0], ay1 = a[1], ax2 = a[0] + a[2], ay2 = a[1] + a[3];
    const double bx1 = b[0], by1 = b[1], bx2 = b[0] + b[2], by2 = b[1] + b[3];
    // max()/min() keep the first box's value unless the second's is strictly
    // greater (smaller).
    const double x_left = bx1 > ax1 ? bx1 : ax1;
    const double y_top = by1 > ay1 ? by1 : ay1;
    const double x_right = bx2 < ax2 ? bx2 : ax2;
    const double y_bottom = by2 < ay2 ? by2 : ay2;
    if (x_right < x_left || y_bottom < y_top) return PyFloat_FromDouble(0.0);
    const double intersection = (x_right - x_left) * (y_bottom - y_top);
    const double area1 = (ax2 - ax1) * (ay2 - ay1);
    const double area2 = (bx2 - bx1) * (by2 - by1);
    const double union_area = area1 + area2 - intersection;
    // The interpreter raises ZeroDivisionError here: its own message, from
    // the literal path.
    if (union_area == 0.0) return std::nullopt;
    const double iou = intersection / union_area;
    return PyFloat_FromDouble(1.0 >= iou && iou >= 0.0 ? iou : 0.0);
}

}  // namespace norla::nms::native
