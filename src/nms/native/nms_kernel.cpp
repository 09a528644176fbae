// nms natively: exact ndarrays of a supported box type, np untouched, a
// threshold of an accepted kind, the order numpy's argsort gives, and no
// floating-point trouble anywhere in the arithmetic.
#include "core/events.hpp"
#include "nms/native/box_reading.hpp"
#include "nms/native/distinct_order.hpp"
#include "nms/native/floating_point_watch.hpp"
#include "nms/native/index_list.hpp"
#include "nms/native/iou_suppression.hpp"
#include "nms/native/native.hpp"

namespace norla::nms::native {

namespace {

// The caller's scores as the call copied them, the only read of the
// caller's array: `count` elements of `descr`, one after another at `data`.
// The native sort and numpy's both read the copy alone: another thread may
// rewrite the caller's values meanwhile (a ufunc with out= runs without the
// GIL), and numpy's argsort releases the GIL, so the caller's buffer may
// even be freed.
struct ScoreCopy {
    Ref descr;
    const char* data = nullptr;
    npy_intp count = 0;
};

// `count` items of `Size` bytes, `stride` bytes apart at `from`, one after
// another to `to` (Size 0: `itemsize` bytes, known only now).
template <std::size_t Size>
void copy_items(char* to, const char* from, npy_intp stride, std::size_t count, std::size_t itemsize = Size) {
    for (std::size_t k = 0; k < count; ++k)
        std::memcpy(to + k * itemsize, from + static_cast<npy_intp>(k) * stride, Size ? Size : itemsize);
}

// Reads the caller's `count` scores into `arena`; false when memory runs
// out.
bool read_scores(PyArrayObject* caller, std::size_t count, Arena& arena, ScoreCopy& out) {
    const auto itemsize = static_cast<std::size_t>(PyArray_ITEMSIZE(caller));
    char* const copy = arena.take<char>(count * itemsize).get();
    if (!copy) return false;
    const char* const from = PyArray_BYTES(caller);
    const npy_intp stride = PyArray_STRIDE(caller, 0);
    if (stride == static_cast<npy_intp>(itemsize)) {
        std::memcpy(copy, from, count * itemsize);
    } else if (itemsize == 4) {
        copy_items<4>(copy, from, stride, count);
    } else if (itemsize == 8) {
        copy_items<8>(copy, from, stride, count);
    } else {
        copy_items<0>(copy, from, stride, count, itemsize);
    }
    out.descr = Ref::borrow(reinterpret_cast<PyObject*>(PyArray_DESCR(caller)));
    out.data = copy;
    out.count = static_cast<npy_intp>(count);
    return true;
}

// A new array of the copied scores, for numpy's argsort.
Ref copied_vector(const ScoreCopy& scores) {
    auto* descr = reinterpret_cast<PyArray_Descr*>(scores.descr.get());
    npy_intp length = scores.count;
    Py_INCREF(descr);
    Ref copy = Ref::steal(PyArray_NewFromDescr(&PyArray_Type, descr, 1, &length, nullptr, nullptr, 0, nullptr));
    if (!copy) return copy;
    auto* array = reinterpret_cast<PyArrayObject*>(copy.get());
    std::memcpy(PyArray_BYTES(array), scores.data, static_cast<std::size_t>(PyArray_NBYTES(array)));
    return copy;
}

// The suppression and the index list, from the caller's boxes read in
// place where the scores were sorted here (nothing released the GIL since
// the boxes' layout was read), else from a copy made before numpy's
// argsort, which releases it.
std::optional<PyObject*> suppress(const BoxArray& boxes, const ScoreCopy& scores, const npy_intp* distinct_rows,
                                  Suppression& suppression) {
    const auto n = static_cast<std::size_t>(boxes.rows);
    const bool copies = distinct_rows == nullptr;
    Arena arena(Arena::total({BoxCopy::bytes(copies ? n : 0, 4, boxes.itemsize), Arena::bytes<npy_intp>(n)}));
    BoxCopy corners(arena, copies ? n : 0, 4, boxes.itemsize);
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    if (!corners || !kept) return std::nullopt;
    // order = scores.argsort()[::-1]
    Ref ascending, index_descr;
    BoxRows rows = boxes.in_place();
    TakingOrder order;
    if (!copies) {
        index_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_INTP)));
        if (!index_descr) return nullptr;
        order.ascending = reinterpret_cast<const char*>(distinct_rows);
    } else {
        if (!corners.copy_rows(boxes)) return std::nullopt;
        rows = corners.rows();
        Ref scores_array = copied_vector(scores);
        if (!scores_array) return nullptr;
        auto* scores_copy = reinterpret_cast<PyArrayObject*>(scores_array.get());
        ascending = Ref::steal(PyArray_ArgSort(scores_copy, -1, NPY_QUICKSORT));
        if (!ascending) return nullptr;
        events::report("nms: sorted by numpy");
        auto* sorted = reinterpret_cast<PyArrayObject*>(ascending.get());
        if (PyArray_NDIM(sorted) != 1 || PyArray_DIM(sorted, 0) != boxes.rows || PyArray_TYPE(sorted) != NPY_INTP)
            return std::nullopt;
        order.ascending = PyArray_BYTES(sorted);
        order.step = PyArray_STRIDE(sorted, 0);
        index_descr = Ref::borrow(reinterpret_cast<PyObject*>(PyArray_DESCR(sorted)));
    }
    std::ptrdiff_t taken;
    {
        FloatingPointWatch watch;
        taken = suppression.run(rows, order, n, kept.get());
        if (taken == Suppression::kSignalRaised) return nullptr;
        if (taken < 0 || !watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), reinterpret_cast<PyArray_Descr*>(index_descr.get()),
                      ascending.get())
        .release();
}

}  // namespace

std::optional<PyObject*> native_nms(const Call& call) {
    PyObject* const boxes_arg = call.arg(0);
    PyObject* const scores_arg = call.arg(1);
    Threshold threshold;
    if (!numpy_untouched(call, {NumpyFunction::maximum, NumpyFunction::minimum, NumpyFunction::where}) ||
        !read_threshold(call.arg(2), threshold))
        return std::nullopt;
    const int box_type = box_type_of(boxes_arg, 4);
    IouTypes types;
    if (box_type < 0 || !iou_types(box_type, threshold, types)) return std::nullopt;
    // From here to the copies nothing runs Python code.
    BoxArray boxes;
    if (!read_box_array(boxes_arg, 4, box_type, boxes) || !plain_vector(scores_arg, boxes.rows))
        return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);

    // The scores into the call's own memory, then the order of that copy:
    // without numpy where it holds no ties or NaN (see distinct_order.hpp).
    const auto n = static_cast<std::size_t>(boxes.rows);
    auto* caller_scores = reinterpret_cast<PyArrayObject*>(scores_arg);
    const auto itemsize = static_cast<std::size_t>(PyArray_ITEMSIZE(caller_scores));
    const int score_type = PyArray_ISNOTSWAPPED(caller_scores) ? PyArray_TYPE(caller_scores) : -1;
    const std::size_t copy_bytes = n <= SIZE_MAX / itemsize ? Arena::bytes<char>(n * itemsize) : 0;
    Arena order_arena(score_type == NPY_FLOAT    ? Arena::total({copy_bytes, DistinctOrder<float>::bytes(n)})
                      : score_type == NPY_DOUBLE ? Arena::total({copy_bytes, DistinctOrder<double>::bytes(n)})
                                                 : copy_bytes);
    ScoreCopy scores;
    if (!read_scores(caller_scores, n, order_arena, scores)) return std::nullopt;
    auto sorted_here = [&](auto tag) -> const npy_intp* {
        using S = typename decltype(tag)::type;
        DistinctOrder<S> distinct(order_arena, n);
        return distinct ? distinct.sort(scores.data, static_cast<npy_intp>(itemsize), n) : nullptr;
    };
    const npy_intp* distinct_rows = score_type == NPY_FLOAT    ? sorted_here(Tag<float>{})
                                    : score_type == NPY_DOUBLE ? sorted_here(Tag<double>{})
                                                               : nullptr;
    if (distinct_rows) events::report("nms: sorted natively");
    SuppressionPointer suppression = make_iou_suppression(boxes.type_num, types, threshold.value, n);
    if (!suppression) return std::nullopt;
    return suppress(boxes, scores, distinct_rows, *suppression);
}

}  // namespace norla::nms::native
