// nms's greedy loop over boxes already in descending score order: keep the
// first candidate, drop every later one whose IoU with it is above the
// threshold, and go on with the survivors in order. The plain passes, the
// two pruned forms that give the same decisions, and the choice among them.
#pragma once

#include "nms/native/candidate_boxes.hpp"
#include "nms/native/eligibility.hpp"
#include "nms/native/neighbourhood.hpp"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace norla::nms::native {

// Runs the loop over the first `count` candidates; writes the kept rows to
// `kept` and returns how many. B is the box type, W the type numpy gives
// the clamped widths (np.maximum(0.0, ...)), C the type of the comparison
// ovr <= nms_thr. -1 when a signal handler raised (exception set).
template <class B, class W, class C>
std::ptrdiff_t iou_passes(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept) {
    B* const x1 = c.x1.get();
    B* const y1 = c.y1.get();
    B* const x2 = c.x2.get();
    B* const y2 = c.y2.get();
    B* const area = c.area.get();
    npy_intp* const index = c.index.get();
    unsigned char* const survives = c.survives.get();
    std::size_t n = count, taken = 0;
    while (n > 0) {
        if (PyErr_CheckSignals() < 0) return -1;
        kept[taken++] = index[0];
        const B ix1 = x1[0], iy1 = y1[0], ix2 = x2[0], iy2 = y2[0], iarea = area[0];
        // The IoU of each remaining candidate with the kept one, each step in
        // the type numpy computes it in.
        for (std::size_t j = 1; j < n; ++j) {
            const B xx1 = larger(ix1, x1[j]);
            const B yy1 = larger(iy1, y1[j]);
            const B xx2 = smaller(ix2, x2[j]);
            const B yy2 = smaller(iy2, y2[j]);
            const W w = larger(W(0), static_cast<W>(Arith<B>::extent(xx2, xx1)));
            const W h = larger(W(0), static_cast<W>(Arith<B>::extent(yy2, yy1)));
            const W inter = w * h;
            const W ovr = inter / (static_cast<W>(Arith<B>::add(iarea, area[j])) - inter);
            survives[j] = static_cast<C>(ovr) <= threshold;
        }
        n = c.compact_survivors(n);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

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

// Whether kept box i drops candidate k, for the pruned loops below (their
// conditions rule out every floating-point exception). A clamped width or
// height of 0 means IoU 0, which the threshold keeps: no need for the rest.
template <class B, class W, class C>
inline bool drops(const CandidateBoxes<B>& c, std::size_t i, std::size_t k, const IouAtMost<W, C>& at_most) {
    const B* const x1 = c.x1.get();
    const B* const y1 = c.y1.get();
    const B* const x2 = c.x2.get();
    const B* const y2 = c.y2.get();
    const W w = larger(W(0), static_cast<W>(Arith<B>::extent(smaller(x2[i], x2[k]), larger(x1[i], x1[k]))));
    if (!(w > W(0))) return false;
    const W h = larger(W(0), static_cast<W>(Arith<B>::extent(smaller(y2[i], y2[k]), larger(y1[i], y1[k]))));
    if (!(h > W(0))) return false;
    const W inter = w * h;
    const W uni = static_cast<W>(Arith<B>::add(c.area.get()[i], c.area.get()[k])) - inter;
    return !at_most.holds(inter, uni);
}

// The same loop for boxes that satisfy nearby_applies(), with a threshold
// that keeps a disjoint pair (0 <= threshold). A candidate is kept exactly
// when no box kept before it has an IoU with it above the threshold, which
// is what the passes compute; only kept boxes sharing a grid cell with it
// can, so only those are compared. No pair can raise a floating-point
// exception under those conditions, so skipping pairs hides no warning.
template <class B, class W, class C>
std::ptrdiff_t iou_nearby(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept,
                                        Neighbourhood& grid, const double region[4], double typical) {
    grid.layout(region[0], region[1], region[2], region[3], typical);
    const IouAtMost<W, C> at_most(threshold);
    const B* const x1 = c.x1.get();
    const B* const y1 = c.y1.get();
    const B* const x2 = c.x2.get();
    const B* const y2 = c.y2.get();
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if ((k & 1023) == 0 && PyErr_CheckSignals() < 0) return -1;
        const Neighbourhood::Span span = grid.span(x1[k], y1[k], x2[k], y2[k]);
        const bool suppressed = grid.any_near(span, static_cast<long>(k), [&](long id) {
            return drops(c, static_cast<std::size_t>(id), k, at_most);
        });
        if (suppressed) continue;
        kept[taken++] = c.index.get()[k];
        grid.insert(static_cast<long>(k), span);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// The same decision as iou_nearby without the grid, for few
// candidates: each one is compared with the boxes kept so far, in the order
// they were kept, until one drops it. The kept boxes move to the front of
// `c` (the slots of candidates already decided), where the comparisons read
// them in a row.
template <class B, class W, class C>
std::ptrdiff_t iou_few(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept) {
    const IouAtMost<W, C> at_most(threshold);
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        bool suppressed = false;
        for (std::size_t t = 0; t < taken && !suppressed; ++t) suppressed = drops(c, t, k, at_most);
        if (suppressed) continue;
        kept[taken] = c.index.get()[k];
        c.move(k, taken++);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// Below this many candidates the plain comparison with the kept boxes is
// quicker than laying out the grid.
constexpr std::size_t kFewCandidates = 192;

// The loop for `count` loaded candidates: the plain passes unless the boxes
// suit the pruned loops, then the few-candidates loop or the grid (`grid`
// needed from kFewCandidates on).
template <class B, class W, class C>
std::ptrdiff_t iou_suppress(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept,
                            Neighbourhood& grid) {
    double region[4], typical;
    if (static_cast<C>(0) <= threshold &&
        nearby_applies(c.x1.get(), c.y1.get(), c.x2.get(), c.y2.get(), count, region, typical))
        return count < kFewCandidates
                   ? iou_few<B, W, C>(c, count, threshold, kept)
                   : iou_nearby<B, W, C>(c, count, threshold, kept, grid, region, typical);
    return iou_passes<B, W, C>(c, count, threshold, kept);
}

// The types of one call of nms on boxes of type `box_type` with threshold
// `threshold`, as numpy promotes them now: W (np.maximum(0.0, extent)) and
// C (ovr <= nms_thr). False when the kernel has no instance for them.
struct IouTypes {
    int width = -1;
    int compare = -1;
};
bool iou_types(int box_type, const Threshold& threshold, IouTypes& out);

}  // namespace norla::nms::native
