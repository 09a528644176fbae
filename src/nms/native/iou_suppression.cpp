#include "nms/native/iou_suppression.hpp"

#include "nms/native/box_reading.hpp"
#include "nms/native/greedy_suppression.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace norla::nms::native {

bool iou_types(int box_type, const Threshold& threshold, IouTypes& out) {
    // x2 - x1 + 1 and the areas stay in the box type ...
    if (result_type_of(box_type, int_one()) != box_type) return false;
    // ... w = np.maximum(0.0, ...) is where floats enter: float boxes keep
    // their type, integer boxes must become float64 for this kernel ...
    const int width = result_type_of(box_type, float_zero());
    const bool float_boxes = box_type == NPY_FLOAT || box_type == NPY_DOUBLE;
    if (float_boxes ? width != box_type : width != NPY_DOUBLE) return false;
    // ... the union (areas - inter) and the quotient stay in it ...
    Ref width_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(width)));
    if (!width_descr) {
        PyErr_Clear();
        return false;
    }
    if (result_type_of(box_type, width_descr.get()) != width) return false;
    // ... and ovr <= nms_thr compares in whatever numpy picks for the
    // threshold's kind and value.
    const int compare = result_type_of(width, threshold.object);
    if (compare != NPY_FLOAT && compare != NPY_DOUBLE) return false;
    if (width == NPY_DOUBLE && compare != NPY_DOUBLE) return false;
    out.width = width;
    out.compare = compare;
    return true;
}

namespace {

// ovr <= nms_thr for ovr = inter / union in W, compared in C, where union is
// at least 1 and no larger than 2^64 (the pruned loops' boxes): decided
// from two products with the threshold where they settle it, by the
// division otherwise, always as the division would.
//
// With t the largest W not above the threshold (ovr <= thr iff ovr <= t,
// as ovr is a W), u the unit roundoff of W and m the margin (2^-20 for
// float32, where u = 2^-24; 2^-50 for float64, where u = 2^-53):
// - inter < fl(fl(t(1 - m)) union) <= t(1 - m)(1 + u)^2 union < t union,
//   so the exact quotient is below t and rounds to at most t: kept;
// - inter > fl(fl(t(1 + m)) union) >= t(1 + m)(1 - u)^2 union
//   > t(1 + m/2) union, and t(1 + m/2) exceeds the next W above t (t is
//   normal, its spacing at most 2u t), so the quotient rounds above t:
//   dropped.
// Only the products' rounding enters, and with 2^-60 <= t <= 2^20 and such
// a union they neither overflow nor underflow (no floating-point
// exception the division would not raise).
template <class W, class C>
class IouAtMost {
public:
    explicit IouAtMost(C threshold) : threshold_(threshold) {
        constexpr C lowest = C(1) / C(1152921504606846976.0), highest = C(1048576);  // 2^-60, 2^20
        if (!(threshold >= lowest && threshold <= highest)) return;
        W t = static_cast<W>(threshold);
        if (static_cast<C>(t) > threshold) t = std::nextafter(t, W(0));
        constexpr W margin = std::is_same_v<W, float> ? W(1) / W(1048576) : W(1) / W(1125899906842624.0);
        below_ = t * (W(1) - margin);
        above_ = t * (W(1) + margin);
        settles_ = true;
    }

    bool holds(W inter, W uni) const {
        if (settles_ && uni >= W(1) && uni <= kLargestUnion) {
            if (inter < below_ * uni) return true;
            if (inter > above_ * uni) return false;
        }
        return static_cast<C>(inter / uni) <= threshold_;
    }

private:
    static constexpr W kLargestUnion = W(18446744073709551616.0);  // 2^64
    C threshold_;
    W below_ = 0, above_ = 0;
    bool settles_ = false;
};

// Whether kept box i drops candidate k: its IoU is not <= nms_thr. B is
// the box type, W the type numpy gives the clamped widths
// (np.maximum(0.0, ...)), C the type of the comparison ovr <= nms_thr.
template <class B, class W, class C>
class IouTest {
public:
    using Box = B;
    explicit IouTest(C threshold) : threshold_(threshold), at_most_(threshold) {}

    bool keeps_disjoint() const { return static_cast<C>(0) <= threshold_; }

    bool drops(const KeptBox<B>& i, const CandidateArrays<B>& c, std::size_t k) const {
        const B xx1 = larger(i.x1, c.x1[k]);
        const B yy1 = larger(i.y1, c.y1[k]);
        const B xx2 = smaller(i.x2, c.x2[k]);
        const B yy2 = smaller(i.y2, c.y2[k]);
        const W w = larger(W(0), static_cast<W>(Arith<B>::extent(xx2, xx1)));
        const W h = larger(W(0), static_cast<W>(Arith<B>::extent(yy2, yy1)));
        const W inter = w * h;
        const W ovr = inter / (static_cast<W>(Arith<B>::add(i.area, c.area[k])) - inter);
        return !(static_cast<C>(ovr) <= threshold_);
    }

    // A clamped width or height of 0 means IoU 0, which the threshold keeps.
    bool drops_nearby(const CandidateArrays<B>& c, std::size_t i, const KeptBox<B>& box) const {
        const W w = larger(W(0), static_cast<W>(Arith<B>::extent(smaller(c.x2[i], box.x2), larger(c.x1[i], box.x1))));
        if (!(w > W(0))) return false;
        const W h = larger(W(0), static_cast<W>(Arith<B>::extent(smaller(c.y2[i], box.y2), larger(c.y1[i], box.y1))));
        if (!(h > W(0))) return false;
        const W inter = w * h;
        const W uni = static_cast<W>(Arith<B>::add(c.area[i], box.area)) - inter;
        return !at_most_.holds(inter, uni);
    }

private:
    C threshold_;
    IouAtMost<W, C> at_most_;
};

// nms's suppression of candidates of box type B, W and C as for IouTest,
// with room for `capacity` candidates (check with bool()). Integer boxes
// are widened to float64 once their areas are computed, where no pair's
// integer arithmetic can wrap around (then float64 gives the same values):
// every box type but float32 shares the float64 loops.
template <class B, class W, class C>
class IouSuppression final : public Suppression {
public:
    IouSuppression(double threshold, std::size_t capacity);
    explicit operator bool() const { return arena_ && candidates_ && exact_ && grid_; }

    std::ptrdiff_t run(const BoxRows& rows, const TakingOrder& order, std::size_t count, npy_intp* kept) override;

private:
    static constexpr bool kWidened = std::is_integral_v<B>;
    using Held = std::conditional_t<kWidened, double, B>;

    static std::size_t bytes(std::size_t capacity);

    double threshold_;  // converted to C in run(), under the caller's watch
    Arena arena_;
    CandidateBoxes<Held> candidates_;
    CandidateBoxes<B> exact_;  // integer boxes as read, before widening
    Neighbourhood grid_;
};

// The loops every box type but float32 runs: one instance.
std::ptrdiff_t suppress_float64(CandidateBoxes<double>& c, std::size_t count, double threshold, npy_intp* kept,
                                Neighbourhood& grid) {
    return greedy_suppress(c, count, IouTest<double, double, double>(threshold), kept, grid);
}

// Whether integer boxes `c` compute alike in float64: with every coordinate
// within M, no area (at most (2M + 1)^2), no sum of two areas and no
// x2 - x1 + 1 passes B's range, where numpy's integers wrap around, nor
// 2^53, where float64 stops being exact. Then the areas are true products,
// as the pruned forms need. Unsigned differences wrap at every disjoint
// pair: never.
template <class B>
bool widening_exact(const CandidateBoxes<B>& c, std::size_t count) {
    if (std::is_unsigned_v<B>) return false;
    double coordinate = 0;
    for (std::size_t k = 0; k < count; ++k) {
        for (const B value : {c.x1[k], c.y1[k], c.x2[k], c.y2[k]})
            coordinate = std::max(coordinate, std::fabs(static_cast<double>(value)));
    }
    const double top = std::min(static_cast<double>(std::numeric_limits<B>::max()), 9007199254740992.0);
    const double extent = 2 * coordinate + 1;
    return extent * extent * 2 <= top;
}

// `count` candidates of `from` into `to` as float64.
template <class B>
void widen(const CandidateBoxes<B>& from, CandidateBoxes<double>& to, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        to.x1[k] = static_cast<double>(from.x1[k]);
        to.y1[k] = static_cast<double>(from.y1[k]);
        to.x2[k] = static_cast<double>(from.x2[k]);
        to.y2[k] = static_cast<double>(from.y2[k]);
        to.area[k] = static_cast<double>(from.area[k]);
        to.index[k] = from.index[k];
    }
}

template <class B, class W, class C>
std::size_t IouSuppression<B, W, C>::bytes(std::size_t capacity) {
    return Arena::total({CandidateBoxes<Held>::bytes(capacity), CandidateBoxes<B>::bytes(kWidened ? capacity : 0),
                         Neighbourhood::bytes(capacity < kFewCandidates ? 0 : capacity)});
}

template <class B, class W, class C>
IouSuppression<B, W, C>::IouSuppression(double threshold, std::size_t capacity)
    : threshold_(threshold),
      arena_(bytes(capacity)),
      candidates_(arena_, capacity),
      exact_(arena_, kWidened ? capacity : 0),
      grid_(arena_, capacity < kFewCandidates ? 0 : capacity) {}

template <class B, class W, class C>
std::ptrdiff_t IouSuppression<B, W, C>::run(const BoxRows& rows, const TakingOrder& order, std::size_t count,
                                            npy_intp* kept) {
    // A threshold that underflows in C declines under the caller's watch, as
    // numpy would have warned.
    C threshold;
    if (!threshold_as(threshold_, threshold)) return kDeclined;
    if constexpr (kWidened) {
        static_assert(std::is_same_v<W, double> && std::is_same_v<C, double>, "integer boxes compare in float64");
        // Read once, in B (integers are always finite), the areas as numpy
        // computes them there; then widened where that changes nothing.
        exact_.template load<B>(rows, order, count);
        if (widening_exact(exact_, count)) {
            widen(exact_, candidates_, count);
            return suppress_float64(candidates_, count, threshold, kept, grid_);
        }
        // Wrapping arithmetic rules the pruned forms out: the plain passes.
        return greedy_passes(exact_, count, IouTest<B, double, double>(threshold), kept);
    } else {
        candidates_.template load<B>(rows, order, count);
        if constexpr (std::is_same_v<B, double>)
            return suppress_float64(candidates_, count, threshold, kept, grid_);
        else
            return greedy_suppress(candidates_, count, IouTest<B, W, C>(threshold), kept, grid_);
    }
}

template <class B, class W, class C>
SuppressionPointer make(double nms_thr, std::size_t capacity) {
    auto made =
        std::unique_ptr<IouSuppression<B, W, C>>(new (std::nothrow) IouSuppression<B, W, C>(nms_thr, capacity));
    if (!made || !*made) return nullptr;
    return made;
}

}  // namespace

SuppressionPointer make_iou_suppression(int box_type, const IouTypes& types, double nms_thr,
                                        std::size_t capacity) {
    SuppressionPointer made;
    with_box_type(box_type, [&](auto tag) {
        using B = typename decltype(tag)::type;
        if constexpr (std::is_same_v<B, float>) {
            made = types.compare == NPY_FLOAT ? make<float, float, float>(nms_thr, capacity)
                                              : make<float, float, double>(nms_thr, capacity);
        } else {
            if (types.compare == NPY_DOUBLE) made = make<B, double, double>(nms_thr, capacity);
        }
    });
    return made;
}

}  // namespace norla::nms::native
