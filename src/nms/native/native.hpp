// Native kernels of the detection functions. Each public body starts with
// its route: std::nullopt declines (the literal path runs, nothing visible
// has happened: no call into Python code, no warning, no exception set); a
// value is the whole call's result, a new reference or nullptr with a
// Python exception set.
#pragma once

#include "core/function.hpp"

#include <optional>

namespace norla::nms::native {

// Binds numpy's C API and notes the numpy module and the functions of it the
// literal paths call, as imported now. Without it every route declines.
// Called by the module body right after it binds `np`; never fails the
// import (a numpy without a usable C API only leaves the kernels unused).
void initialise(PyObject* numpy_module);

std::optional<PyObject*> native_calc_iou(const Call& call);
std::optional<PyObject*> native_non_max_suppression_fast(const Call& call);
std::optional<PyObject*> native_non_max_suppression_slow(const Call& call);
std::optional<PyObject*> native_nms(const Call& call);
std::optional<PyObject*> native_multiclass_nms(const Call& call);

}  // namespace norla::nms::native
