/*
 * Checks numpy box arrays and reads them for the native kernels. box_type_of accepts only an exact
 * two-dimensional array in native byte order with enough columns and an element type that
 * with_box_type handles. read_box_array repeats that check against a type found earlier and
 * records the raw layout, strides included. BoxCopy::copy_rows and row_as_double then read
 * elements through that layout or from packed rows.
 */
#include "nms/native/box_reading.hpp"

namespace norla::nms::native {

int box_type_of(PyObject* object, npy_intp min_cols) {
    // Subclasses of ndarray are declined.
    if (!PyArray_CheckExact(object)) return -1;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 2 || PyArray_DIM(array, 1) < min_cols || !PyArray_ISNOTSWAPPED(array)) return -1;
    const int type_num = PyArray_TYPE(array);
    // The empty lambda is used only to learn whether with_box_type handles this type number.
    return with_box_type(type_num, [](auto) {}) ? type_num : -1;
}

bool read_box_array(PyObject* object, npy_intp min_cols, int type_num, BoxArray& out) {
    // The check runs again here, so an array whose type or shape no longer matches the earlier
    // result gives false instead of being read as the wrong type.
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

bool BoxCopy::copy_rows(const BoxArray& boxes, const npy_intp* rows, std::size_t count) {
    bool usable = true;
    // The layout in locals: the copy's stores may alias any memory, the
    // structures included, which the loop would otherwise read again.
    const char* const data = boxes.data;
    const npy_intp row_stride = boxes.row_stride, col_stride = boxes.col_stride, cols = cols_;
    // A null `rows` copies every row in order; otherwise the `count` listed rows are copied.
    const std::size_t slots = rows ? count : static_cast<std::size_t>(boxes.rows);
    with_box_type(boxes.type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        B* to = reinterpret_cast<B*>(values_);
        const auto at = [col_stride](const char* from, npy_intp col) {
            B value;
            // memcpy reads through the strides without assuming that the element is aligned.
            std::memcpy(&value, from + col * col_stride, sizeof value);
            return value;
        };
        for (std::size_t slot = 0; slot < slots; ++slot, to += cols) {
            const char* const from = data + (rows ? rows[slot] : static_cast<npy_intp>(slot)) * row_stride;
            // The corners (every box array has them), then any further columns.
            const B x1 = at(from, 0), y1 = at(from, 1), x2 = at(from, 2), y2 = at(from, 3);
            to[0] = x1;
            to[1] = y1;
            to[2] = x2;
            to[3] = y2;
            // Only the four corners must be finite; any further columns are copied unchecked.
            usable &= finite(x1) & finite(y1) & finite(x2) & finite(y2);
            for (npy_intp col = 4; col < cols; ++col) to[col] = at(from, col);
        }
    });
    return usable;
}

void row_as_double(const char* row, int type_num, npy_intp cols, double* out) {
    with_box_type(type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        for (npy_intp col = 0; col < cols; ++col) {
            B value;
            // The row must be packed, its columns sizeof(B) apart, and `out` must hold `cols`
            // doubles.
            std::memcpy(&value, row + col * static_cast<npy_intp>(sizeof(B)), sizeof value);
            out[col] = static_cast<double>(value);
        }
    });
}

}  // namespace norla::nms::native
