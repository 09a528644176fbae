// multiclass_nms natively: one pass over the score matrix per class, the
// class's candidates gathered straight into the nms kernel's buffers (no
// masked copies of the boxes), while the module's `nms` is still its own.
#include "core/call_depth.hpp"
#include "core/function_object.hpp"
#include "nms/algorithms.hpp"
#include "nms/native/native.hpp"
#include "nms/native/score_ordered.hpp"

#include <cstdlib>

namespace norla::nms::native {

namespace {

Name nms_name("nms");

// True when the module's `nms` is the module's own nms function: then
// calling the kernel directly is what calling it through the namespace does.
bool own_nms(const Call& call) {
    // A borrowed reference or null; a failed lookup and a missing name both decline, with any
    // lookup error cleared so the literal path can meet it again.
    PyObject* found = PyDict_GetItemWithError(call.globals(), nms_name.get());
    if (!found) {
        PyErr_Clear();
        return false;
    }
    // Only an object whose type is exactly function_type() qualifies, so rebinding `nms` to any
    // other callable sends the call back to the literal path.
    if (Py_TYPE(found) != function_type()) return false;
    const auto* fn = reinterpret_cast<const FunctionObject*>(found);
    // Both must match: the same body under other globals would resolve the names it uses
    // elsewhere.
    return fn->spec->body == &nms::nms && fn->globals == call.globals();
}

// A detection: row of the caller's boxes, class, in output order.
struct Detection {
    // Row into the caller's boxes and scores.
    npy_intp row;
    // Column of the score matrix, written out as the class value.
    npy_intp cls;
};

// A growable array of detections (grown once per class at most).
class Detections {
public:
    ~Detections() { std::free(items_); }
    // Grows by doubling from 64 until count_ + more fits, e.g. 60 held plus 10 more gives 64 then
    // 128; push() never checks room, so every push needs a reserve() first.
    bool reserve(std::size_t more) {
        if (count_ + more <= capacity_) return true;
        std::size_t wanted = capacity_ ? capacity_ : 64;
        while (wanted < count_ + more) wanted *= 2;
        auto* grown = static_cast<Detection*>(std::realloc(items_, wanted * sizeof(Detection)));
        if (!grown) return false;
        items_ = grown;
        capacity_ = wanted;
        return true;
    }
    void push(npy_intp row, npy_intp cls) { items_[count_++] = {row, cls}; }
    std::size_t size() const { return count_; }
    const Detection& operator[](std::size_t k) const { return items_[k]; }

private:
    Detection* items_ = nullptr;
    std::size_t count_ = 0, capacity_ = 0;
};

template <class S>
S score_at(PyArrayObject* scores, npy_intp row, npy_intp cls) {
    S value;
    // Byte strides make any layout or alignment readable: offset = row * stride0 + cls * stride1.
    std::memcpy(&value, PyArray_BYTES(scores) + row * PyArray_STRIDE(scores, 0) + cls * PyArray_STRIDE(scores, 1),
                sizeof value);
    return value;
}

// The whole call for box type B, score type S, comparison types K
// (cls_scores > score_thr) and C (nms's ovr <= nms_thr).
template <class B, class W, class C, class S, class K>
std::optional<PyObject*> run(const BoxArray& boxes, PyArrayObject* scores, double nms_thr_value,
                             double score_thr_value) {
    const npy_intp n = boxes.rows;
    const npy_intp classes = PyArray_DIM(scores, 1);
    const auto capacity = static_cast<std::size_t>(n);
    // Sized once for all n rows and reused by every class, since a class never has more than n
    // candidates; an overflowing total gives 0, so nothing is carved.
    Arena arena(Arena::total({ScoreOrdered<B>::bytes(capacity), Neighbourhood::bytes(capacity),
                              Arena::bytes<npy_intp>(capacity), Arena::bytes<npy_intp>(capacity)}));
    ScoreOrdered<B> candidates(arena, capacity);
    Neighbourhood grid(arena, capacity);
    Slice<npy_intp> rows(arena.take<npy_intp>(capacity)), kept(arena.take<npy_intp>(capacity));
    Detections detections;
    if (!candidates || !grid || !rows || !kept) return std::nullopt;

    {
        FloatingPointWatch watch;
        // RecursionError or MemoryError part-way is the call's result, unless
        // an earlier class met something numpy warns about: the literal path
        // warns before it gets there.
        auto failed = [&watch]() -> std::optional<PyObject*> {
            // With no floating-point event seen so far the pending error stands; otherwise it is
            // dropped and the call declines.
            if (watch.clean()) return nullptr;
            PyErr_Clear();
            return std::nullopt;
        };
        K score_thr;
        C nms_thr;
        // Converted once to the comparison types; a threshold that does not fit declines.
        if (!threshold_as(score_thr_value, score_thr) || !threshold_as(nms_thr_value, nms_thr)) return std::nullopt;
        for (npy_intp cls = 0; cls < classes; ++cls) {
            // Checked once per class, so a long run still answers signals.
            if (PyErr_CheckSignals() < 0) return nullptr;  // the handler ran: its error stands
            // valid_score_mask = cls_scores > score_thr
            npy_intp m = 0;
            // Branchless compaction: r is always written at slot m, but m advances only on a pass.
            // Scores 0.9, 0.1, 0.5 with threshold 0.3: rows[0]=0, m=1; rows[1]=1, m=1; rows[1]=2,
            // m=2.
            for (npy_intp r = 0; r < n; ++r) {
                const S score = score_at<S>(scores, r, cls);
                // Any NaN in the class column declines.
                if (std::isnan(score)) return std::nullopt;
                rows.get()[m] = r;
                m += static_cast<K>(score) > score_thr;
            }
            // A class with no passing score adds no detections.
            if (m == 0) continue;
            // nms(valid_boxes, valid_scores, nms_thr), called through the
            // module as one more level of call depth.
            std::ptrdiff_t taken;
            {
                // The literal call through the module costs one call level; failing to enter it
                // takes failed().
                CallDepth depth;
                if (!depth.entered()) return failed();
                // A contiguous copy in the score type, so argsort sorts the same values as the
                // masked column.
                Ref valid_scores = Ref::steal(PyArray_SimpleNew(1, &m, PyArray_TYPE(scores)));
                if (!valid_scores) return failed();
                auto* valid = reinterpret_cast<PyArrayObject*>(valid_scores.get());
                S* const valid_data = static_cast<S*>(PyArray_DATA(valid));
                for (npy_intp p = 0; p < m; ++p) valid_data[p] = score_at<S>(scores, rows.get()[p], cls);
                // Ascending order; reading it from the end below makes candidate k the k-th
                // highest score, ties in whatever order argsort left them.
                Ref ascending = Ref::steal(PyArray_ArgSort(valid, -1, NPY_QUICKSORT));
                if (!ascending) return failed();
                auto* order = reinterpret_cast<PyArrayObject*>(ascending.get());
                const char* order_data = PyArray_BYTES(order);
                const npy_intp order_stride = PyArray_STRIDE(order, 0);
                const auto count = static_cast<std::size_t>(m);
                bool usable = true;
                for (std::size_t k = 0; k < count; ++k) {
                    npy_intp position;
                    std::memcpy(&position, order_data + static_cast<npy_intp>(count - 1 - k) * order_stride,
                                sizeof position);
                    // Every box is loaded before deciding; one that load() rejects declines the
                    // call after the loop.
                    usable &= candidates.load(k, boxes, rows.get()[position]);
                    // Candidates carry their position in the valid list, so kept[] holds
                    // positions, not rows.
                    candidates.index.get()[k] = position;
                }
                if (!usable) return std::nullopt;
                double region[4], typical;
                // The grid forms only run when disjoint pairs are kept (0 <= threshold) and
                // nearby_applies() accepts the boxes; below kFewCandidates the small form runs
                // instead of the grid.
                if (static_cast<C>(0) <= nms_thr && nearby_applies(candidates.x1.get(), candidates.y1.get(),
                                                                   candidates.x2.get(), candidates.y2.get(), count,
                                                                   region, typical))
                    taken = count < kFewCandidates
                                ? score_ordered_nms_few<B, W, C>(candidates, count, nms_thr, kept.get())
                                : score_ordered_nms_nearby<B, W, C>(candidates, count, nms_thr, kept.get(), grid, region,
                                                                    typical);
                else
                    taken = score_ordered_nms<B, W, C>(candidates, count, nms_thr, kept.get());
            }
            // Negative means a signal handler raised during suppression.
            if (taken < 0) return nullptr;  // a signal handler raised
            if (!detections.reserve(static_cast<std::size_t>(taken))) return std::nullopt;
            // Positions map back through rows: kept [1] with rows [0, 2] gives row 2.
            for (std::ptrdiff_t k = 0; k < taken; ++k) detections.push(rows.get()[kept.get()[k]], cls);
        }
        // Any floating-point event over the whole call declines, so the literal path can issue
        // numpy's warning.
        if (!watch.clean()) return std::nullopt;
    }

    // No detection in any class gives None.
    if (detections.size() == 0) Py_RETURN_NONE;
    // The blocks stacked: box columns, score, class index, all float64.
    npy_intp dims[2] = {static_cast<npy_intp>(detections.size()), boxes.cols + 2};
    Ref result = Ref::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!result) return nullptr;
    double* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
    for (std::size_t k = 0; k < detections.size(); ++k) {
        const Detection& d = detections[k];
        for (npy_intp col = 0; col < boxes.cols; ++col) *out++ = static_cast<double>(boxes.at<B>(d.row, col));
        *out++ = static_cast<double>(score_at<S>(scores, d.row, d.cls));
        *out++ = 1.0 * static_cast<double>(d.cls);
    }
    return result.release();
}

}  // namespace

std::optional<PyObject*> native_multiclass_nms(const Call& call) {
    PyObject* const scores_arg = call.arg(1);
    BoxArray boxes;
    Threshold nms_thr, score_thr;
    // Declines unless the numpy functions used are untouched, the module's nms is its own, and
    // boxes, scores and both thresholds read.
    if (!numpy_untouched(call, {NumpyFunction::maximum, NumpyFunction::minimum, NumpyFunction::where,
                                NumpyFunction::ones, NumpyFunction::concatenate}) ||
        !own_nms(call) || !read_box_array(call.arg(0), 4, boxes) || !PyArray_CheckExact(scores_arg) ||
        !read_threshold(call.arg(2), nms_thr) || !read_threshold(call.arg(3), score_thr))
        return std::nullopt;
    auto* scores = reinterpret_cast<PyArrayObject*>(scores_arg);
    const int score_type = PyArray_TYPE(scores);
    // Scores must be 2-D, one row per box, in native byte order and float32 or float64.
    if (PyArray_NDIM(scores) != 2 || PyArray_DIM(scores, 0) != boxes.rows || !PyArray_ISNOTSWAPPED(scores) ||
        (score_type != NPY_FLOAT && score_type != NPY_DOUBLE))
        return std::nullopt;
    ScoreOrderedTypes types;
    if (!score_ordered_types(boxes.type_num, nms_thr, types)) return std::nullopt;
    // The type numpy gives cls_scores > score_thr; only float kinds have kernels.
    const int mask_type = result_type_of(score_type, score_thr.object);
    if (mask_type != NPY_FLOAT && mask_type != NPY_DOUBLE) return std::nullopt;
    // The stacked rows: np.concatenate of boxes, scores and a float64 column.
    Ref score_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(score_type)));
    Ref double_descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(NPY_DOUBLE)));
    if (!score_descr || !double_descr) {
        PyErr_Clear();
        return std::nullopt;
    }
    const int joined = result_type_of(boxes.type_num, score_descr.get());
    // Boxes joined with scores, then with the float64 column, must end in float64, e.g. float32
    // with float32 gives float32, then float64.
    if (joined < 0 || result_type_of(joined, double_descr.get()) != NPY_DOUBLE) return std::nullopt;

    std::optional<PyObject*> result = std::nullopt;
    const double nms_value = nms_thr.value, score_value = score_thr.value;
    with_box_type(boxes.type_num, [&](auto tag) {
        using B = typename decltype(tag)::type;
        auto with_scores = [&](auto wc_tag, auto c_tag) {
            using W = typename decltype(wc_tag)::type;
            using C = typename decltype(c_tag)::type;
            if (score_type == NPY_FLOAT) {
                if (mask_type == NPY_FLOAT)
                    result = run<B, W, C, float, float>(boxes, scores, nms_value, score_value);
                else
                    result = run<B, W, C, float, double>(boxes, scores, nms_value, score_value);
            } else if (mask_type == NPY_DOUBLE) {
                result = run<B, W, C, double, double>(boxes, scores, nms_value, score_value);
            }
        };
        // Float boxes keep their own width type; a float32 comparison exists only for float32
        // boxes.
        if constexpr (std::is_floating_point_v<B>) {
            if (types.compare == NPY_FLOAT) {
                if constexpr (std::is_same_v<B, float>) with_scores(Tag<B>{}, Tag<float>{});
            } else {
                with_scores(Tag<B>{}, Tag<double>{});
            }
        } else {
            // Integer boxes measure and compare in float64.
            with_scores(Tag<double>{}, Tag<double>{});
        }
    });
    // Combinations with no branch above leave nullopt: the call declines.
    return result;
}

}  // namespace norla::nms::native
