// non_max_suppression_fast natively: the bottom-edge loop on corner or tlwh
// boxes (see bottom_edge_suppression.hpp).
#include "nms/native/bottom_edge_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

std::optional<PyObject*> native_non_max_suppression_fast(const Call& call) {
    // frt == "tlwh" for an exact str only (another object's __eq__ could do
    // anything).
    PyObject* const frt = call.arg(2);
    if (!PyUnicode_CheckExact(frt)) return std::nullopt;
    const bool tlwh = PyUnicode_CompareWithASCIIString(frt, "tlwh") == 0;
    return bottom_edge_route(call, tlwh, false,
                 {NumpyFunction::argsort, NumpyFunction::maximum, NumpyFunction::minimum, NumpyFunction::delete_,
                  NumpyFunction::concatenate, NumpyFunction::where});
}

}  // namespace norla::nms::native
