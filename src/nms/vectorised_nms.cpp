// non_max_suppression_fast: greedy NMS without scores. Keeps the remaining
// box with the largest bottom edge and drops, in one whole-array step, every
// candidate whose intersection covers more than the threshold of its own
// area.
#include "core/namespace.hpp"
#include "nms/algorithms.hpp"
#include "nms/box_steps.hpp"
#include "nms/python_ops.hpp"

namespace norla::detection {

namespace ops = python_ops;
using box_steps::Edges;

namespace {

// Names of the numpy functions this file fetches through ops::numpy_function each time it needs
// them.
Name argsort_name("argsort"), delete_name("delete"), concatenate_name("concatenate"), where_name("where");

// The candidates' overlap ratios with box `kept`:
// (w * h) / area[idxs[:last]], w and h clamped at the integer 0.
Ref overlap_ratios(const Call& call, const Edges& edges, PyObject* area, PyObject* kept, PyObject* idxs,
                   PyObject* rest_key) noexcept {
    // Receives the intersection rectangle of `kept` with each candidate in idxs[:last]. Each later
    // step runs only if the one before it produced a value, so the first failure leaves its
    // exception set and returns an empty Ref.
    Edges corners;
    if (!box_steps::intersect_candidates(call, edges, kept, idxs, rest_key, corners)) return Ref();
    Ref zero = ops::int_object(0);
    Ref w = zero ? box_steps::clamped_extent(call, zero.get(), corners.x2.get(), corners.x1.get()) : Ref();
    Ref h = w ? box_steps::clamped_extent(call, zero.get(), corners.y2.get(), corners.y1.get()) : Ref();
    // For example, a 5 by 4 overlap with a candidate of area 40 gives 20 / 40 = 0.5. The ratio is
    // taken over the candidate's own area, not the union.
    Ref covered = h ? ops::multiply(w.get(), h.get()) : Ref();
    Ref rest = covered ? ops::item(idxs, rest_key) : Ref();
    Ref rest_area = rest ? ops::item(area, rest.get()) : Ref();
    return rest_area ? ops::divide(covered.get(), rest_area.get()) : Ref();
}

// np.delete(idxs, np.concatenate(([last], np.where(overlap > threshold)[0])))
Ref remaining_after(const Call& call, PyObject* idxs, PyObject* last, PyObject* overlap,
                    PyObject* threshold) noexcept {
    Ref remove = ops::numpy_function(call, delete_name);
    Ref concatenate = remove ? ops::numpy_function(call, concatenate_name) : Ref();
    // The kept box's position always goes into the removal list, so idxs shrinks by at least one
    // each round and the loop ends.
    Ref kept_position = concatenate ? ops::list_of({last}) : Ref();
    Ref where = kept_position ? ops::numpy_function(call, where_name) : Ref();
    // Strict >: a candidate whose ratio equals the threshold survives; with threshold 0.3, a ratio
    // of 0.5 is removed.
    Ref too_close = where ? ops::compare_values(overlap, threshold, Py_GT) : Ref();
    Ref found = too_close ? norla::call(where.get(), {too_close.get()}) : Ref();
    // np.where on a 1-D mask returns a one-element tuple. Its positions index idxs[:last], which
    // line up with idxs because the slice starts at 0.
    Ref positions = found ? ops::item_at(found.get(), 0) : Ref();
    Ref parts = positions ? ops::tuple_of({kept_position.get(), positions.get()}) : Ref();
    Ref doomed = parts ? norla::call(concatenate.get(), {parts.get()}) : Ref();
    return doomed ? norla::call(remove.get(), {idxs, doomed.get()}) : Ref();
}

}  // namespace

// Arguments are the boxes, the overlap threshold and the box format. The result is the list of
// kept box indices, in the order they were picked.
PyObject* non_max_suppression_fast(const Call& call) noexcept {
    PyObject* const threshold = call.arg(1);
    PyObject* const frt = call.arg(2);
    const Py_ssize_t count = PyObject_Size(call.arg(0));
    if (count < 0) return nullptr;
    // An empty input returns an empty list at once, without calling numpy.
    if (count == 0) return PyList_New(0);

    Ref boxes = box_steps::float_ready_boxes(call, call.arg(0));
    Ref pick = Ref::steal(boxes ? PyList_New(0) : nullptr);
    Edges edges;
    if (!pick || !box_steps::leading_edges(boxes.get(), edges)) return nullptr;
    Ref tlwh = Ref::steal(PyUnicode_FromString("tlwh"));
    // Only the exact string "tlwh" takes the width/height route; any other format is read as
    // corner coordinates.
    const int is_tlwh = tlwh ? ops::compare(frt, tlwh.get(), Py_EQ) : -1;
    if (is_tlwh < 0) return nullptr;
    const bool edges_ok = is_tlwh ? box_steps::tlwh_trailing_edges(boxes.get(), edges)
                                  : box_steps::corner_trailing_edges(boxes.get(), edges);
    Ref area = edges_ok ? box_steps::inclusive_area(edges) : Ref();
    Ref argsort = area ? ops::numpy_function(call, argsort_name) : Ref();
    // Ascending bottom edge in numpy's default sort: the last one goes next.
    Ref idxs = argsort ? norla::call(argsort.get(), {edges.y2.get()}) : Ref();
    if (!idxs) return nullptr;

    for (;;) {
        const Py_ssize_t remaining = PyObject_Size(idxs.get());
        if (remaining < 0) return nullptr;
        if (remaining <= 0) break;
        // Lets a pending signal such as Ctrl-C interrupt a long loop between rounds.
        if (PyErr_CheckSignals() < 0) return nullptr;
        const Py_ssize_t last_position = PyObject_Size(idxs.get());
        if (last_position < 0) return nullptr;
        // The last position of idxs: for example, 4 remaining indices give last = 3, and idxs[3]
        // is the box with the largest bottom edge still in play.
        Ref last = ops::int_object(last_position - 1);
        Ref kept = last ? ops::item(idxs.get(), last.get()) : Ref();
        if (!kept || PyList_Append(pick.get(), kept.get()) < 0) return nullptr;
        Ref rest_key = ops::slice_to(last.get());  // idxs[:last]
        Ref overlap = rest_key ? overlap_ratios(call, edges, area.get(), kept.get(), idxs.get(), rest_key.get())
                               : Ref();
        // Rebinding idxs drops the previous array; for example, with last = 3 and positions [0,
        // 2], it removes [3, 0, 2] and leaves one index.
        idxs = overlap ? remaining_after(call, idxs.get(), last.get(), overlap.get(), threshold) : Ref();
        if (!idxs) return nullptr;
    }
    return pick.release();
}

}  // namespace norla::detection
