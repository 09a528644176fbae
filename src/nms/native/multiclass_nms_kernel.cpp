// multiclass_nms natively, while the module's `nms` is still its own: one
// pass over the score matrix in its memory order selects every class's
// candidates (score_scan.hpp), their boxes are copied, and each class runs
// nms's engine (iou_suppression.hpp).
#include "core/call_depth.hpp"
#include "core/events.hpp"
#include "nms/algorithms.hpp"
#include "nms/names.hpp"
#include "nms/native/box_reading.hpp"
#include "nms/native/distinct_order.hpp"
#include "nms/native/floating_point_watch.hpp"
#include "nms/native/iou_suppression.hpp"
#include "nms/native/native.hpp"
#include "nms/native/score_scan.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

namespace norla::nms::native {

namespace {

// True when the module's `nms` is the module's own nms function: then
// calling the kernel directly is what calling it through the namespace does.
bool own_nms(const Call& call) {
    PyObject* found = PyDict_GetItemWithError(call.globals(), nms_name.get());
    if (!found) {
        PyErr_Clear();
        return false;
    }
    return is_native_function(found, &nms::nms, call.globals());
}

// A detection: the box's slot in the call's copy, class, score.
template <class S>
struct Detection {
    npy_intp slot;
    npy_intp cls;
    S score;
};

// The element type of an exact two-dimensional float32 or float64 ndarray
// in native byte order, or -1.
int score_matrix_type(PyObject* object) {
    if (!PyArray_CheckExact(object)) return -1;
    auto* scores = reinterpret_cast<PyArrayObject*>(object);
    const int type_num = PyArray_TYPE(scores);
    if (PyArray_NDIM(scores) != 2 || !PyArray_ISNOTSWAPPED(scores) || (type_num != NPY_FLOAT && type_num != NPY_DOUBLE))
        return -1;
    return type_num;
}

// One call for score type S and comparison type K (cls_scores > score_thr),
// in named steps: scan, count, gather, then per class order and suppress,
// then emit. Only scan and gather read the caller's arrays; everything
// after them reads the call's own memory.
template <class S, class K>
class MulticlassCall {
public:
    MulticlassCall(const BoxArray& boxes, PyArrayObject* scores)
        : boxes_(boxes), scores_(scores), classes_(static_cast<std::size_t>(PyArray_DIM(scores, 1))) {}

    std::optional<PyObject*> run(K score_thr, int box_type, const IouTypes& types, double nms_thr) {
        if (!scan(score_thr) || !count() || !gather()) return std::nullopt;
        SuppressionPointer suppression = make_iou_suppression(box_type, types, nms_thr, largest_);
        DistinctOrder<S> distinct(*per_class_, largest_);
        if (!suppression || !distinct) return std::nullopt;
        std::size_t detected = 0;
        switch (suppress(*suppression, distinct, detected)) {
            case Outcome::raised: return nullptr;
            case Outcome::declined: return std::nullopt;
            case Outcome::done: break;
        }
        return emit(detected);
    }

private:
    // valid_score_mask for every class: one pass over the score matrix.
    bool scan(K score_thr) {
        return scan_scores(scores_, score_thr, scanned_, by_class_);
    }

    // Where each class's entries start once grouped, and the largest class.
    bool count() {
        const std::size_t total = scanned_.size();
        arena_.emplace(Arena::total({Arena::bytes<npy_intp>(classes_ + 1), Arena::bytes<npy_intp>(total),
                                     by_class_ ? Arena::bytes<char>(1) : Arena::bytes<Selected<S>>(total),
                                     Arena::bytes<Detection<S>>(total), Arena::bytes<npy_intp>(classes_)}));
        Slice<npy_intp> start = arena_->take<npy_intp>(classes_ + 1);
        if (!start) return false;
        for (std::size_t c = 0; c <= classes_; ++c) start[c] = 0;
        for (std::size_t k = 0; k < total; ++k) ++start[static_cast<std::size_t>(scanned_.data()[k].cls) + 1];
        for (std::size_t c = 0; c < classes_; ++c) {
            largest_ = std::max(largest_, static_cast<std::size_t>(start[c + 1]));
            start[c + 1] += start[c];
        }
        start_ = start;
        return true;
    }

    // Each class's entries together, rows in order (a stable counting sort
    // when the scan went row by row); each entry's box, every column,
    // copied into the entry's own slot (a row selected for two classes is
    // copied twice, which costs less than finding the repeats), and the
    // entries pointed at their slots.
    bool gather() {
        const std::size_t total = scanned_.size();
        Slice<npy_intp> row_of_slot = arena_->take<npy_intp>(total);
        grouped_ = by_class_ ? Slice<Selected<S>>(scanned_.data(), total) : arena_->take<Selected<S>>(total);
        detections_ = arena_->take<Detection<S>>(total);
        if (!row_of_slot || (total && (!grouped_ || !detections_))) return false;
        if (!by_class_) {
            Slice<npy_intp> next = arena_->take<npy_intp>(classes_);
            if (!next) return false;
            for (std::size_t c = 0; c < classes_; ++c) next[c] = start_[c];
            for (std::size_t k = 0; k < total; ++k) {
                const Selected<S>& entry = scanned_.data()[k];
                grouped_[static_cast<std::size_t>(next[static_cast<std::size_t>(entry.cls)]++)] = entry;
            }
        }
        for (std::size_t k = 0; k < total; ++k) {
            row_of_slot[k] = grouped_[k].row;
            grouped_[k].row = static_cast<npy_intp>(k);
        }
        // The per-class buffers hold the largest class.
        per_class_.emplace(Arena::total({BoxCopy::bytes(total, boxes_.cols, boxes_.itemsize),
                                         Arena::bytes<npy_intp>(largest_), DistinctOrder<S>::bytes(largest_)}));
        copied_ = BoxCopy(*per_class_, total, boxes_.cols, boxes_.itemsize);
        kept_ = per_class_->take<npy_intp>(largest_);
        return copied_ && kept_ && copied_.copy_rows(boxes_, row_of_slot.get(), total);
    }

    // valid_scores.argsort()[::-1] for class `cls`: without numpy where its
    // scores hold no two equal values (see distinct_order.hpp), else numpy's
    // argsort of a copy (ties in numpy's order).
    bool class_order(std::size_t cls, DistinctOrder<S>& distinct, Ref& ascending, TakingOrder& order) {
        const Selected<S>* const entries = grouped_.get() + start_[cls];
        npy_intp m = start_[cls + 1] - start_[cls];
        order.rows = reinterpret_cast<const char*>(&entries[0].row);
        order.rows_step = static_cast<npy_intp>(sizeof(Selected<S>));
        const npy_intp* sorted = distinct.sort(reinterpret_cast<const char*>(&entries[0].score),
                                               static_cast<npy_intp>(sizeof(Selected<S>)), static_cast<std::size_t>(m));
        if (sorted) {
            events::report("multiclass_nms: class sorted natively");
            order.ascending = reinterpret_cast<const char*>(sorted);
            order.step = static_cast<npy_intp>(sizeof(npy_intp));
            return true;
        }
        // The type from S: the caller's array may have another dtype by now
        // (an earlier class's argsort released the GIL).
        constexpr int valid_type = std::is_same_v<S, float> ? NPY_FLOAT : NPY_DOUBLE;
        Ref valid_scores = Ref::steal(PyArray_SimpleNew(1, &m, valid_type));
        if (!valid_scores) return false;
        auto* valid = reinterpret_cast<PyArrayObject*>(valid_scores.get());
        S* const valid_data = static_cast<S*>(PyArray_DATA(valid));
        for (npy_intp p = 0; p < m; ++p) valid_data[p] = entries[p].score;
        ascending = Ref::steal(PyArray_ArgSort(valid, -1, NPY_QUICKSORT));
        if (!ascending) return false;
        events::report("multiclass_nms: class sorted by numpy");
        auto* sorted_array = reinterpret_cast<PyArrayObject*>(ascending.get());
        order.ascending = PyArray_BYTES(sorted_array);
        order.step = PyArray_STRIDE(sorted_array, 0);
        return true;
    }

    enum class Outcome { done, raised, declined };

    // keep = nms(valid_boxes, valid_scores, nms_thr) for each class in
    // turn, its detections appended to the others.
    Outcome suppress(Suppression& suppression, DistinctOrder<S>& distinct, std::size_t& detected) {
        FloatingPointWatch watch;
        for (std::size_t cls = 0; cls < classes_; ++cls) {
            if (PyErr_CheckSignals() < 0) return Outcome::raised;  // the handler ran: its error stands
            const std::size_t m = static_cast<std::size_t>(start_[cls + 1] - start_[cls]);
            if (m == 0) continue;
            // nms is called through the module: one more level of call depth.
            CallDepth depth;
            Ref ascending;
            TakingOrder order;
            if (!depth.entered() || !class_order(cls, distinct, ascending, order)) {
                // RecursionError or MemoryError part-way is the call's
                // result, unless an earlier class met something numpy warns
                // about: the literal path warns before it gets there.
                if (watch.clean()) return Outcome::raised;
                PyErr_Clear();
                return Outcome::declined;
            }
            const std::ptrdiff_t taken = suppression.run(copied_.rows(), order, m, kept_.get());
            if (taken == Suppression::kSignalRaised) return Outcome::raised;
            if (taken < 0) return Outcome::declined;
            const Selected<S>* const entries = grouped_.get() + start_[cls];
            for (std::ptrdiff_t k = 0; k < taken; ++k) {
                const Selected<S>& entry = entries[kept_[static_cast<std::size_t>(k)]];
                detections_[detected++] = {entry.row, static_cast<npy_intp>(cls), entry.score};
            }
        }
        return watch.clean() ? Outcome::done : Outcome::declined;
    }

    // The blocks stacked: box columns, score, class index, all float64.
    PyObject* emit(std::size_t detected) const {
        if (detected == 0) Py_RETURN_NONE;
        npy_intp dims[2] = {static_cast<npy_intp>(detected), boxes_.cols + 2};
        Ref result = Ref::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
        if (!result) return nullptr;
        double* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
        for (std::size_t k = 0; k < detected; ++k) {
            const Detection<S>& d = detections_[k];
            row_as_double(copied_.row(d.slot), boxes_.type_num, boxes_.cols, out);
            out += boxes_.cols;
            *out++ = static_cast<double>(d.score);
            *out++ = 1.0 * static_cast<double>(d.cls);
        }
        return result.release();
    }

    const BoxArray& boxes_;
    PyArrayObject* const scores_;
    const std::size_t classes_;
    GrowableArray<Selected<S>> scanned_;
    bool by_class_ = false;
    std::size_t largest_ = 0;
    std::optional<Arena> arena_, per_class_;  // sized once the scan is done
    Slice<npy_intp> start_, kept_;
    Slice<Selected<S>> grouped_;
    Slice<Detection<S>> detections_;
    BoxCopy copied_;
};

}  // namespace

std::optional<PyObject*> native_multiclass_nms(const Call& call) {
    PyObject* const boxes_arg = call.arg(0);
    PyObject* const scores_arg = call.arg(1);
    Threshold nms_thr, score_thr;
    if (!numpy_untouched(call, {NumpyFunction::maximum, NumpyFunction::minimum, NumpyFunction::where,
                                NumpyFunction::ones, NumpyFunction::concatenate}) ||
        !own_nms(call) || !read_threshold(call.arg(2), nms_thr) || !read_threshold(call.arg(3), score_thr))
        return std::nullopt;
    const int box_type = box_type_of(boxes_arg, 4);
    const int score_type = score_matrix_type(scores_arg);
    if (box_type < 0 || score_type < 0) return std::nullopt;
    IouTypes types;
    if (!iou_types(box_type, nms_thr, types)) return std::nullopt;
    const int mask_type = result_type_of(score_type, score_thr.object);
    if (mask_type != NPY_FLOAT && mask_type != NPY_DOUBLE) return std::nullopt;
    // The stacked rows: np.concatenate of boxes, scores and a float64 column.
    Ref score_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(score_type)));
    Ref double_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_DOUBLE)));
    if (!score_descr || !double_descr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const int joined = result_type_of(box_type, score_descr.get());
    if (joined < 0 || result_type_of(joined, double_descr.get()) != NPY_DOUBLE) return std::nullopt;
    // From here to the copies nothing runs Python code: the arrays' layout
    // read now holds until then.
    BoxArray boxes;
    auto* scores = reinterpret_cast<PyArrayObject*>(scores_arg);
    if (!read_box_array(boxes_arg, 4, box_type, boxes) || score_matrix_type(scores_arg) != score_type ||
        PyArray_DIM(scores, 0) != boxes.rows)
        return std::nullopt;

    std::optional<PyObject*> result = std::nullopt;
    auto with_scores = [&](auto s_tag, auto k_tag) {
        using S = typename decltype(s_tag)::type;
        using K = typename decltype(k_tag)::type;
        K threshold;
        if (!threshold_as(score_thr.value, threshold)) return;
        result = MulticlassCall<S, K>(boxes, scores).run(threshold, boxes.type_num, types, nms_thr.value);
    };
    if (score_type == NPY_FLOAT) {
        if (mask_type == NPY_FLOAT)
            with_scores(Tag<float>{}, Tag<float>{});
        else
            with_scores(Tag<float>{}, Tag<double>{});
    } else if (mask_type == NPY_DOUBLE) {
        with_scores(Tag<double>{}, Tag<double>{});
    }
    return result;
}

}  // namespace norla::nms::native
