// numpy's arithmetic on one element type, written out for the kernels:
// wrapping integers, one rounding per float operation, numpy.maximum and
// numpy.minimum, and the limits within which integers are exact.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace norla::nms::native {

// Integers up to 2^24 in magnitude are exact in float32, so every
// comparison type numpy may pick sees the same value; their sums and
// products stay exact in float64.
constexpr double kExactIntegerLimit = 16777216.0;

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
    // Integers compute in the unsigned type of their width, where overflow
    // wraps around as numpy's loops do instead of being undefined.
    using Modular = typename Unsigned<T>::type;
    static T sub(T a, T b) {
        return static_cast<T>(static_cast<Modular>(static_cast<Modular>(a) - static_cast<Modular>(b)));
    }
    static T add(T a, T b) {
        return static_cast<T>(static_cast<Modular>(static_cast<Modular>(a) + static_cast<Modular>(b)));
    }
    static T mul(T a, T b) {
        if constexpr (std::is_integral_v<T>) {
            // Promote through unsigned int so that small types do not
            // multiply as signed int (and overflow).
            using Mul = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, Modular>;
            return static_cast<T>(static_cast<Modular>(static_cast<Mul>(static_cast<Modular>(a)) *
                                                       static_cast<Mul>(static_cast<Modular>(b))));
        } else {
            return a * b;
        }
    }
    // x2 - x1 + 1
    static T extent(T hi, T lo) { return add(sub(hi, lo), T(1)); }
};

// numpy.maximum / numpy.minimum on values that are not NaN (the kernels
// never see one): the first operand on a tie (0.0 and -0.0 too). Written
// as "b only where it is strictly beyond a", which is exactly what x86's
// maxss/minss (and maxsd/minsd) compute, so each is one instruction there
// instead of a compare and three masking steps.
template <class T>
inline T larger(T a, T b) {
    return b > a ? b : a;
}
template <class T>
inline T smaller(T a, T b) {
    return b < a ? b : a;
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

// A comparison threshold in type C; false when the value does not fit
// (numpy would overflow converting it).
template <class C>
bool threshold_as(double value, C& out) {
    if constexpr (sizeof(C) < sizeof(double)) {
        if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<C>::max()))
            return false;
    }
    out = static_cast<C>(value);
    return true;
}

}  // namespace norla::nms::native
