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

// The cover of candidate `k` by kept box `i` as the pairwise form computes
// it on scalars of box type B: the larger/smaller edges in B, their
// difference in B, the + 1 (and so the clamped extents and their product)
// in E, the quotient by area[k] in Q, the comparison in C.
template <class B, class E, class Q, class C>
struct PairwiseCover {
    using Compare = C;

    // max(0, hi - lo + 1): the integer 0 where the value is not above 0
    // (its product with anything is 0 all the same).
    static E clamped_extent(B hi, B lo) {
        const E extent = static_cast<E>(hi - lo) + E(1);
        return extent > E(0) ? extent : E(0);
    }

    bool exceeds(const CandidateBoxes<B>& c, std::size_t i, std::size_t k, C threshold) const {
        const B* x1 = c.x1.get();
        const B* x2 = c.x2.get();
        const B* y1 = c.y1.get();
        const B* y2 = c.y2.get();
        const E w = clamped_extent(smaller(x2[i], x2[k]), larger(x1[i], x1[k]));
        const E h = clamped_extent(smaller(y2[i], y2[k]), larger(y1[i], y1[k]));
        // float(w * h) / area[k]: the product becomes an interpreter float
        // (exact), which the division converts to Q.
        const Q overlap = static_cast<Q>(static_cast<double>(w * h)) / static_cast<Q>(c.area.get()[k]);
        return static_cast<C>(overlap) > threshold;
    }

    bool overlaps(const CandidateBoxes<B>& c, std::size_t i, std::size_t k) const {
        const B* x1 = c.x1.get();
        const B* x2 = c.x2.get();
        const B* y1 = c.y1.get();
        const B* y2 = c.y2.get();
        return clamped_extent(smaller(x2[i], x2[k]), larger(x1[i], x1[k])) > E(0) &&
               clamped_extent(smaller(y2[i], y2[k]), larger(y1[i], y1[k])) > E(0);
    }
};

// The scalar types of one call as numpy promotes them now, for box
// arithmetic type `arithmetic`; false when the kernel has no instance for
// them.
struct PairwiseTypes {
    int extent = -1;    // xx2 - xx1 + 1
    int quotient = -1;  // float(w * h) / area[j]
    int compare = -1;   // overlap > overlap_threshold
};

bool pairwise_types(int arithmetic, const Threshold& threshold, PairwiseTypes& out) {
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
    PairwiseTypes types;
    if (!pairwise_types(arithmetic, threshold, types)) return std::nullopt;

    std::optional<PyObject*> result = std::nullopt;
    with_box_type(box_type, [&](auto tag) {
        using I = typename decltype(tag)::type;
        if constexpr (std::is_same_v<I, float>) {
            if (types.extent == NPY_DOUBLE) {
                result = run_bottom_edge<I, float>(boxes, box_type, true,
                                                   PairwiseCover<float, double, double, double>(), threshold.value);
            } else if (types.compare == NPY_FLOAT) {
                result = run_bottom_edge<I, float>(boxes, box_type, true,
                                                   PairwiseCover<float, float, float, float>(), threshold.value);
            } else {
                result = run_bottom_edge<I, float>(boxes, box_type, true,
                                                   PairwiseCover<float, float, float, double>(), threshold.value);
            }
        } else if constexpr (std::is_same_v<I, double> || std::is_signed_v<I>) {
            result = run_bottom_edge<I, double>(boxes, box_type, true,
                                                PairwiseCover<double, double, double, double>(), threshold.value);
        }
    });
    return result;
}

}  // namespace norla::nms::native
