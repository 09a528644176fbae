// nms natively: exact ndarrays of a supported box type, np untouched, a
// threshold of an accepted kind, the order numpy's argsort gives, and no
// floating-point trouble anywhere in the arithmetic.
#include "nms/native/box_reading.hpp"
#include "nms/native/distinct_order.hpp"
#include "nms/native/floating_point_watch.hpp"
#include "nms/native/index_list.hpp"
#include "nms/native/iou_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

namespace {

// The call's own copy of the scores, for numpy's argsort: the sort releases
// the GIL, and another thread may free the caller's buffer meanwhile.
Ref copied_vector(PyArrayObject* source) {
    PyArray_Descr* descr = PyArray_DESCR(source);
    npy_intp length = PyArray_DIM(source, 0);
    Py_INCREF(descr);
    Ref copy = Ref::steal(PyArray_NewFromDescr(&PyArray_Type, descr, 1, &length, nullptr, nullptr, 0, nullptr));
    if (!copy) return copy;
    const auto itemsize = static_cast<std::size_t>(PyArray_ITEMSIZE(source));
    const char* from = PyArray_BYTES(source);
    const npy_intp stride = PyArray_STRIDE(source, 0);
    char* to = PyArray_BYTES(reinterpret_cast<PyArrayObject*>(copy.get()));
    const auto width = static_cast<npy_intp>(itemsize);
    for (npy_intp k = 0; k < length; ++k) std::memcpy(to + k * width, from + k * stride, itemsize);
    return copy;
}

// `distinct_rows`: the rows in ascending score order where the scores hold
// no ties and no NaN (sorted without numpy), else nullptr.
template <class B, class W, class C>
std::optional<PyObject*> run(const BoxArray& boxes, PyArrayObject* scores, const npy_intp* distinct_rows,
                             double threshold_value) {
    const auto n = static_cast<std::size_t>(boxes.rows);
    const bool few = n < kFewCandidates;
    const bool copies = distinct_rows == nullptr;
    Arena arena(Arena::total({CandidateBoxes<B>::bytes(n), BoxCopy<B>::bytes(copies ? n : 0, 4),
                              Arena::bytes<npy_intp>(n), Neighbourhood::bytes(few ? 0 : n)}));
    CandidateBoxes<B> candidates(arena, n);
    BoxCopy<B> corners(arena, copies ? n : 0, 4);
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    Neighbourhood grid(arena, few ? 0 : n);
    if (!candidates || !corners || !kept || !grid) return std::nullopt;
    // order = scores.argsort()[::-1]. Without numpy nothing releases the GIL
    // before the boxes are loaded; numpy's argsort does, so everything the
    // call reads of the caller's arrays is copied before it.
    Ref ascending, index_descr;
    const char* order_data = reinterpret_cast<const char*>(distinct_rows);
    npy_intp order_stride = static_cast<npy_intp>(sizeof(npy_intp));
    if (!copies) {
        index_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_INTP)));
        if (!index_descr) return nullptr;
    } else {
        if (!corners.fill(boxes)) return std::nullopt;
        Ref scores_copy = copied_vector(scores);
        if (!scores_copy) return nullptr;
        ascending = Ref::steal(PyArray_ArgSort(reinterpret_cast<PyArrayObject*>(scores_copy.get()), -1, NPY_QUICKSORT));
        if (!ascending) return nullptr;
        auto* order = reinterpret_cast<PyArrayObject*>(ascending.get());
        if (PyArray_NDIM(order) != 1 || PyArray_DIM(order, 0) != boxes.rows || PyArray_TYPE(order) != NPY_INTP)
            return std::nullopt;
        order_data = PyArray_BYTES(order);
        order_stride = PyArray_STRIDE(order, 0);
        index_descr = Ref::borrow(reinterpret_cast<PyObject*>(PyArray_DESCR(order)));
    }
    std::ptrdiff_t taken;
    {
        FloatingPointWatch watch;
        C threshold;
        if (!threshold_as(threshold_value, threshold)) return std::nullopt;
        for (std::size_t k = 0; k < n; ++k) {
            npy_intp row;
            std::memcpy(&row, order_data + static_cast<npy_intp>(n - 1 - k) * order_stride, sizeof row);
            if (copies) {
                candidates.load(k, corners.row(row), row);
            } else {
                const B corner[4] = {boxes.at<B>(row, 0), boxes.at<B>(row, 1), boxes.at<B>(row, 2),
                                     boxes.at<B>(row, 3)};
                if (!candidates.load(k, corner, row)) return std::nullopt;
            }
        }
        taken = iou_suppress<B, W, C>(candidates, n, threshold, kept.get(), grid);
        if (taken < 0) return nullptr;
        if (!watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), reinterpret_cast<PyArray_Descr*>(index_descr.get()),
                      ascending.get())
        .release();
}

}  // namespace

std::optional<PyObject*> native_nms(const Call& call) {
    PyObject* const boxes_arg = call.arg(0);
    PyObject* const scores = call.arg(1);
    Threshold threshold;
    if (!numpy_untouched(call, {NumpyFunction::maximum, NumpyFunction::minimum, NumpyFunction::where}) ||
        !read_threshold(call.arg(2), threshold))
        return std::nullopt;
    const int box_type = box_type_of(boxes_arg, 4);
    IouTypes types;
    if (box_type < 0 || !iou_types(box_type, threshold, types)) return std::nullopt;
    // From here to the copies nothing runs Python code.
    BoxArray boxes;
    if (!read_box_array(boxes_arg, 4, box_type, boxes) || !plain_vector(scores, boxes.rows))
        return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);

    // Scores without ties or NaN are ordered here (see distinct_order.hpp).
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
    std::optional<PyObject*> result = std::nullopt;
    with_box_type(boxes.type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<B>) {
            if (types.compare == NPY_FLOAT) {
                if constexpr (std::is_same_v<B, float>)
                    result = run<B, B, float>(boxes, score_array, distinct_rows, threshold.value);
            } else {
                result = run<B, B, double>(boxes, score_array, distinct_rows, threshold.value);
            }
        } else {
            result = run<B, double, double>(boxes, score_array, distinct_rows, threshold.value);
        }
    });
    return result;
}

}  // namespace norla::nms::native
