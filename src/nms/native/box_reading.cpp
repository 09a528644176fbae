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
    out.itemsize = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
    return true;
}

bool BoxCopy::copy_rows(const BoxArray& boxes, const npy_intp* slot_of_row) {
    bool usable = true;
    with_box_type(boxes.type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        for (npy_intp row = 0; row < boxes.rows; ++row) {
            const npy_intp slot = slot_of_row ? slot_of_row[row] : row;
            if (slot < 0) continue;
            char* const to = values_ + slot * width_;
            for (npy_intp col = 0; col < cols_; ++col) {
                const B value = boxes.at<B>(row, col);
                std::memcpy(to + col * itemsize_, &value, sizeof value);
                if (col < 4) usable &= finite(value);
            }
        }
    });
    return usable;
}

void row_as_double(const char* row, int type_num, npy_intp cols, double* out) {
    with_box_type(type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        for (npy_intp col = 0; col < cols; ++col) {
            B value;
            std::memcpy(&value, row + col * static_cast<npy_intp>(sizeof(B)), sizeof value);
            out[col] = static_cast<double>(value);
        }
    });
}

}  // namespace norla::nms::native
