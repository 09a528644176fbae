// No kernel is eligible yet: every call takes the literal path.
#include "nms/native/routes.hpp"

namespace norla::nms::native {

std::optional<PyObject*> native_calc_iou(const Call&) { return std::nullopt; }
std::optional<PyObject*> native_non_max_suppression_fast(const Call&) { return std::nullopt; }
std::optional<PyObject*> native_non_max_suppression_slow(const Call&) { return std::nullopt; }
std::optional<PyObject*> native_nms(const Call&) { return std::nullopt; }
std::optional<PyObject*> native_multiclass_nms(const Call&) { return std::nullopt; }

}  // namespace norla::nms::native
