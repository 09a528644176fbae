// The loop non_max_suppression_fast and _slow share natively: keep the
// remaining box with the largest bottom edge and drop each candidate whose
// intersection with it covers more than the threshold of its own area.
#pragma once

#include "core/function.hpp"
#include "nms/native/eligibility.hpp"

#include <initializer_list>
#include <optional>

namespace norla::nms::native {

// The route of both functions on boxes call.arg(0) (tlwh or corners) and
// threshold call.arg(1), with `used` the numpy functions the literal path
// reads; `float64_only` for the pairwise form, whose numpy-scalar
// arithmetic promotes float32 differently across numpy versions.
std::optional<PyObject*> bottom_edge_route(const Call& call, bool tlwh, bool float64_only,
                                           std::initializer_list<NumpyFunction> used);

}  // namespace norla::nms::native
