// non_max_suppression_fast natively: the vectorised form of the bottom-edge
// greedy NMS (see bottom_edge_suppression.hpp) on corner or tlwh boxes,
// every step in the box arithmetic type (float64 for signed integer input,
// as astype("float") gives), the comparison with the threshold in the type
// numpy picks for it: (w * h) / area[k], w and h np.maximum(0, x2 - x1 + 1).
#include "nms/native/bottom_edge_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

std::optional<PyObject*> native_non_max_suppression_fast(const Call& call) {
    // frt == "tlwh" for an exact str only (another object's __eq__ could do
    // anything).
    PyObject* const frt = call.arg(2);
    if (!PyUnicode_CheckExact(frt)) return std::nullopt;
    const bool tlwh = PyUnicode_CompareWithASCIIString(frt, "tlwh") == 0;
    PyObject* const boxes = call.arg(0);
    int box_type;
    Threshold threshold;
    const int arithmetic =
        bottom_edge_inputs(call,
                           {NumpyFunction::argsort, NumpyFunction::maximum, NumpyFunction::minimum,
                            NumpyFunction::delete_, NumpyFunction::concatenate, NumpyFunction::where},
                           box_type, threshold);
    if (arithmetic < 0) return std::nullopt;
    // x2 - x1 + 1 and np.maximum(0, ...) stay in the arithmetic type; the
    // comparison with the threshold is numpy's choice.
    if (result_type_of(arithmetic, int_one()) != arithmetic || result_type_of(arithmetic, int_zero()) != arithmetic)
        return std::nullopt;
    const int compare = result_type_of(arithmetic, threshold.object);
    if (compare != NPY_DOUBLE && (compare != NPY_FLOAT || arithmetic != NPY_FLOAT)) return std::nullopt;

    CoverTypes types;
    types.arithmetic = arithmetic;
    types.compare = compare;
    return run_bottom_edge(boxes, box_type, tlwh, types, threshold.value);
}

}  // namespace norla::nms::native
