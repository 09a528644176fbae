// nms natively: exact ndarrays of a supported box type, np untouched, a
// threshold of an accepted kind, numpy's argsort for the order, and no
// floating-point trouble anywhere in the arithmetic.
#include "nms/native/distinct_order.hpp"
#include "nms/native/native.hpp"
#include "nms/native/score_ordered.hpp"

namespace norla::nms::native {

bool score_ordered_types(int box_type, const Threshold& threshold, ScoreOrderedTypes& out) {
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

// The rows in ascending score order: `rows` bytes apart from `data` on.
struct AscendingRows {
    const char* data;
    npy_intp stride;
};

template <class B, class W, class C>
std::optional<PyObject*> run(const BoxArray& boxes, AscendingRows ascending, double threshold_value,
                             PyArray_Descr* index_descr, PyObject* index_base) {
    const auto n = static_cast<std::size_t>(boxes.rows);
    const bool few = n < kFewCandidates;
    Arena arena(Arena::total({ScoreOrdered<B>::bytes(n), Arena::bytes<npy_intp>(n), Neighbourhood::bytes(few ? 0 : n)}));
    ScoreOrdered<B> candidates(arena, n);
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    Neighbourhood grid(arena, few ? 0 : n);
    if (!candidates || !kept || !grid) return std::nullopt;
    const char* order = ascending.data;
    const npy_intp order_stride = ascending.stride;
    std::ptrdiff_t taken;
    {
        FloatingPointWatch watch;
        C threshold;
        if (!threshold_as(threshold_value, threshold)) return std::nullopt;
        // order = scores.argsort()[::-1]
        for (std::size_t k = 0; k < n; ++k) {
            npy_intp row;
            std::memcpy(&row, order + static_cast<npy_intp>(n - 1 - k) * order_stride, sizeof row);
            if (!candidates.load(k, boxes, row)) return std::nullopt;
        }
        double region[4], typical;
        if (static_cast<C>(0) <= threshold &&
            nearby_applies(candidates.x1.get(), candidates.y1.get(), candidates.x2.get(), candidates.y2.get(), n,
                           region, typical)) {
            taken = few ? score_ordered_nms_few<B, W, C>(candidates, n, threshold, kept.get())
                        : score_ordered_nms_nearby<B, W, C>(candidates, n, threshold, kept.get(), grid, region,
                                                            typical);
        } else {
            taken = score_ordered_nms<B, W, C>(candidates, n, threshold, kept.get());
        }
        if (taken < 0) return nullptr;
        if (!watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), index_descr, index_base).release();
}

}  // namespace

std::optional<PyObject*> native_nms(const Call& call) {
    PyObject* const boxes_arg = call.arg(0);
    PyObject* const scores = call.arg(1);
    BoxArray boxes;
    Threshold threshold;
    if (!numpy_untouched(call, {NumpyFunction::maximum, NumpyFunction::minimum, NumpyFunction::where}) ||
        !read_box_array(boxes_arg, 4, boxes) || !plain_vector(scores, boxes.rows) ||
        !read_threshold(call.arg(2), threshold))
        return std::nullopt;
    ScoreOrderedTypes types;
    if (!score_ordered_types(boxes.type_num, threshold, types)) return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);

    // order = scores.argsort()[::-1]: sorted here where the scores hold no
    // ties and no NaN, by numpy otherwise.
    const auto n = static_cast<std::size_t>(boxes.rows);
    auto* score_array = reinterpret_cast<PyArrayObject*>(scores);
    const int score_type = PyArray_ISNOTSWAPPED(score_array) ? PyArray_TYPE(score_array) : -1;
    Arena order_arena(score_type == NPY_FLOAT    ? DistinctOrder<float>::bytes(n)
                      : score_type == NPY_DOUBLE ? DistinctOrder<double>::bytes(n)
                                                 : 0);
    auto sorted_here = [&](auto tag) -> const npy_intp* {
        using S = typename decltype(tag)::type;
        DistinctOrder<S> distinct(order_arena, n);
        return distinct ? distinct.sort(PyArray_BYTES(score_array), PyArray_STRIDE(score_array, 0), n) : nullptr;
    };
    const npy_intp* distinct_rows = score_type == NPY_FLOAT    ? sorted_here(Tag<float>{})
                                    : score_type == NPY_DOUBLE ? sorted_here(Tag<double>{})
                                                               : nullptr;
    Ref ascending, index_descr;
    AscendingRows rows{reinterpret_cast<const char*>(distinct_rows), static_cast<npy_intp>(sizeof(npy_intp))};
    if (distinct_rows) {
        index_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_INTP)));
        if (!index_descr) return nullptr;
    } else {
        ascending = Ref::steal(PyArray_ArgSort(score_array, -1, NPY_QUICKSORT));
        if (!ascending) return nullptr;
        auto* order = reinterpret_cast<PyArrayObject*>(ascending.get());
        if (PyArray_NDIM(order) != 1 || PyArray_DIM(order, 0) != boxes.rows || PyArray_TYPE(order) != NPY_INTP)
            return std::nullopt;
        rows = {PyArray_BYTES(order), PyArray_STRIDE(order, 0)};
        index_descr = Ref::borrow(reinterpret_cast<PyObject*>(PyArray_DESCR(order)));
    }
    auto* descr = reinterpret_cast<PyArray_Descr*>(index_descr.get());

    std::optional<PyObject*> result = std::nullopt;
    with_box_type(boxes.type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<B>) {
            if (types.compare == NPY_FLOAT) {
                if constexpr (std::is_same_v<B, float>) result = run<B, B, float>(boxes, rows, threshold.value, descr, ascending.get());
            } else {
                result = run<B, B, double>(boxes, rows, threshold.value, descr, ascending.get());
            }
        } else {
            result = run<B, double, double>(boxes, rows, threshold.value, descr, ascending.get());
        }
    });
    return result;
}

}  // namespace norla::nms::native
