// nms's greedy loop over boxes already in descending score order: keep the
// first candidate, drop every later one whose IoU with it is above the
// threshold, and go on with the survivors in order. The plain passes, the
// two pruned forms that give the same decisions, and the choice among them.
#pragma once

#include "nms/native/candidate_boxes.hpp"
#include "nms/native/eligibility.hpp"
#include "nms/native/neighbourhood.hpp"

#include <cstddef>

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

// The IoU of candidates `i` and `k` as the literal pass computes it with `i`
// the kept box (the value does not depend on which one is kept).
template <class B, class W>
inline W candidate_iou(const CandidateBoxes<B>& c, std::size_t i, std::size_t k) {
    const B xx1 = larger(c.x1.get()[i], c.x1.get()[k]);
    const B yy1 = larger(c.y1.get()[i], c.y1.get()[k]);
    const B xx2 = smaller(c.x2.get()[i], c.x2.get()[k]);
    const B yy2 = smaller(c.y2.get()[i], c.y2.get()[k]);
    const W w = larger(W(0), static_cast<W>(Arith<B>::extent(xx2, xx1)));
    const W h = larger(W(0), static_cast<W>(Arith<B>::extent(yy2, yy1)));
    const W inter = w * h;
    return inter / (static_cast<W>(Arith<B>::add(c.area.get()[i], c.area.get()[k])) - inter);
}

// Whether kept box i drops candidate k, for the pruned loops below (their
// conditions rule out every floating-point exception). A clamped width or
// height of 0 means IoU 0, which the threshold keeps: no need for the rest.
template <class B, class W, class C>
bool drops(CandidateBoxes<B>& c, std::size_t i, std::size_t k, C threshold) {
    const B* const x1 = c.x1.get();
    const B* const y1 = c.y1.get();
    const B* const x2 = c.x2.get();
    const B* const y2 = c.y2.get();
    const W w = larger(W(0), static_cast<W>(Arith<B>::extent(smaller(x2[i], x2[k]), larger(x1[i], x1[k]))));
    if (!(w > W(0))) return false;
    const W h = larger(W(0), static_cast<W>(Arith<B>::extent(smaller(y2[i], y2[k]), larger(y1[i], y1[k]))));
    if (!(h > W(0))) return false;
    return !(static_cast<C>(candidate_iou<B, W>(c, i, k)) <= threshold);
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
    const B* const x1 = c.x1.get();
    const B* const y1 = c.y1.get();
    const B* const x2 = c.x2.get();
    const B* const y2 = c.y2.get();
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if ((k & 1023) == 0 && PyErr_CheckSignals() < 0) return -1;
        const Neighbourhood::Span span = grid.span(x1[k], y1[k], x2[k], y2[k]);
        const bool suppressed = grid.any_near(span, static_cast<long>(k), [&](long id) {
            return drops<B, W, C>(c, static_cast<std::size_t>(id), k, threshold);
        });
        if (suppressed) continue;
        kept[taken++] = c.index.get()[k];
        grid.insert(static_cast<long>(k), span);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// The same decision as iou_nearby without the grid, for few
// candidates: each one is compared with the boxes kept so far, in the order
// they were kept, until one drops it.
template <class B, class W, class C>
std::ptrdiff_t iou_few(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept,
                                     std::size_t* kept_at) {
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        bool suppressed = false;
        for (std::size_t t = 0; t < taken && !suppressed; ++t)
            suppressed = drops<B, W, C>(c, kept_at[t], k, threshold);
        if (suppressed) continue;
        kept_at[taken] = k;
        kept[taken++] = c.index.get()[k];
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// Below this many candidates the plain comparison with the kept boxes is
// quicker than laying out the grid.
constexpr std::size_t kFewCandidates = 192;

// The loop for `count` loaded candidates: the plain passes unless the boxes
// suit the pruned loops, then the few-candidates loop or the grid. `kept_at`
// (room for `count`) is needed below kFewCandidates, `grid` above.
template <class B, class W, class C>
std::ptrdiff_t iou_suppress(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept,
                                      std::size_t* kept_at, Neighbourhood& grid) {
    double region[4], typical;
    if (static_cast<C>(0) <= threshold &&
        nearby_applies(c.x1.get(), c.y1.get(), c.x2.get(), c.y2.get(), count, region, typical))
        return count < kFewCandidates
                   ? iou_few<B, W, C>(c, count, threshold, kept, kept_at)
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
