// The kept rows as nms returns them: a list of numpy index scalars.
#pragma once

#include "nms/native/numpy_api.hpp"

#include <cstddef>

namespace norla::nms::native {

// A new list of numpy index scalars, each as indexing an index array of
// `descr` gives it. Empty Ref with the exception set on failure.
Ref index_list(const npy_intp* indices, std::size_t count, PyArray_Descr* descr, PyObject* base);

}  // namespace norla::nms::native
