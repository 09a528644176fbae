#include "nms/native/index_list.hpp"

namespace norla::nms::native {

namespace {

// numpy intp scalars of the indices below kCachedIndices, made once and
// shared by the results (a numpy scalar is immutable): making them is a
// good part of a small call. Only for numpy's own intp type.
constexpr npy_intp kCachedIndices = 8192;
PyObject* cached_indices[kCachedIndices];

PyObject* index_scalar(npy_intp value, PyArray_Descr* descr, PyObject* base) {
    static PyTypeObject* const intp_type = [] {
        PyArray_Descr* intp = PyArray_DescrFromType(NPY_INTP);
        PyTypeObject* type = intp ? intp->typeobj : nullptr;
        Py_XDECREF(intp);
        return type;
    }();
    const bool cacheable = value >= 0 && value < kCachedIndices && descr->type_num == NPY_INTP &&
                           descr->typeobj == intp_type && PyArray_ISNBO(descr->byteorder);
    if (!cacheable) return PyArray_Scalar(&value, descr, base);
    PyObject*& cached = cached_indices[value];
    if (!cached) cached = PyArray_Scalar(&value, descr, base);
    Py_XINCREF(cached);
    return cached;
}

}  // namespace

Ref index_list(const npy_intp* indices, std::size_t count, PyArray_Descr* descr, PyObject* base) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return Ref();
    for (std::size_t k = 0; k < count; ++k) {
        PyObject* scalar = index_scalar(indices[k], descr, base);
        if (!scalar) return Ref();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), scalar);
    }
    return list;
}

}  // namespace norla::nms::native
