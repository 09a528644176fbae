// What every native route checks before it may run: the module's numpy
// untouched, numpy's promotion asked at call time, thresholds and score
// vectors of the accepted kinds.
#pragma once

#include "core/function.hpp"
#include "nms/native/numpy_api.hpp"

#include <initializer_list>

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
// Same with a numpy scalar of that type as the first operand: the type of
// numpy's scalar arithmetic (numpy 1.x promotes two scalars by their types
// alone, where a dtype beside a Python number is promoted by its value).
int scalar_result_type_of(int type_num, PyObject* second);

// The interpreter ints 1 and 0 and float 0.0, the constants of the literal
// paths.
PyObject* int_one();
PyObject* int_zero();
PyObject* float_zero();

// The value of an exact Python int if it is at most kExactIntegerLimit in
// magnitude (false otherwise, nothing set).
bool read_small_int(PyObject* exact_int, double& out);

// A threshold the kernels accept: an exact Python float, a Python int or a
// numpy integer scalar small enough to be exact in float32, or an exact
// numpy float32/float64 scalar.
struct Threshold {
    PyObject* object = nullptr;
    double value = 0.0;
};
bool read_threshold(PyObject* object, Threshold& out);

// An exact one-dimensional ndarray of booleans, integers or floats (what
// argsort orders without calling back into Python).
bool plain_vector(PyObject* object, npy_intp length);

}  // namespace norla::nms::native
