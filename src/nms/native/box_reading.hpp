// Box arrays as the kernels read them: any layout through the strides, the
// supported element types, and the call's own copy of the rows it needs.
#pragma once

#include "nms/native/arithmetic.hpp"
#include "nms/native/memory.hpp"
#include "nms/native/numpy_api.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace norla::nms::native {

// A two-dimensional exact ndarray in native byte order, read element by
// element through its strides (column slices, Fortran order, negative
// strides and read-only arrays all qualify).
struct BoxArray {
    const char* data = nullptr;
    npy_intp rows = 0, cols = 0;
    npy_intp row_stride = 0, col_stride = 0;
    int type_num = -1;

    template <class T>
    T at(npy_intp row, npy_intp col) const {
        T value;
        std::memcpy(&value, data + row * row_stride + col * col_stride, sizeof(T));
        return value;
    }
};
// The element type of an exact ndarray of two dimensions, at least
// `min_cols` columns and a box type of with_box_type() below; -1 for
// anything else. Only the type: numpy's promotion is asked about it next,
// and asking runs Python code (numpy's dispatcher), where a profiler, a
// signal handler or another thread may reshape the array, change its dtype
// or free its buffer.
int box_type_of(PyObject* object, npy_intp min_cols);
// The layout of a box array that box_type_of() found of type `type_num`;
// false when it no longer qualifies or has another type. Read after the
// last call that can run Python code, and good only until the next one or
// a release of the GIL: the kernels copy what they need before then.
bool read_box_array(PyObject* object, npy_intp min_cols, int type_num, BoxArray& out);

template <class T>
struct Tag {
    using type = T;
};

static_assert(sizeof(int) == 4 && sizeof(long long) == 8, "numpy's int and longlong are 32 and 64 bits");

// Calls body(Tag<T>{}) with the C++ type of a supported box dtype; returns
// false for any other type number.
template <class Body>
bool with_box_type(int type_num, Body&& body) {
    switch (type_num) {
        case NPY_FLOAT: body(Tag<float>{}); return true;
        case NPY_DOUBLE: body(Tag<double>{}); return true;
        case NPY_BYTE: body(Tag<std::int8_t>{}); return true;
        case NPY_UBYTE: body(Tag<std::uint8_t>{}); return true;
        case NPY_SHORT: body(Tag<std::int16_t>{}); return true;
        case NPY_USHORT: body(Tag<std::uint16_t>{}); return true;
        case NPY_INT: body(Tag<std::int32_t>{}); return true;
        case NPY_UINT: body(Tag<std::uint32_t>{}); return true;
        case NPY_LONGLONG: body(Tag<std::int64_t>{}); return true;
        case NPY_ULONGLONG: body(Tag<std::uint64_t>{}); return true;
        // long is 32 or 64 bits depending on the platform.
        case NPY_LONG: body(Tag<std::conditional_t<sizeof(long) == 8, std::int64_t, std::int32_t>>{}); return true;
        case NPY_ULONG:
            body(Tag<std::conditional_t<sizeof(long) == 8, std::uint64_t, std::uint32_t>>{});
            return true;
        default: break;
    }
    return false;
}

// Rows of a box array copied into memory the call owns, `cols` values a row
// in the box type. Kernels copy what they need before anything can release
// the GIL or run Python code: from then on another thread may free or
// reshape the caller's array without the call noticing.
template <class B>
class BoxCopy {
public:
    static std::size_t bytes(std::size_t rows, npy_intp cols) {
        const auto width = static_cast<std::size_t>(cols);
        if (width != 0 && rows > SIZE_MAX / 2 / width) return 0;
        return Arena::bytes<B>(rows * width);
    }
    BoxCopy(Arena& arena, std::size_t rows, npy_intp cols)
        : values_(arena.take<B>(rows * static_cast<std::size_t>(cols)).get()), cols_(cols) {}
    explicit operator bool() const { return values_ != nullptr; }

    B* row(npy_intp slot) const { return values_ + slot * cols_; }
    // Row `row` of `boxes` into `slot`; false when one of its first four
    // values is NaN or infinite (those rows take the literal path).
    bool copy_row(npy_intp slot, const BoxArray& boxes, npy_intp row) {
        B* const to = this->row(slot);
        bool usable = true;
        for (npy_intp col = 0; col < cols_; ++col) {
            to[col] = boxes.at<B>(row, col);
            if (col < 4) usable &= finite(to[col]);
        }
        return usable;
    }
    // Every row of `boxes`, slot k holding row k.
    bool fill(const BoxArray& boxes) {
        bool usable = true;
        for (npy_intp row = 0; row < boxes.rows; ++row) usable &= copy_row(row, boxes, row);
        return usable;
    }

private:
    B* values_;
    npy_intp cols_;
};

}  // namespace norla::nms::native
