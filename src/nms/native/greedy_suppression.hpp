// The greedy loop every suppressing route runs over candidates in taking
// order: keep the first candidate, drop every later one that the kept box's
// pair test drops, go on with the survivors in order. The plain passes,
// two pruned forms that reach the same decisions, and the choice among
// them. The routes differ only in the pair test, a Test:
//
//   using Box = B;      // the candidates' coordinate type
//   using Compare = C;  // the type of the comparison with the threshold
//   explicit Test(C threshold);
//   // Whether kept box `kept` drops candidate `k`, every step in the type
//   // numpy computes it in (so the same floating-point exceptions arise).
//   bool drops(const KeptBox<B>& kept, const CandidateArrays<B>& c, std::size_t k) const;
//   // The same decision for the pruned forms, whose boxes pass
//   // nearby_applies() (no pair can raise a floating-point exception), for
//   // kept candidate `i` and the candidate `box` (read once for all the
//   // kept boxes it meets): may stop at a clamped width or height of 0,
//   // reading no more of the kept box than that needs (the grid's pairs
//   // are mostly apart, their boxes scattered in memory).
//   bool drops_nearby(const CandidateArrays<B>& c, std::size_t i, const KeptBox<B>& box) const;
//   // Whether a pair whose clamped intersection is empty is kept; the
//   // pruned forms skip such pairs, so they apply only then.
//   bool keeps_disjoint() const;
#pragma once

#include "nms/native/candidate_boxes.hpp"
#include "nms/native/neighbourhood.hpp"
#include "nms/native/numpy_api.hpp"
#include "nms/native/suppression.hpp"

#include <cstddef>

namespace norla::nms::native {

// Every pass compares the kept box with all remaining candidates and
// compacts the survivors in place. -1 when a signal handler raised
// (exception set), else how many were kept (their positions in `kept`).
template <class Test>
std::ptrdiff_t greedy_passes(CandidateBoxes<typename Test::Box>& c, std::size_t count, const Test& test,
                             npy_intp* kept) {
    unsigned char* const survives = c.survives.get();
    const auto arrays = c.arrays();
    std::size_t n = count, taken = 0;
    while (n > 0) {
        if (PyErr_CheckSignals() < 0) return -1;
        kept[taken++] = c.index[0];
        const auto first = arrays.kept_box(0);
        for (std::size_t j = 1; j < n; ++j) survives[j] = !test.drops(first, arrays, j);
        n = c.compact_survivors(n);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// The pruned decision without the grid, for few candidates: a candidate is
// kept exactly when no box kept before it drops it, so each one is compared
// with the boxes kept so far, in the order they were kept, until one drops
// it. The kept boxes move to the front of `c` (the slots of candidates
// already decided), where the comparisons read them in a row.
template <class Test>
std::ptrdiff_t greedy_few(CandidateBoxes<typename Test::Box>& c, std::size_t count, const Test& test,
                          npy_intp* kept) {
    const auto arrays = c.arrays();
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const auto box = arrays.kept_box(k);
        bool dropped = false;
        for (std::size_t t = 0; t < taken && !dropped; ++t) dropped = test.drops_nearby(arrays, t, box);
        if (dropped) continue;
        kept[taken] = c.index[k];
        c.move(k, taken++);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// The same with a grid: only kept boxes sharing a grid cell with a
// candidate can drop it, so only those are compared.
template <class Test>
std::ptrdiff_t greedy_nearby(CandidateBoxes<typename Test::Box>& c, std::size_t count, const Test& test,
                             npy_intp* kept, Neighbourhood& grid, const double region[4], double typical) {
    grid.layout(region[0], region[1], region[2], region[3], typical);
    const auto arrays = c.arrays();
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if ((k & 1023) == 0 && PyErr_CheckSignals() < 0) return -1;
        const auto box = arrays.kept_box(k);
        const Neighbourhood::Span span = grid.span(box.x1, box.y1, box.x2, box.y2);
        const bool dropped = grid.any_near(span, static_cast<long>(k), [&](long id) {
            return test.drops_nearby(arrays, static_cast<std::size_t>(id), box);
        });
        if (dropped) continue;
        kept[taken++] = c.index[k];
        grid.insert(static_cast<long>(k), span);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// Below this many candidates the plain comparison with the kept boxes is
// quicker than laying out the grid.
constexpr std::size_t kFewCandidates = 192;

// The loop for `count` loaded candidates: the plain passes unless the boxes
// suit the pruned forms, then the few-candidates form or the grid (`grid`
// needed from kFewCandidates on). Suppression::kDeclined for a NaN or
// infinite coordinate.
template <class Test>
std::ptrdiff_t greedy_suppress(CandidateBoxes<typename Test::Box>& c, std::size_t count, const Test& test,
                               npy_intp* kept, Neighbourhood& grid) {
    double region[4], typical;
    // nearby_applies() admits finite coordinates only: the check costs
    // nothing more there.
    if (test.keeps_disjoint() &&
        nearby_applies(c.x1.get(), c.y1.get(), c.x2.get(), c.y2.get(), count, region, typical))
        return count < kFewCandidates ? greedy_few(c, count, test, kept)
                                      : greedy_nearby(c, count, test, kept, grid, region, typical);
    if (!c.finite_boxes(count)) return Suppression::kDeclined;
    return greedy_passes(c, count, test, kept);
}

// The engine for one pair test: loads the candidates in taking order (the
// areas in the box type) and runs the loop; room for `capacity`
// candidates (check with bool()).
template <class Test>
class GreedySuppression final : public Suppression {
public:
    using B = typename Test::Box;

    static std::size_t bytes(std::size_t capacity) {
        return Arena::total({CandidateBoxes<B>::bytes(capacity),
                             Neighbourhood::bytes(capacity < kFewCandidates ? 0 : capacity)});
    }
    GreedySuppression(double threshold, std::size_t capacity)
        : threshold_(threshold),
          arena_(bytes(capacity)),
          candidates_(arena_, capacity),
          grid_(arena_, capacity < kFewCandidates ? 0 : capacity) {}
    explicit operator bool() const { return arena_ && candidates_ && grid_; }

    std::ptrdiff_t run(const BoxRows& rows, const TakingOrder& order, std::size_t count, npy_intp* kept) override {
        // The threshold in the comparison type, converted here, under the
        // caller's watch: one that underflows there declines, as numpy
        // would have warned.
        typename Test::Compare threshold;
        if (!threshold_as(threshold_, threshold)) return kDeclined;
        candidates_.template load<B>(rows, order, count);
        // The test in a local: the loops' stores cannot change it.
        const Test test(threshold);
        return greedy_suppress(candidates_, count, test, kept, grid_);
    }

private:
    double threshold_;
    Arena arena_;
    CandidateBoxes<B> candidates_;
    Neighbourhood grid_;
};

}  // namespace norla::nms::native
