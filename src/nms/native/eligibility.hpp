// What every native route checks of its arguments before it may run:
// thresholds and score vectors of the accepted kinds (the numpy they meet:
// numpy_binding.hpp).
#pragma once

#include "nms/native/numpy_binding.hpp"

namespace norla::nms::native {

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
