#include "nms/native/index_list.hpp"

namespace norla::nms::native {

Ref index_list(const npy_intp* indices, std::size_t count, PyArray_Descr* descr, PyObject* base) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return Ref();
    for (std::size_t k = 0; k < count; ++k) {
        npy_intp value = indices[k];
        PyObject* scalar = PyArray_Scalar(&value, descr, base);
        if (!scalar) return Ref();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), scalar);
    }
    return list;
}

}  // namespace norla::nms::native
