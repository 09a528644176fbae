// non_max_suppression_slow: the pairwise form of the bottom-edge greedy NMS.
// Each kept box is compared with every remaining candidate one pair at a
// time, on the numpy scalars read from the arrays.
#include "core/calls.hpp"
#include "nms/algorithms.hpp"
#include "nms/bottom_edge.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"
#include "nms/native/native.hpp"
#include "nms/native/route_events.hpp"

namespace norla::nms {

using box_steps::Edges;

namespace {

int always_tlwh(const Call&) { return 1; }

// max(0, hi - lo + 1)
Ref positive_extent(PyObject* hi, PyObject* lo) {
    Ref extent = box_steps::inclusive_extent(hi, lo);
    Ref zero = extent ? ops::int_object(0) : Ref();
    return zero ? ops::max_of(zero.get(), extent.get()) : Ref();
}

// max(a[i], a[j]) or min(a[i], a[j])
Ref pair_bound(Ref (*select)(PyObject*, PyObject*), PyObject* coords, PyObject* i, PyObject* j) {
    Ref own = ops::item(coords, i);
    Ref other = own ? ops::item(coords, j) : Ref();
    return other ? select(own.get(), other.get()) : Ref();
}

// float(w * h) / area[j]: box i's intersection with box j over j's own area.
Ref pair_overlap(const Edges& edges, PyObject* area, PyObject* i, PyObject* j) {
    Ref xx1 = pair_bound(ops::max_of, edges.x1.get(), i, j);
    Ref yy1 = xx1 ? pair_bound(ops::max_of, edges.y1.get(), i, j) : Ref();
    Ref xx2 = yy1 ? pair_bound(ops::min_of, edges.x2.get(), i, j) : Ref();
    Ref yy2 = xx2 ? pair_bound(ops::min_of, edges.y2.get(), i, j) : Ref();
    Ref w = yy2 ? positive_extent(xx2.get(), xx1.get()) : Ref();
    Ref h = w ? positive_extent(yy2.get(), yy1.get()) : Ref();
    Ref covered = h ? ops::multiply(w.get(), h.get()) : Ref();
    Ref covered_float = covered ? ops::to_float(covered.get()) : Ref();
    Ref own_area = covered_float ? ops::item(area, j) : Ref();
    return own_area ? ops::divide(covered_float.get(), own_area.get()) : Ref();
}

// suppress = [last] plus every position before `last` whose box the kept box
// covers more than the threshold of; then idxs = np.delete(idxs, suppress).
Ref remove_covered(const bottom_edge::Pass& pass) {
    Ref suppress = ops::list_of({pass.last_object});
    if (!suppress) return Ref();
    for (Py_ssize_t pos = 0; pos < pass.last; ++pos) {
        Ref pos_object = ops::int_object(pos);
        Ref j = pos_object ? ops::item(pass.idxs, pos_object.get()) : Ref();
        Ref overlap = j ? pair_overlap(pass.edges, pass.area, pass.kept, j.get()) : Ref();
        if (!overlap) return Ref();
        const int too_close = ops::compare(overlap.get(), pass.threshold, Py_GT);
        if (too_close < 0) return Ref();
        if (too_close && PyList_Append(suppress.get(), pos_object.get()) < 0) return Ref();
    }
    Ref remove = numpy_function(pass.call, delete_name);
    return remove ? norla::call(remove.get(), {pass.idxs, suppress.get()}) : Ref();
}

}  // namespace

PyObject* non_max_suppression_slow(const Call& call) {
    if (auto routed = native::native_non_max_suppression_slow(call))
        return native::ran("non_max_suppression_slow", *routed);
    return bottom_edge::run(call, call.arg(0), call.arg(1), always_tlwh, remove_covered);
}

}  // namespace norla::nms
