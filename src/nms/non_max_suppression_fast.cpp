// non_max_suppression_fast: greedy NMS without scores. Keeps the remaining
// box with the largest bottom edge and drops, in one whole-array step, every
// candidate whose intersection covers more than the threshold of its own
// area.
#include "core/calls.hpp"
#include "nms/algorithms.hpp"
#include "nms/bottom_edge.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"
#include "nms/native/native.hpp"
#include "nms/native/route_events.hpp"

namespace norla::nms {

namespace {

// frt == "tlwh"
int is_tlwh(const Call& call) {
    Ref tlwh = Ref::steal(PyUnicode_FromString("tlwh"));
    return tlwh ? ops::compare(call.arg(2), tlwh.get(), Py_EQ) : -1;
}

// The candidates' overlap ratios with the kept box:
// (w * h) / area[idxs[:last]], w and h clamped at the integer 0.
Ref overlap_ratios(const bottom_edge::Pass& pass, PyObject* rest_key) {
    Ref zero = ops::int_object(0);
    Ref covered = zero ? box_steps::intersection_areas(pass.call, pass.edges, pass.kept, pass.idxs, rest_key,
                                                       zero.get())
                       : Ref();
    Ref rest = covered ? ops::item(pass.idxs, rest_key) : Ref();
    Ref rest_area = rest ? ops::item(pass.area, rest.get()) : Ref();
    return rest_area ? ops::divide(covered.get(), rest_area.get()) : Ref();
}

// idxs = np.delete(idxs, np.concatenate(([last], np.where(overlap > overlap_threshold)[0])))
Ref remove_covered(const bottom_edge::Pass& pass) {
    Ref rest_key = ops::slice_to(pass.last_object);  // idxs[:last]
    Ref overlap = rest_key ? overlap_ratios(pass, rest_key.get()) : Ref();
    Ref remove = overlap ? numpy_function(pass.call, delete_name) : Ref();
    Ref concatenate = remove ? numpy_function(pass.call, concatenate_name) : Ref();
    Ref kept_position = concatenate ? ops::list_of({pass.last_object}) : Ref();
    Ref where = kept_position ? numpy_function(pass.call, where_name) : Ref();
    Ref too_close = where ? ops::compare_values(overlap.get(), pass.threshold, Py_GT) : Ref();
    Ref found = too_close ? norla::call(where.get(), {too_close.get()}) : Ref();
    Ref positions = found ? ops::item_at(found.get(), 0) : Ref();
    Ref parts = positions ? ops::tuple_of({kept_position.get(), positions.get()}) : Ref();
    Ref doomed = parts ? norla::call(concatenate.get(), {parts.get()}) : Ref();
    return doomed ? norla::call(remove.get(), {pass.idxs, doomed.get()}) : Ref();
}

}  // namespace

PyObject* non_max_suppression_fast(const Call& call) {
    if (auto routed = native::native_non_max_suppression_fast(call))
        return native::ran("non_max_suppression_fast", *routed);
    return bottom_edge::run(call, call.arg(0), call.arg(1), is_tlwh, remove_covered);
}

}  // namespace norla::nms
