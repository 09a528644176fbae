// The seam between the literal path of each public function (numpy's
// operations through the module's `np`) and its native kernel. Each public
// body starts with its route: std::nullopt declines, and the literal path
// runs with nothing visible having happened (no call, no warning, no
// exception set); a value is the whole call's result (a new reference, or
// nullptr with a Python exception set).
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
