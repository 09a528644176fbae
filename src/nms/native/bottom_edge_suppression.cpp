// non_max_suppression_fast and _slow natively. Both keep the remaining box
// with the largest bottom edge (numpy's argsort of y2, taken from the end)
// and drop each candidate whose intersection with it covers more than the
// threshold of the candidate's own area. For float64 arithmetic the two
// compute the same numbers (the pairwise form on numpy float64 scalars,
// the vectorised one on float64 arrays), so one kernel serves both.
#include "nms/native/bottom_edge_suppression.hpp"

#include "nms/native/box_reading.hpp"
#include "nms/native/candidate_boxes.hpp"
#include "nms/native/floating_point_watch.hpp"
#include "nms/native/index_list.hpp"
#include "nms/native/neighbourhood.hpp"

namespace norla::nms::native {

namespace {

// The overlap ratio of candidate `k` with kept box `i`:
// (w * h) / area[k], w and h clamped at 0.
template <class B>
inline B covered_share(const CandidateBoxes<B>& c, std::size_t i, std::size_t k) {
    const B xx1 = larger(c.x1.get()[i], c.x1.get()[k]);
    const B yy1 = larger(c.y1.get()[i], c.y1.get()[k]);
    const B xx2 = smaller(c.x2.get()[i], c.x2.get()[k]);
    const B yy2 = smaller(c.y2.get()[i], c.y2.get()[k]);
    const B w = larger(B(0), Arith<B>::extent(xx2, xx1));
    const B h = larger(B(0), Arith<B>::extent(yy2, yy1));
    return (w * h) / c.area.get()[k];
}

// The greedy passes over candidates in taking order (largest y2 first),
// compacting the survivors in place.
template <class B, class C>
std::ptrdiff_t bottom_edge_passes(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept) {
    std::size_t n = count, taken = 0;
    unsigned char* const survives = c.survives.get();
    while (n > 0) {
        if (PyErr_CheckSignals() < 0) return -1;
        kept[taken++] = c.index.get()[0];
        for (std::size_t j = 1; j < n; ++j) survives[j] = !(static_cast<C>(covered_share(c, 0, j)) > threshold);
        n = c.compact_survivors(n);
    }
    return static_cast<std::ptrdiff_t>(taken);
}

// The same for boxes that satisfy nearby_applies() and a threshold that a
// zero overlap does not exceed: only kept boxes near a candidate can drop it
// (see iou_nearby).
template <class B, class C>
std::ptrdiff_t bottom_edge_nearby(CandidateBoxes<B>& c, std::size_t count, C threshold, npy_intp* kept,
                                  Neighbourhood& grid, const double region[4], double typical) {
    grid.layout(region[0], region[1], region[2], region[3], typical);
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if ((k & 1023) == 0 && PyErr_CheckSignals() < 0) return -1;
        const Neighbourhood::Span span = grid.span(c.x1.get()[k], c.y1.get()[k], c.x2.get()[k], c.y2.get()[k]);
        const bool suppressed = grid.any_near(span, static_cast<long>(k), [&](long id) {
            // A zero clamped width or height gives overlap 0, which does not
            // exceed the threshold.
            const auto i = static_cast<std::size_t>(id);
            const B* x1 = c.x1.get();
            const B* x2 = c.x2.get();
            const B* y1 = c.y1.get();
            const B* y2 = c.y2.get();
            if (!(larger(B(0), Arith<B>::extent(smaller(x2[i], x2[k]), larger(x1[i], x1[k]))) > B(0))) return false;
            if (!(larger(B(0), Arith<B>::extent(smaller(y2[i], y2[k]), larger(y1[i], y1[k]))) > B(0))) return false;
            return static_cast<C>(covered_share(c, i, k)) > threshold;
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
inline void edges(const BoxArray& boxes, npy_intp row, bool tlwh, B& x1, B& y1, B& x2, B& y2) {
    x1 = static_cast<B>(boxes.at<I>(row, 0));
    y1 = static_cast<B>(boxes.at<I>(row, 1));
    const B c = static_cast<B>(boxes.at<I>(row, 2)), d = static_cast<B>(boxes.at<I>(row, 3));
    x2 = tlwh ? x1 + c : c;
    y2 = tlwh ? y1 + d : d;
}

template <class I, class B, class C>
std::optional<PyObject*> run(const BoxArray& boxes, bool tlwh, double threshold_value) {
    const npy_intp rows = boxes.rows;
    const auto n = static_cast<std::size_t>(rows);
    Arena arena(Arena::total({BoxCopy<B>::bytes(n, 4), CandidateBoxes<B>::bytes(n), Arena::bytes<npy_intp>(n),
                              Neighbourhood::bytes(n)}));
    BoxCopy<B> corners(arena, n, 4);
    CandidateBoxes<B> candidates(arena, n);
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    Neighbourhood grid(arena, n);
    if (!corners || !candidates || !kept || !grid) return std::nullopt;
    // y2 as an array of its own, for numpy's argsort, and every box's edges
    // copied: the sort releases the GIL, and the caller's array may be freed
    // meanwhile.
    npy_intp length = rows;
    constexpr int bottom_type = std::is_same_v<B, float> ? NPY_FLOAT : NPY_DOUBLE;
    Ref bottom = Ref::steal(PyArray_SimpleNew(1, &length, bottom_type));
    if (!bottom) return nullptr;
    {
        FloatingPointWatch watch;
        B* const y2 = static_cast<B*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(bottom.get())));
        for (npy_intp r = 0; r < rows; ++r) {
            B* const edge = corners.row(r);
            edges<I, B>(boxes, r, tlwh, edge[0], edge[1], edge[2], edge[3]);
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
            candidates.load(k, corners.row(row), row);
        }
        double region[4], typical;
        if (!(static_cast<C>(0) > threshold) &&
            nearby_applies(candidates.x1.get(), candidates.y1.get(), candidates.x2.get(), candidates.y2.get(), n,
                           region, typical)) {
            taken = bottom_edge_nearby<B, C>(candidates, n, threshold, kept.get(), grid, region, typical);
        } else {
            taken = bottom_edge_passes<B, C>(candidates, n, threshold, kept.get());
        }
        if (taken < 0) return nullptr;
        if (!watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), PyArray_DESCR(order), ascending.get())
        .release();
}

}  // namespace

std::optional<PyObject*> bottom_edge_route(const Call& call, bool tlwh, bool float64_only,
                                           std::initializer_list<NumpyFunction> used) {
    BoxArray boxes;
    Threshold threshold;
    if (!numpy_untouched(call, used) || !read_box_array(call.arg(0), 4, boxes) ||
        !read_threshold(call.arg(1), threshold))
        return std::nullopt;
    // Signed integers become float64; unsigned ones would keep wrapping
    // arithmetic, which this kernel does not do.
    const int input_type = boxes.type_num;
    const int arithmetic = PyTypeNum_ISSIGNED(input_type) ? NPY_DOUBLE : input_type;
    if (arithmetic != NPY_DOUBLE && (float64_only || arithmetic != NPY_FLOAT)) return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);
    // x2 - x1 + 1 and np.maximum(0, ...) stay in the arithmetic type; the
    // comparison with the threshold is numpy's choice.
    if (result_type_of(arithmetic, int_one()) != arithmetic || result_type_of(arithmetic, int_zero()) != arithmetic)
        return std::nullopt;
    const int compare = result_type_of(arithmetic, threshold.object);
    if (compare != NPY_DOUBLE && (compare != NPY_FLOAT || arithmetic != NPY_FLOAT)) return std::nullopt;

    std::optional<PyObject*> result = std::nullopt;
    with_box_type(input_type, [&](auto tag) {
        using I = typename decltype(tag)::type;
        if constexpr (std::is_same_v<I, float>) {
            if (compare == NPY_FLOAT)
                result = run<I, float, float>(boxes, tlwh, threshold.value);
            else
                result = run<I, float, double>(boxes, tlwh, threshold.value);
        } else if constexpr (std::is_same_v<I, double> || std::is_signed_v<I>) {
            result = run<I, double, double>(boxes, tlwh, threshold.value);
        }
    });
    return result;
}

}  // namespace norla::nms::native
