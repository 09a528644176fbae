// The numpy the module imported: its C API, bound once at import, the
// functions of it the literal paths call, and numpy's promotion asked at
// call time (answers cached per promotion state).
#pragma once

#include "core/function.hpp"
#include "nms/native/numpy_api.hpp"

#include <initializer_list>

namespace norla::nms::native {

// Binds numpy's C API and notes the numpy module and the functions of it the
// literal paths call, as imported now. Without it every route declines.
// Called by the module body right after it binds `np`; never fails the
// import (a numpy without a usable C API only leaves the kernels unused).
void initialise(PyObject* numpy_module);

// The numpy functions the literal paths read through the module's `np`.
enum class NumpyFunction { maximum, minimum, where, argsort, delete_, concatenate, ones, count };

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

}  // namespace norla::nms::native
