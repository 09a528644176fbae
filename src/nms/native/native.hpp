// Native kernels of the detection functions. Each public body starts with
// its route: std::nullopt declines (the literal path runs, nothing visible
// has happened: no call into Python code, no warning, no exception set); a
// value is the whole call's result, a new reference or nullptr with a
// Python exception set.
#pragma once

#include "core/function.hpp"

#include <optional>

namespace norla::nms::native {

std::optional<PyObject*> native_calc_iou(const Call& call);
std::optional<PyObject*> native_non_max_suppression_fast(const Call& call);
std::optional<PyObject*> native_non_max_suppression_slow(const Call& call);
std::optional<PyObject*> native_nms(const Call& call);
std::optional<PyObject*> native_multiclass_nms(const Call& call);

}  // namespace norla::nms::native
