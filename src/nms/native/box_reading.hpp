// Box arrays as the kernels read them: any layout through the strides, the
// supported element types, and the call's own copy of the rows it needs.
#pragma once

#include "nms/native/arithmetic.hpp"
#include "nms/native/candidate_boxes.hpp"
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
    std::size_t itemsize = 0;

    // The array read in place, for the loops' loader.
    BoxRows in_place() const { return {data, row_stride, col_stride}; }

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

// Rows of a box array copied into memory the call owns, `cols` values (at
// least the four corners) a row in the box type, row after row. Kernels copy what they need before
// anything can release the GIL or run Python code: from then on another
// thread may free or reshape the caller's array without the call noticing.
class BoxCopy {
public:
    static std::size_t bytes(std::size_t rows, npy_intp cols, std::size_t itemsize) {
        const auto width = static_cast<std::size_t>(cols) * itemsize;
        if (width != 0 && rows > SIZE_MAX / 2 / width) return 0;
        return Arena::bytes<char>(rows * width);
    }
    BoxCopy() = default;
    BoxCopy(Arena& arena, std::size_t rows, npy_intp cols, std::size_t itemsize)
        : values_(arena.take<char>(rows * static_cast<std::size_t>(cols) * itemsize).get()),
          width_(cols * static_cast<npy_intp>(itemsize)),
          itemsize_(static_cast<npy_intp>(itemsize)),
          cols_(cols) {}
    explicit operator bool() const { return values_ != nullptr; }

    const char* row(npy_intp slot) const { return values_ + slot * width_; }
    // The copy as the loops' loader reads it.
    BoxRows rows() const { return {values_, width_, itemsize_}; }
    // Rows of `boxes` into slots 0, 1, ...: row rows[s] into slot s for the
    // `count` slots, or every row into its own slot when `rows` is nullptr.
    // False when one of the first four values of a row copied is NaN or
    // infinite (those rows take the literal path).
    bool copy_rows(const BoxArray& boxes, const npy_intp* rows = nullptr, std::size_t count = 0);

private:
    char* values_ = nullptr;
    npy_intp width_ = 0, itemsize_ = 0, cols_ = 0;
};

// `cols` values of type `type_num` (a box type) at `row` as float64, into
// `out`.
void row_as_double(const char* row, int type_num, npy_intp cols, double* out);

}  // namespace norla::nms::native
