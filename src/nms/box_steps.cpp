/*
 * Builds the column arrays, inclusive extents and intersection areas that the array NMS functions
 * share, each step a Python-level operation through ops so that numpy's own types, promotion and
 * errors apply. leading_edges and one of the two trailing-edge functions fill an Edges;
 * inclusive_area and intersection_areas then read all four of its columns. Every function stops at
 * the first failed step, leaving the Python error set and returning false or a null Ref. On
 * failure an Edges may be left partly filled.
 */
#include "nms/box_steps.hpp"

#include "core/calls.hpp"
#include "core/python_ops.hpp"
#include "nms/names.hpp"

namespace norla::nms::box_steps {

namespace {

// x + y of two columns of `boxes`, both read afresh.
Ref column_sum(PyObject* boxes, Py_ssize_t a, Py_ssize_t b) {
    Ref first = ops::column_at(boxes, a);
    Ref second = first ? ops::column_at(boxes, b) : Ref();
    // The first column is the left operand, so its type leads numpy's dispatch; row (10, 20, 5, 8)
    // gives x2 = 15, and y2 = 28 with columns 1 and 3.
    return second ? ops::add(first.get(), second.get()) : Ref();
}

// np.<bound>(coords[kept], coords[candidates[key]])
Ref intersection_edge(const Call& call, Name& bound, PyObject* coords, PyObject* kept, PyObject* candidates,
                      PyObject* key) {
    // np.<bound> is fetched before any indexing, as Python evaluates the callee before its
    // arguments.
    Ref function = numpy_function(call, bound);
    Ref own = function ? ops::item(coords, kept) : Ref();
    // candidates[key] is indexed again on each call, so it is indexed four times per
    // intersection_areas call.
    Ref positions = own ? ops::item(candidates, key) : Ref();
    Ref others = positions ? ops::item(coords, positions.get()) : Ref();
    return others ? norla::call(function.get(), {own.get(), others.get()}) : Ref();
}

// xx1, yy1, xx2, yy2 of the intersections (see intersection_areas).
bool intersect_candidates(const Call& call, const Edges& boxes, PyObject* kept, PyObject* candidates,
                          PyObject* key, Edges& corners) {
    // The corners are computed in statement order x1, y1, x2, y2; a later failure leaves the
    // earlier corners set, and the caller discards them.
    corners.x1 = intersection_edge(call, maximum_name, boxes.x1.get(), kept, candidates, key);
    if (!corners.x1) return false;
    corners.y1 = intersection_edge(call, maximum_name, boxes.y1.get(), kept, candidates, key);
    if (!corners.y1) return false;
    corners.x2 = intersection_edge(call, minimum_name, boxes.x2.get(), kept, candidates, key);
    if (!corners.x2) return false;
    corners.y2 = intersection_edge(call, minimum_name, boxes.y2.get(), kept, candidates, key);
    return bool(corners.y2);
}

// np.maximum(floor, hi - lo + 1)
Ref clamped_extent(const Call& call, PyObject* floor, PyObject* hi, PyObject* lo) {
    // np.maximum is fetched before the subtraction is evaluated; hi = 5, lo = 7 gives an extent of
    // -1, which maximum(floor = 0, -1) clamps to 0.
    Ref maximum = numpy_function(call, maximum_name);
    Ref extent = maximum ? inclusive_extent(hi, lo) : Ref();
    return extent ? norla::call(maximum.get(), {floor, extent.get()}) : Ref();
}

}  // namespace

bool leading_edges(PyObject* boxes, Edges& edges) {
    edges.x1 = ops::column_at(boxes, 0);
    if (!edges.x1) return false;
    edges.y1 = ops::column_at(boxes, 1);
    return bool(edges.y1);
}

bool tlwh_trailing_edges(PyObject* boxes, Edges& edges) {
    edges.x2 = column_sum(boxes, 0, 2);
    if (!edges.x2) return false;
    edges.y2 = column_sum(boxes, 1, 3);
    return bool(edges.y2);
}

bool corner_trailing_edges(PyObject* boxes, Edges& edges) {
    edges.x2 = ops::column_at(boxes, 2);
    if (!edges.x2) return false;
    edges.y2 = ops::column_at(boxes, 3);
    return bool(edges.y2);
}

// The 1 is a Python int, so the sum keeps the difference's type; hi = 9, lo = 2 gives 8.
Ref inclusive_extent(PyObject* hi, PyObject* lo) {
    Ref difference = ops::subtract(hi, lo);
    Ref one = difference ? ops::int_object(1) : Ref();
    return one ? ops::add(difference.get(), one.get()) : Ref();
}

// Width is evaluated before height; edges (0, 0, 9, 4) give 10 * 5 = 50.
Ref inclusive_area(const Edges& edges) {
    Ref width = inclusive_extent(edges.x2.get(), edges.x1.get());
    Ref height = width ? inclusive_extent(edges.y2.get(), edges.y1.get()) : Ref();
    return height ? ops::multiply(width.get(), height.get()) : Ref();
}

Ref intersection_areas(const Call& call, const Edges& boxes, PyObject* kept, PyObject* candidates, PyObject* key,
                       PyObject* floor) {
    Edges corners;
    if (!intersect_candidates(call, boxes, kept, candidates, key, corners)) return Ref();
    // The width is clamped before the height, following the order of the w and h statements.
    Ref w = clamped_extent(call, floor, corners.x2.get(), corners.x1.get());
    Ref h = w ? clamped_extent(call, floor, corners.y2.get(), corners.y1.get()) : Ref();
    return h ? ops::multiply(w.get(), h.get()) : Ref();
}

}  // namespace norla::nms::box_steps
