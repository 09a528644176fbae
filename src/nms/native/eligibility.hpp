// What every native route checks before it may run, and the small tools the
// kernels share: numpy's promotion asked at call time, box arrays read with
// any layout, thresholds of the accepted scalar kinds, and the watch on the
// floating-point status that tells when numpy would have warned.
#pragma once

#include "core/function.hpp"
#include "nms/native/numpy_api.hpp"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace norla::nms::native {

// The numpy functions the literal paths read through the module's `np`.
enum class NumpyFunction { maximum, minimum, where, argsort, delete_, concatenate, ones, array, count };

// True when the module's `np` is still the numpy module bound at import and
// each of `used` on it is still the object it was then. False (nothing set)
// otherwise, also when the kernels are unavailable. (The array operators
// themselves are numpy's own on exact ndarrays; numpy 1.x's deprecated
// set_numeric_ops, which could swap them process-wide, is not looked at:
// asking it costs more than a small kernel call.)
bool numpy_untouched(const Call& call, std::initializer_list<NumpyFunction> used);

// np.result_type(first, second) as numpy answers it now: a type number, or
// -1 (no exception left set) when numpy refuses.
int result_type(PyObject* first, PyObject* second);
// Same with a dtype given by its type number as the first operand.
int result_type_of(int type_num, PyObject* second);

// The interpreter ints 1 and 0 and float 0.0, the constants of the literal
// paths.
PyObject* int_one();
PyObject* int_zero();
PyObject* float_zero();

// A threshold the kernels accept: an exact Python float, a Python int or a
// numpy integer scalar small enough to be exact in float32, or an exact
// numpy float32/float64 scalar.
struct Threshold {
    PyObject* object = nullptr;
    double value = 0.0;
};
bool read_threshold(PyObject* object, Threshold& out);

// A two-dimensional exact ndarray in native byte order, read element by
// element through its strides (column slices, Fortran order, negative
// strides and read-only arrays all qualify).
struct BoxArray {
    PyArrayObject* array = nullptr;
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
// Exact ndarray, two dimensions, at least `min_cols` columns, a box type of
// with_box_type() below.
bool read_box_array(PyObject* object, npy_intp min_cols, BoxArray& out);

// An exact one-dimensional ndarray of booleans, integers or floats (what
// argsort orders without calling back into Python).
bool plain_vector(PyObject* object, npy_intp length);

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

// numpy's array arithmetic on one element type: integers wrap around as
// numpy's loops do, floats round once per operation.
template <class T, bool = std::is_integral_v<T>>
struct Unsigned {
    using type = T;
};
template <class T>
struct Unsigned<T, true> {
    using type = std::make_unsigned_t<T>;
};

template <class T>
struct Arith {
    using Wide = typename Unsigned<T>::type;
    static T sub(T a, T b) { return static_cast<T>(static_cast<Wide>(static_cast<Wide>(a) - static_cast<Wide>(b))); }
    static T add(T a, T b) { return static_cast<T>(static_cast<Wide>(static_cast<Wide>(a) + static_cast<Wide>(b))); }
    static T mul(T a, T b) {
        if constexpr (std::is_integral_v<T>) {
            // Promote through unsigned int so that small types do not
            // multiply as signed int (and overflow).
            using Mul = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, Wide>;
            return static_cast<T>(static_cast<Wide>(static_cast<Mul>(static_cast<Wide>(a)) *
                                                    static_cast<Mul>(static_cast<Wide>(b))));
        } else {
            return a * b;
        }
    }
    // x2 - x1 + 1
    static T extent(T hi, T lo) { return add(sub(hi, lo), T(1)); }
};

// numpy.maximum / numpy.minimum on values that are not NaN (the kernels
// never see one): the first operand on a tie.
template <class T>
inline T larger(T a, T b) {
    return a >= b ? a : b;
}
template <class T>
inline T smaller(T a, T b) {
    return a <= b ? a : b;
}

// True for a value that is not NaN or infinite (integers always).
template <class T>
inline bool finite(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::isfinite(value);
    } else {
        (void)value;
        return true;
    }
}

// Clears the floating-point status for the kernel's arithmetic and restores
// the caller's status afterwards. clean() is false when some operation
// overflowed, underflowed, divided by zero or was invalid: numpy would then
// have warned (or raised, under np.errstate) where this arithmetic ran.
class FloatingPointWatch {
public:
    FloatingPointWatch() {
        fegetexceptflag(&saved_, FE_ALL_EXCEPT);
        feclearexcept(FE_ALL_EXCEPT);
    }
    ~FloatingPointWatch() { fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    FloatingPointWatch(const FloatingPointWatch&) = delete;
    FloatingPointWatch& operator=(const FloatingPointWatch&) = delete;
    bool clean() const { return fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW) == 0; }

private:
    fexcept_t saved_;
};

// One malloc'd block for all the arrays of one call, carved up in order
// and freed on every path; take() gives nullptr once it is exhausted or
// when the allocation failed.
class Arena {
public:
    // Bytes reserved for `count` elements of T, rounded up to keep every
    // array aligned; 0 (not representable) when the product overflows.
    template <class T>
    static std::size_t bytes(std::size_t count) {
        constexpr std::size_t align = 16;
        if (count > (SIZE_MAX - align) / sizeof(T) / 2) return 0;
        return ((count ? count : 1) * sizeof(T) + align - 1) / align * align;
    }
    // Sum of reservations, 0 when any was 0 or the sum overflows.
    static std::size_t total(std::initializer_list<std::size_t> parts) {
        std::size_t sum = 0;
        for (std::size_t part : parts) {
            if (part == 0 || sum > SIZE_MAX - part) return 0;
            sum += part;
        }
        return sum;
    }

    explicit Arena(std::size_t size) : base_(size ? static_cast<char*>(std::malloc(size)) : nullptr), size_(size) {}
    ~Arena() { std::free(base_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    explicit operator bool() const { return base_ != nullptr; }

    template <class T>
    T* take(std::size_t count) {
        const std::size_t need = bytes<T>(count);
        if (!base_ || need == 0 || need > size_ - used_) return nullptr;
        T* slice = reinterpret_cast<T*>(base_ + used_);
        used_ += need;
        return slice;
    }

private:
    char* base_;
    std::size_t size_, used_ = 0;
};

// An array taken from an Arena (or nothing).
template <class T>
class Slice {
public:
    Slice() = default;
    explicit Slice(T* data) : data_(data) {}
    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
};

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
        : values_(arena.take<B>(rows * static_cast<std::size_t>(cols))), cols_(cols) {}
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

// A new list of numpy index scalars, each as indexing an index array of
// `descr` gives it. Empty Ref with the exception set on failure.
Ref index_list(const npy_intp* indices, std::size_t count, PyArray_Descr* descr, PyObject* base);

}  // namespace norla::nms::native
