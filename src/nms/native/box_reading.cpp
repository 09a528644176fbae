#include "nms/native/box_reading.hpp"

namespace norla::nms::native {

bool read_box_array(PyObject* object, npy_intp min_cols, BoxArray& out) {
    if (!PyArray_CheckExact(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 2 || PyArray_DIM(array, 1) < min_cols || !PyArray_ISNOTSWAPPED(array)) return false;
    out.array = array;
    out.data = PyArray_BYTES(array);
    out.rows = PyArray_DIM(array, 0);
    out.cols = PyArray_DIM(array, 1);
    out.row_stride = PyArray_STRIDE(array, 0);
    out.col_stride = PyArray_STRIDE(array, 1);
    out.type_num = PyArray_TYPE(array);
    return with_box_type(out.type_num, [](auto) {});
}

}  // namespace norla::nms::native
