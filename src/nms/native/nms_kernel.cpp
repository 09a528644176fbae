// nms natively: exact ndarrays of a supported box type, np untouched, a
// threshold of an accepted kind, numpy's argsort for the order, and no
// floating-point trouble anywhere in the arithmetic.
#include "nms/native/box_reading.hpp"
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

template <class B, class W, class C>
std::optional<PyObject*> run(const BoxArray& boxes, PyArrayObject* scores, double threshold_value) {
    const auto n = static_cast<std::size_t>(boxes.rows);
    const bool few = n < kFewCandidates;
    Arena arena(Arena::total({CandidateBoxes<B>::bytes(n), BoxCopy<B>::bytes(n, 4), Arena::bytes<npy_intp>(n),
                              few ? Arena::bytes<std::size_t>(n) : Neighbourhood::bytes(n)}));
    CandidateBoxes<B> candidates(arena, n);
    BoxCopy<B> corners(arena, n, 4);
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    Slice<std::size_t> kept_at(few ? arena.take<std::size_t>(n) : nullptr);
    Neighbourhood grid(arena, few ? 0 : n);
    if (!candidates || !corners || !kept || (few ? !kept_at : !grid)) return std::nullopt;
    // Everything the call reads of the caller's arrays, before the sort.
    if (!corners.fill(boxes)) return std::nullopt;
    Ref scores_copy = copied_vector(scores);
    if (!scores_copy) return nullptr;
    Ref ascending = Ref::steal(PyArray_ArgSort(reinterpret_cast<PyArrayObject*>(scores_copy.get()), -1, NPY_QUICKSORT));
    if (!ascending) return nullptr;
    auto* order = reinterpret_cast<PyArrayObject*>(ascending.get());
    if (PyArray_NDIM(order) != 1 || PyArray_DIM(order, 0) != boxes.rows || PyArray_TYPE(order) != NPY_INTP)
        return std::nullopt;
    const char* order_data = PyArray_BYTES(order);
    const npy_intp order_stride = PyArray_STRIDE(order, 0);
    std::ptrdiff_t taken;
    {
        FloatingPointWatch watch;
        C threshold;
        if (!threshold_as(threshold_value, threshold)) return std::nullopt;
        // order = scores.argsort()[::-1]
        for (std::size_t k = 0; k < n; ++k) {
            npy_intp row;
            std::memcpy(&row, order_data + static_cast<npy_intp>(n - 1 - k) * order_stride, sizeof row);
            candidates.load(k, corners.row(row), row);
        }
        taken = iou_suppress<B, W, C>(candidates, n, threshold, kept.get(), kept_at.get(), grid);
        if (taken < 0) return nullptr;
        if (!watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), PyArray_DESCR(order), ascending.get()).release();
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
    IouTypes types;
    if (!iou_types(boxes.type_num, threshold, types)) return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);

    auto* score_array = reinterpret_cast<PyArrayObject*>(scores);
    std::optional<PyObject*> result = std::nullopt;
    with_box_type(boxes.type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        if constexpr (std::is_floating_point_v<B>) {
            if (types.compare == NPY_FLOAT) {
                if constexpr (std::is_same_v<B, float>) result = run<B, B, float>(boxes, score_array, threshold.value);
            } else {
                result = run<B, B, double>(boxes, score_array, threshold.value);
            }
        } else {
            result = run<B, double, double>(boxes, score_array, threshold.value);
        }
    });
    return result;
}

}  // namespace norla::nms::native
