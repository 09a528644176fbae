// non_max_suppression_slow natively: the bottom-edge loop on tlwh boxes (see
// bottom_edge_suppression.hpp).
#include "nms/native/bottom_edge_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

std::optional<PyObject*> native_non_max_suppression_slow(const Call& call) {
    return bottom_edge_route(call, true, true, {NumpyFunction::argsort, NumpyFunction::delete_});
}

}  // namespace norla::nms::native
