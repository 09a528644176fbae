// The greedy loop that non_max_suppression_fast and _slow share: keep the
// remaining box with the largest bottom edge (numpy's argsort of y2, taken
// from the end) and drop each candidate it covers more than the threshold
// of the candidate's own area. The two functions differ only in the
// arithmetic of that cover, a Measure:
//
//   using Compare = C;   // the type numpy compares the cover with the threshold in
//   // Whether kept box i covers candidate k more than `threshold`, every
//   // step in the type numpy computes it in (so the same floating-point
//   // exceptions arise).
//   bool exceeds(const CandidateBoxes<B>& c, std::size_t i, std::size_t k, C threshold) const;
//   // Whether both clamped extents of the pair are above 0 (otherwise the
//   // cover is exactly 0).
//   bool overlaps(const CandidateBoxes<B>& c, std::size_t i, std::size_t k) const;
#pragma once

#include "nms/native/box_reading.hpp"
#include "nms/native/candidate_boxes.hpp"
#include "nms/native/eligibility.hpp"
#include "nms/native/floating_point_watch.hpp"
#include "nms/native/index_list.hpp"
#include "nms/native/iou_suppression.hpp"
#include "nms/native/neighbourhood.hpp"

#include <initializer_list>
#include <optional>

namespace norla::nms::native {

// What both routes check first: np untouched (`used`: the numpy functions
// the literal path reads), boxes call.arg(0) an exact array of float32,
// float64 or a signed integer type (`box_type`), threshold call.arg(1) of an
// accepted kind. Returns the type the literal path computes in (float64 for
// signed integers, as astype("float") gives), or -1: decline (unsigned
// integers keep wrapping arithmetic, which these kernels do not do). The
// boxes' layout is read later, once numpy's promotion has been asked (see
// box_type_of).
inline int bottom_edge_inputs(const Call& call, std::initializer_list<NumpyFunction> used, int& box_type,
                              Threshold& threshold) {
    if (!numpy_untouched(call, used) || !read_threshold(call.arg(1), threshold)) return -1;
    box_type = box_type_of(call.arg(0), 4);
    if (box_type < 0) return -1;
    const int arithmetic = PyTypeNum_ISSIGNED(box_type) ? NPY_DOUBLE : box_type;
    return arithmetic == NPY_DOUBLE || arithmetic == NPY_FLOAT ? arithmetic : -1;
}

// The passes over candidates in taking order (largest y2 first),
// compacting the survivors in place.
template <class B, class Measure>
std::ptrdiff_t bottom_edge_passes(CandidateBoxes<B>& c, std::size_t count, const Measure& measure,
                                  typename Measure::Compare threshold, npy_intp* kept) {
    std::size_t n = count, taken = 0;
    unsigned char* const survives = c.survives.get();
    while (n > 0) {
        if (PyErr_CheckSignals() < 0) return -1;
        kept[taken++] = c.index.get()[0];
        for (std::size_t j = 1; j < n; ++j) survives[j] = !measure.exceeds(c, 0, j, threshold);
        n = c.compact_survivors(n);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// The same for boxes that satisfy nearby_applies() and a threshold that a
// zero cover does not exceed: only kept boxes near a candidate can drop it
// (see iou_nearby).
template <class B, class Measure>
std::ptrdiff_t bottom_edge_nearby(CandidateBoxes<B>& c, std::size_t count, const Measure& measure,
                                  typename Measure::Compare threshold, npy_intp* kept, Neighbourhood& grid,
                                  const double region[4], double typical) {
    grid.layout(region[0], region[1], region[2], region[3], typical);
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if ((k & 1023) == 0 && PyErr_CheckSignals() < 0) return -1;
        const Neighbourhood::Span span = grid.span(c.x1.get()[k], c.y1.get()[k], c.x2.get()[k], c.y2.get()[k]);
        const bool suppressed = grid.any_near(span, static_cast<long>(k), [&](long id) {
            const auto i = static_cast<std::size_t>(id);
            return measure.overlaps(c, i, k) && measure.exceeds(c, i, k, threshold);
        });
        if (suppressed) continue;
        kept[taken++] = c.index.get()[k];
        grid.insert(static_cast<long>(k), span);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// One box's edges in the arithmetic type B from input row `row`: signed
// integers were converted to float64 first (astype("float")).
template <class I, class B>
inline void bottom_edge_box(const BoxArray& boxes, npy_intp row, bool tlwh, B& x1, B& y1, B& x2, B& y2) {
    x1 = static_cast<B>(boxes.at<I>(row, 0));
    y1 = static_cast<B>(boxes.at<I>(row, 1));
    const B c = static_cast<B>(boxes.at<I>(row, 2)), d = static_cast<B>(boxes.at<I>(row, 3));
    x2 = tlwh ? x1 + c : c;
    y2 = tlwh ? y1 + d : d;
}

// The whole call on `boxes_arg`, of input type I (`box_type`), arithmetic
// type B: its layout is read here, after every question to numpy, and the
// boxes are copied into the call's own buffers before numpy's argsort
// (which may release the GIL, so that another thread may free or reshape
// the caller's array); nothing of the caller's is read after that.
// std::nullopt where numpy would have warned or raised, or for a NaN or
// infinite coordinate.
template <class I, class B, class Measure>
std::optional<PyObject*> run_bottom_edge(PyObject* boxes_arg, int box_type, bool tlwh, const Measure& measure,
                                         double threshold_value) {
    using C = typename Measure::Compare;
    BoxArray boxes;
    if (!read_box_array(boxes_arg, 4, box_type, boxes)) return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);
    const npy_intp rows = boxes.rows;
    const auto n = static_cast<std::size_t>(rows);
    Arena arena(Arena::total({BoxCopy<B>::bytes(n, 4), CandidateBoxes<B>::bytes(n), Arena::bytes<npy_intp>(n),
                              Neighbourhood::bytes(n)}));
    BoxCopy<B> corners(arena, n, 4);
    CandidateBoxes<B> candidates(arena, n);
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    Neighbourhood grid(arena, n);
    if (!corners || !candidates || !kept || !grid) return std::nullopt;
    // y2 as an array of its own, for numpy's argsort.
    npy_intp length = rows;
    constexpr int bottom_type = std::is_same_v<B, float> ? NPY_FLOAT : NPY_DOUBLE;
    Ref bottom = Ref::steal(PyArray_SimpleNew(1, &length, bottom_type));
    if (!bottom) return nullptr;
    {
        FloatingPointWatch watch;
        B* const y2 = static_cast<B*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(bottom.get())));
        for (npy_intp r = 0; r < rows; ++r) {
            B* const edge = corners.row(r);
            bottom_edge_box<I, B>(boxes, r, tlwh, edge[0], edge[1], edge[2], edge[3]);
            if (!finite(edge[0]) || !finite(edge[1]) || !finite(edge[2]) || !finite(edge[3])) return std::nullopt;
            y2[r] = edge[3];
        }
        if (!watch.clean()) return std::nullopt;
    }
    Ref ascending = Ref::steal(PyArray_ArgSort(reinterpret_cast<PyArrayObject*>(bottom.get()), -1, NPY_QUICKSORT));
    if (!ascending) return nullptr;
    auto* order = reinterpret_cast<PyArrayObject*>(ascending.get());
    if (PyArray_NDIM(order) != 1 || PyArray_DIM(order, 0) != rows || PyArray_TYPE(order) != NPY_INTP)
        return std::nullopt;

    std::ptrdiff_t taken;
    {
        FloatingPointWatch watch;
        C threshold;
        if (!threshold_as(threshold_value, threshold)) return std::nullopt;
        const char* order_data = PyArray_BYTES(order);
        const npy_intp order_stride = PyArray_STRIDE(order, 0);
        for (std::size_t k = 0; k < n; ++k) {
            npy_intp row;
            std::memcpy(&row, order_data + static_cast<npy_intp>(n - 1 - k) * order_stride, sizeof row);
            if (row < 0 || row >= rows) return std::nullopt;
            // areas = (x2 - x1 + 1) * (y2 - y1 + 1), in the arithmetic type
            // (the array form and the pairwise one agree on it).
            candidates.load(k, corners.row(row), row);
        }
        double region[4], typical;
        if (!(static_cast<C>(0) > threshold) &&
            nearby_applies(candidates.x1.get(), candidates.y1.get(), candidates.x2.get(), candidates.y2.get(), n,
                           region, typical)) {
            taken = bottom_edge_nearby(candidates, n, measure, threshold, kept.get(), grid, region, typical);
        } else {
            taken = bottom_edge_passes(candidates, n, measure, threshold, kept.get());
        }
        if (taken < 0) return nullptr;
        if (!watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), PyArray_DESCR(order), ascending.get())
        .release();
}

}  // namespace norla::nms::native
