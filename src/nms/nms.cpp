// nms: single-class greedy NMS on corner boxes. Keeps the best-scored box
// still in play and drops every candidate whose IoU with it exceeds the
// threshold; the tie order is that of numpy's default argsort, reversed.
#include "core/calls.hpp"
#include "nms/algorithms.hpp"
#include "nms/box_steps.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"
#include "nms/native/native.hpp"
#include "nms/native/route_events.hpp"

namespace norla::nms {

using box_steps::Edges;

namespace {

// The candidates' IoU with box `kept`:
// inter / (areas[kept] + areas[order[1:]] - inter), w and h clamped at 0.0.
Ref iou_with_candidates(const Call& call, const Edges& edges, PyObject* areas, PyObject* kept, PyObject* order,
                        PyObject* rest_key) {
    Ref zero = ops::float_object(0.0);
    Ref inter = zero ? box_steps::intersection_areas(call, edges, kept, order, rest_key, zero.get()) : Ref();
    Ref own_area = inter ? ops::item(areas, kept) : Ref();
    Ref rest = own_area ? ops::item(order, rest_key) : Ref();
    Ref rest_areas = rest ? ops::item(areas, rest.get()) : Ref();
    Ref area_sum = rest_areas ? ops::add(own_area.get(), rest_areas.get()) : Ref();
    Ref union_area = area_sum ? ops::subtract(area_sum.get(), inter.get()) : Ref();
    return union_area ? ops::divide(inter.get(), union_area.get()) : Ref();
}

// order[np.where(ovr <= nms_thr)[0] + 1]: the survivors, in their order.
Ref surviving_order(const Call& call, PyObject* order, PyObject* ovr, PyObject* threshold) {
    Ref where = numpy_function(call, where_name);
    Ref apart = where ? ops::compare_values(ovr, threshold, Py_LE) : Ref();
    Ref found = apart ? norla::call(where.get(), {apart.get()}) : Ref();
    Ref inds = found ? ops::item_at(found.get(), 0) : Ref();
    Ref one = inds ? ops::int_object(1) : Ref();
    Ref shifted = one ? ops::add(inds.get(), one.get()) : Ref();
    return shifted ? ops::item(order, shifted.get()) : Ref();
}

}  // namespace

PyObject* nms(const Call& call) {
    if (auto routed = native::native_nms(call)) return native::ran("nms", *routed);
    PyObject* const boxes = call.arg(0);
    PyObject* const scores = call.arg(1);
    PyObject* const threshold = call.arg(2);

    Edges edges;
    if (!box_steps::leading_edges(boxes, edges) || !box_steps::corner_trailing_edges(boxes, edges)) return nullptr;
    Ref areas = box_steps::inclusive_area(edges);
    Ref ascending = areas ? call_method(scores, argsort_name, {}) : Ref();
    Ref order = ascending ? ops::reversed(ascending.get()) : Ref();
    Ref keep = Ref::steal(order ? PyList_New(0) : nullptr);
    Ref zero = keep ? ops::int_object(0) : Ref();
    Ref rest_key = zero ? ops::slice_from(1) : Ref();  // order[1:]
    if (!rest_key) return nullptr;

    for (;;) {
        Ref size = get_attr(order.get(), size_name);
        const int pending = size ? ops::compare(size.get(), zero.get(), Py_GT) : -1;
        if (pending < 0) return nullptr;
        if (!pending) break;
        if (PyErr_CheckSignals() < 0) return nullptr;
        Ref kept = ops::item(order.get(), zero.get());
        if (!kept || PyList_Append(keep.get(), kept.get()) < 0) return nullptr;
        Ref ovr = iou_with_candidates(call, edges, areas.get(), kept.get(), order.get(), rest_key.get());
        order = ovr ? surviving_order(call, order.get(), ovr.get(), threshold) : Ref();
        if (!order) return nullptr;
    }
    return keep.release();
}

}  // namespace norla::nms
