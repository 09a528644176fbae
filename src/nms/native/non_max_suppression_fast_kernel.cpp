// non_max_suppression_fast natively: the vectorised form of the bottom-edge
// greedy NMS (see bottom_edge_suppression.hpp) on corner or tlwh boxes,
// every step in the box arithmetic type (float64 for signed integer input,
// as astype("float") gives), the comparison with the threshold in the type
// numpy picks for it.
#include "nms/native/bottom_edge_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

namespace {

// The overlap of candidate `k` with kept box `i` on arrays of type B:
// (w * h) / area[k], w and h np.maximum(0, x2 - x1 + 1).
template <class B, class C>
struct ArrayCover {
    using Compare = C;

    bool exceeds(const CandidateBoxes<B>& c, std::size_t i, std::size_t k, C threshold) const {
        const B xx1 = larger(c.x1.get()[i], c.x1.get()[k]);
        const B yy1 = larger(c.y1.get()[i], c.y1.get()[k]);
        const B xx2 = smaller(c.x2.get()[i], c.x2.get()[k]);
        const B yy2 = smaller(c.y2.get()[i], c.y2.get()[k]);
        const B w = larger(B(0), Arith<B>::extent(xx2, xx1));
        const B h = larger(B(0), Arith<B>::extent(yy2, yy1));
        return static_cast<C>((w * h) / c.area.get()[k]) > threshold;
    }

    bool overlaps(const CandidateBoxes<B>& c, std::size_t i, std::size_t k) const {
        const B* x1 = c.x1.get();
        const B* x2 = c.x2.get();
        const B* y1 = c.y1.get();
        const B* y2 = c.y2.get();
        return larger(B(0), Arith<B>::extent(smaller(x2[i], x2[k]), larger(x1[i], x1[k]))) > B(0) &&
               larger(B(0), Arith<B>::extent(smaller(y2[i], y2[k]), larger(y1[i], y1[k]))) > B(0);
    }
};

}  // namespace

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

    std::optional<PyObject*> result = std::nullopt;
    with_box_type(box_type, [&](auto tag) {
        using I = typename decltype(tag)::type;
        if constexpr (std::is_same_v<I, float>) {
            if (compare == NPY_FLOAT)
                result = run_bottom_edge<I, float>(boxes, box_type, tlwh, ArrayCover<float, float>(), threshold.value);
            else
                result = run_bottom_edge<I, float>(boxes, box_type, tlwh, ArrayCover<float, double>(), threshold.value);
        } else if constexpr (std::is_same_v<I, double> || std::is_signed_v<I>) {
            result = run_bottom_edge<I, double>(boxes, box_type, tlwh, ArrayCover<double, double>(), threshold.value);
        }
    });
    return result;
}

}  // namespace norla::nms::native
