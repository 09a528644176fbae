// non_max_suppression_slow: the pairwise form of the bottom-edge greedy NMS.
// Each kept box is compared with every remaining candidate one pair at a
// time, on the numpy scalars read from the arrays.
#include "core/namespace.hpp"
#include "nms/algorithms.hpp"
#include "nms/box_steps.hpp"
#include "nms/python_ops.hpp"

namespace norla::detection {

namespace ops = python_ops;
using box_steps::Edges;

namespace {

// Attribute names used to fetch np.argsort and np.delete from the module's numpy.
Name argsort_name("argsort"), delete_name("delete");

// max(0, hi - lo + 1)
Ref positive_extent(PyObject* hi, PyObject* lo) noexcept {
    // For hi = 5 and lo = 8 the extent is -2, and the max below turns it into 0.
    Ref extent = box_steps::inclusive_extent(hi, lo);
    Ref zero = extent ? ops::int_object(0) : Ref();
    return zero ? ops::max_of(zero.get(), extent.get()) : Ref();
}

// max(a[i], a[j]) or min(a[i], a[j])
Ref pair_bound(Ref (*select)(PyObject*, PyObject*) noexcept, PyObject* coords, PyObject* i, PyObject* j) noexcept {
    // Both lookups index the same coordinate array, box i's value first; the selector sees it as
    // its first argument.
    Ref own = ops::item(coords, i);
    Ref other = own ? ops::item(coords, j) : Ref();
    return other ? select(own.get(), other.get()) : Ref();
}

// float(w * h) / area[j]: box i's intersection with box j over j's own area.
Ref pair_overlap(const Edges& edges, PyObject* area, PyObject* i, PyObject* j) noexcept {
    // The intersection's corners are the larger left and top edges and the smaller right and
    // bottom edges of the pair.
    Ref xx1 = pair_bound(ops::max_of, edges.x1.get(), i, j);
    Ref yy1 = xx1 ? pair_bound(ops::max_of, edges.y1.get(), i, j) : Ref();
    Ref xx2 = yy1 ? pair_bound(ops::min_of, edges.x2.get(), i, j) : Ref();
    Ref yy2 = xx2 ? pair_bound(ops::min_of, edges.y2.get(), i, j) : Ref();
    Ref w = yy2 ? positive_extent(xx2.get(), xx1.get()) : Ref();
    Ref h = w ? positive_extent(yy2.get(), yy1.get()) : Ref();
    Ref covered = h ? ops::multiply(w.get(), h.get()) : Ref();
    // Example: boxes (0,0,9,9) and (5,5,14,14) give xx1 = yy1 = 5, xx2 = yy2 = 9, w = h = 5 and
    // covered 25; with area[j] of 100 the ratio is 0.25.
    Ref covered_float = covered ? ops::to_float(covered.get()) : Ref();
    Ref own_area = covered_float ? ops::item(area, j) : Ref();
    return own_area ? ops::divide(covered_float.get(), own_area.get()) : Ref();
}

// [last] followed by every position before `last` whose candidate box i covers
// more than the threshold of.
Ref suppressed_positions(const Edges& edges, PyObject* area, PyObject* idxs, PyObject* kept, Py_ssize_t last,
                         PyObject* threshold) noexcept {
    // Position last is always suppressed, so the kept box leaves idxs each round.
    Ref last_obj = ops::int_object(last);
    Ref suppress = last_obj ? ops::list_of({last_obj.get()}) : Ref();
    if (!suppress) return Ref();
    // last is the final position of idxs, so positions 0 to last-1 are every other remaining
    // candidate.
    for (Py_ssize_t pos = 0; pos < last; ++pos) {
        Ref pos_obj = ops::int_object(pos);
        Ref j = pos_obj ? ops::item(idxs, pos_obj.get()) : Ref();
        Ref overlap = j ? pair_overlap(edges, area, kept, j.get()) : Ref();
        if (!overlap) return Ref();
        // The test is strict: a ratio equal to the threshold keeps the candidate.
        const int too_close = ops::compare(overlap.get(), threshold, Py_GT);
        if (too_close < 0) return Ref();
        if (too_close && PyList_Append(suppress.get(), pos_obj.get()) < 0) return Ref();
    }
    return suppress;
}

}  // namespace

PyObject* non_max_suppression_slow(const Call& call) noexcept {
    PyObject* const threshold = call.arg(1);
    const Py_ssize_t count = PyObject_Size(call.arg(0));
    if (count < 0) return nullptr;
    if (count == 0) return PyList_New(0);

    Ref boxes = box_steps::float_ready_boxes(call, call.arg(0));
    Ref pick = Ref::steal(boxes ? PyList_New(0) : nullptr);
    Edges edges;
    if (!pick || !box_steps::leading_edges(boxes.get(), edges) ||
        !box_steps::tlwh_trailing_edges(boxes.get(), edges))
        return nullptr;
    Ref area = box_steps::inclusive_area(edges);
    Ref argsort = area ? ops::numpy_function(call, argsort_name) : Ref();
    // idxs holds box indices in ascending y2, so its final entry is the remaining box with the
    // largest bottom edge.
    Ref idxs = argsort ? norla::call(argsort.get(), {edges.y2.get()}) : Ref();
    if (!idxs) return nullptr;

    for (;;) {
        const Py_ssize_t remaining = PyObject_Size(idxs.get());
        if (remaining < 0) return nullptr;
        if (remaining <= 0) break;
        // Checking signals once per round lets a keyboard interrupt stop a long loop with its
        // exception set.
        if (PyErr_CheckSignals() < 0) return nullptr;
        const Py_ssize_t last_position = PyObject_Size(idxs.get());
        if (last_position < 0) return nullptr;
        const Py_ssize_t last = last_position - 1;
        // kept is a box index, the value stored in idxs, whereas last is a position within idxs.
        Ref kept = ops::item_at(idxs.get(), last);
        if (!kept || PyList_Append(pick.get(), kept.get()) < 0) return nullptr;
        Ref suppress = suppressed_positions(edges, area.get(), idxs.get(), kept.get(), last, threshold);
        Ref remove = suppress ? ops::numpy_function(call, delete_name) : Ref();
        // np.delete returns a new array without the listed positions; since last is always among
        // them, idxs shrinks every round and the loop ends after at most count rounds.
        idxs = remove ? norla::call(remove.get(), {idxs.get(), suppress.get()}) : Ref();
        if (!idxs) return nullptr;
    }
    // pick lists kept box indices in the order kept, largest bottom edge first.
    return pick.release();
}

}  // namespace norla::detection
