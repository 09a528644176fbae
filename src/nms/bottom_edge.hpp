// The greedy loop shared by the two unscored NMS variants: boxes ordered by
// bottom edge (numpy's default argsort), the last remaining one kept on each
// pass, and a variant-specific pass that removes it and the candidates it
// covers too much of.
#pragma once

#include "core/function.hpp"
#include "nms/box_steps.hpp"

namespace norla::nms::bottom_edge {

// Everything one pass may read. `last` is the int len(idxs) - 1 (also as
// `last_object`), `kept` the index idxs[last] just appended to the result.
struct Pass {
    const Call& call;
    const box_steps::Edges& edges;
    PyObject* area;
    PyObject* idxs;
    PyObject* kept;
    Py_ssize_t last;
    PyObject* last_object;
    PyObject* threshold;
};

// The candidates left after a pass (the new idxs), or an empty Ref with an
// exception set.
using RemovePass = Ref (*)(const Pass& pass);

// 1 when the boxes are left, top, width, height; 0 for corner columns; -1
// with an exception set. Asked after x1 and y1 are taken, before x2 and y2.
using LayoutTest = int (*)(const Call& call);

// The whole function for `boxes`: [] for empty input; otherwise the list of
// kept indices (numpy intp scalars read from idxs) in the order kept.
PyObject* run(const Call& call, PyObject* boxes, PyObject* threshold, LayoutTest is_tlwh,
              RemovePass remove);

}  // namespace norla::nms::bottom_edge
