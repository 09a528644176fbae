/*
 * Runs the greedy unscored suppression loop on Python objects. Boxes are made float-ready and
 * split into edge arrays by box_steps, areas are computed, and the indices are sorted by bottom
 * edge. Each pass keeps the last remaining index and hands a Pass to the caller's RemovePass,
 * which returns the new idxs. The layout test is asked only after the leading edges are taken, in
 * the order the header requires.
 */
#include "nms/bottom_edge.hpp"

#include "core/calls.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"

namespace norla::nms::bottom_edge {

using box_steps::Edges;

namespace {

// A list (or list subclass) becomes np.array(boxes); a signed-integer array
// becomes boxes.astype("float"). Anything else comes back unchanged.
Ref float_ready_boxes(const Call& call, PyObject* boxes) {
    Ref result = Ref::borrow(boxes);
    const int is_list = ops::is_instance(boxes, &PyList_Type);
    if (is_list < 0) return Ref();
    // List subclasses count too, since is_instance is used rather than an exact type check.
    // np.array is looked up through the module's current np.
    if (is_list) {
        Ref array = numpy_function(call, array_name);
        result = array ? norla::call(array.get(), {boxes}) : Ref();
        if (!result) return Ref();
    }
    Ref dtype = get_attr(result.get(), dtype_name);
    Ref kind = dtype ? get_attr(dtype.get(), kind_name) : Ref();
    // The kind is compared with "i" only, so unsigned ("u") and float arrays come back unchanged.
    Ref signed_kind = Ref::steal(kind ? PyUnicode_FromString("i") : nullptr);
    if (!signed_kind) return Ref();
    const int is_signed = ops::compare(kind.get(), signed_kind.get(), Py_EQ);
    if (is_signed < 0) return Ref();
    if (!is_signed) return result;
    Ref float_name = Ref::steal(PyUnicode_FromString("float"));
    return float_name ? call_method(result.get(), astype_name, {float_name.get()}) : Ref();
}

}  // namespace

PyObject* run(const Call& call, PyObject* boxes_arg, PyObject* threshold, LayoutTest is_tlwh,
              RemovePass remove) {
    const Py_ssize_t count = PyObject_Size(boxes_arg);
    if (count < 0) return nullptr;
    // Empty input returns [] before any numpy call, so np and argsort are never touched for it.
    if (count == 0) return PyList_New(0);

    Ref boxes = float_ready_boxes(call, boxes_arg);
    Ref pick = Ref::steal(boxes ? PyList_New(0) : nullptr);
    Edges edges;
    if (!pick || !box_steps::leading_edges(boxes.get(), edges)) return nullptr;
    const int tlwh = is_tlwh(call);
    if (tlwh < 0) return nullptr;
    const bool edges_ok = tlwh ? box_steps::tlwh_trailing_edges(boxes.get(), edges)
                               : box_steps::corner_trailing_edges(boxes.get(), edges);
    Ref area = edges_ok ? box_steps::inclusive_area(edges) : Ref();
    Ref argsort = area ? numpy_function(call, argsort_name) : Ref();
    // Ascending bottom edge in numpy's default sort: the last one goes next.
    Ref idxs = argsort ? norla::call(argsort.get(), {edges.y2.get()}) : Ref();
    if (!idxs) return nullptr;

    // The loop ends only when remove returns an empty idxs. Signals are checked on each pass so
    // that a long run can be interrupted.
    for (;;) {
        const Py_ssize_t remaining = PyObject_Size(idxs.get());
        if (remaining < 0) return nullptr;
        if (remaining == 0) break;
        if (PyErr_CheckSignals() < 0) return nullptr;
        // len(idxs) is asked again for `last`, as the loop body does.
        const Py_ssize_t length = PyObject_Size(idxs.get());
        if (length < 0) return nullptr;
        // For example, a length of 5 gives last 4 and kept idxs[4]. On the first pass that is the
        // box with the largest bottom edge.
        const Py_ssize_t last = length - 1;
        Ref last_object = ops::int_object(last);
        Ref kept = last_object ? ops::item(idxs.get(), last_object.get()) : Ref();
        if (!kept || PyList_Append(pick.get(), kept.get()) < 0) return nullptr;
        const Pass pass{call, edges, area.get(), idxs.get(), kept.get(), last, last_object.get(), threshold};
        idxs = remove(pass);
        if (!idxs) return nullptr;
    }
    return pick.release();
}

}  // namespace norla::nms::bottom_edge
