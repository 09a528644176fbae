// Steps that several of the array NMS functions share, each written once in
// the order its Python expression evaluates. Boxes use the inclusive pixel
// convention: an extent is the coordinate difference plus 1.
#pragma once

#include "core/function.hpp"
#include "core/ref.hpp"

namespace norla::nms::box_steps {

// Column arrays of a box array (or, per candidate, the corners of its
// intersection with a kept box).
struct Edges {
    Ref x1, y1, x2, y2;
};

// x1 = boxes[:, 0], y1 = boxes[:, 1]
bool leading_edges(PyObject* boxes, Edges& edges);
// x2 = boxes[:, 0] + boxes[:, 2], y2 = boxes[:, 1] + boxes[:, 3]
bool tlwh_trailing_edges(PyObject* boxes, Edges& edges);
// x2 = boxes[:, 2], y2 = boxes[:, 3]
bool corner_trailing_edges(PyObject* boxes, Edges& edges);

// (hi - lo + 1)
Ref inclusive_extent(PyObject* hi, PyObject* lo);
// (x2 - x1 + 1) * (y2 - y1 + 1)
Ref inclusive_area(const Edges& edges);

// The intersection areas of box `kept` with each candidate, w * h, from
//   xx1 = np.maximum(x1[kept], x1[candidates[key]]), yy1 likewise,
//   xx2 = np.minimum(x2[kept], x2[candidates[key]]), yy2 likewise,
//   w = np.maximum(floor, xx2 - xx1 + 1), h likewise,
// with candidates[key] evaluated afresh for each, as the expressions do.
// The type of `floor` takes part in numpy's promotion, so each variant
// passes its own constant.
Ref intersection_areas(const Call& call, const Edges& boxes, PyObject* kept, PyObject* candidates, PyObject* key,
                       PyObject* floor);

}  // namespace norla::nms::box_steps
