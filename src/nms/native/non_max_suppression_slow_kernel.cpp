// non_max_suppression_slow natively: the pairwise form of the bottom-edge
// greedy NMS. Its arrays (x1 .. y2, area) are numpy arrays of the box type
// (float64 for signed integer input), but each pair's arithmetic is numpy
// scalar arithmetic, whose types numpy 1.x and numpy 2 choose differently:
// for float32 boxes, xx2 - xx1 + 1 and float(w * h) / area[j] are float64 in
// numpy 1.x (two scalars promote by their types, a Python int as int64) and
// float32 under NEP 50 (a Python number adapts to the numpy scalar). numpy
// is asked for each of those types at call time. The loop is the one
// non_max_suppression_fast has (see bottom_edge_suppression.hpp).
#include "nms/native/bottom_edge_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

namespace {

// The scalar types of one call as numpy promotes them now, for box
// arithmetic type `arithmetic`; false when the kernel has no instance for
// them.
bool pairwise_types(int arithmetic, const Threshold& threshold, CoverTypes& out) {
    out.pairwise = true;
    out.arithmetic = arithmetic;
    // area = (x2 - x1 + 1) * (y2 - y1 + 1) on arrays stays in the box type.
    if (result_type_of(arithmetic, int_one()) != arithmetic) return false;
    out.extent = scalar_result_type_of(arithmetic, int_one());
    out.quotient = scalar_result_type_of(arithmetic, float_zero());
    out.compare = out.quotient >= 0 ? scalar_result_type_of(out.quotient, threshold.object) : -1;
    // The kernel's instances: all float64 (numpy 1.x, or float64 boxes), or
    // float32 steps compared in either type (NEP 50).
    const bool all_double = out.extent == NPY_DOUBLE && out.quotient == NPY_DOUBLE && out.compare == NPY_DOUBLE;
    const bool float_steps = arithmetic == NPY_FLOAT && out.extent == NPY_FLOAT && out.quotient == NPY_FLOAT &&
                             (out.compare == NPY_FLOAT || out.compare == NPY_DOUBLE);
    return all_double || float_steps;
}

}  // namespace

std::optional<PyObject*> native_non_max_suppression_slow(const Call& call) {
    PyObject* const boxes = call.arg(0);
    int box_type;
    Threshold threshold;
    const int arithmetic =
        bottom_edge_inputs(call, {NumpyFunction::argsort, NumpyFunction::delete_}, box_type, threshold);
    if (arithmetic < 0) return std::nullopt;
    CoverTypes types;
    if (!pairwise_types(arithmetic, threshold, types)) return std::nullopt;

    return run_bottom_edge(boxes, box_type, true, types, threshold.value);
}

}  // namespace norla::nms::native
