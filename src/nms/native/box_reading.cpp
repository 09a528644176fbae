#include "nms/native/box_reading.hpp"

namespace norla::nms::native {

int box_type_of(PyObject* object, npy_intp min_cols) {
    if (!PyArray_CheckExact(object)) return -1;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 2 || PyArray_DIM(array, 1) < min_cols || !PyArray_ISNOTSWAPPED(array)) return -1;
    const int type_num = PyArray_TYPE(array);
    return with_box_type(type_num, [](auto) {}) ? type_num : -1;
}

bool read_box_array(PyObject* object, npy_intp min_cols, int type_num, BoxArray& out) {
    if (type_num < 0 || box_type_of(object, min_cols) != type_num) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    out.data = PyArray_BYTES(array);
    out.rows = PyArray_DIM(array, 0);
    out.cols = PyArray_DIM(array, 1);
    out.row_stride = PyArray_STRIDE(array, 0);
    out.col_stride = PyArray_STRIDE(array, 1);
    out.type_num = type_num;
    return true;
}

}  // namespace norla::nms::native
