/*
 * Reads and checks what native routes accept: exact small Python ints as doubles, thresholds from
 * Python floats, ints or exact numpy float and integer scalars, and one-dimensional numeric
 * vectors. read_threshold falls back on read_small_int for Python ints and on with_box_type to
 * read an integer scalar in its own C type.
 */
#include "nms/native/eligibility.hpp"

#include "nms/native/arithmetic.hpp"
#include "nms/native/box_reading.hpp"

#include <cmath>

namespace norla::nms::native {

bool read_small_int(PyObject* exact_int, double& out) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(exact_int, &overflow);
    // -1 is also a real value, so only a set error marks failure; clearing it lets the caller
    // decline without an exception pending.
    if (overflow || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = static_cast<double>(value);
    return std::fabs(out) <= kExactIntegerLimit;
}

bool read_threshold(PyObject* object, Threshold& out) {
    out.object = object;
    if (PyFloat_CheckExact(object)) {
        out.value = PyFloat_AS_DOUBLE(object);
        return true;
    }
    if (PyLong_CheckExact(object)) return read_small_int(object, out.value);
    if (!PyArray_IsScalar(object, Generic)) return false;
    Ref descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromScalar(object)));
    if (!descr) {
        PyErr_Clear();
        return false;
    }
    auto* d = reinterpret_cast<PyArray_Descr*>(descr.get());
    // Subclasses of numpy scalar types are refused: the object's type must be the descriptor's
    // own.
    if (reinterpret_cast<PyObject*>(Py_TYPE(object)) != reinterpret_cast<PyObject*>(d->typeobj)) return false;
    if (d->type_num == NPY_FLOAT) {
        out.value = PyArrayScalar_VAL(object, Float);
        return true;
    }
    if (d->type_num == NPY_DOUBLE) {
        out.value = PyArrayScalar_VAL(object, Double);
        return true;
    }
    // Booleans count as integers to numpy but are refused here.
    if (!PyTypeNum_ISINTEGER(d->type_num) || PyTypeNum_ISBOOL(d->type_num)) return false;
    bool ok = with_box_type(d->type_num, [&](auto tag) {
        typename decltype(tag)::type value;
        PyArray_ScalarAsCtype(object, &value);
        out.value = static_cast<double>(value);
    });
    return ok && std::fabs(out.value) <= kExactIntegerLimit;
}

bool plain_vector(PyObject* object, npy_intp length) {
    if (!PyArray_CheckExact(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) != length) return false;
    const int type_num = PyArray_TYPE(array);
    return PyTypeNum_ISBOOL(type_num) || PyTypeNum_ISINTEGER(type_num) || PyTypeNum_ISFLOAT(type_num);
}

}  // namespace norla::nms::native
