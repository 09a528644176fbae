// The greedy loop that non_max_suppression_fast and _slow share: keep the
// remaining box with the largest bottom edge (numpy's argsort of y2, taken
// from the end) and drop each candidate it covers more than the threshold
// of the candidate's own area. The two functions differ only in the
// arithmetic of that cover: the types numpy gives its steps, which each
// route asks numpy for.
#pragma once

#include "nms/native/box_reading.hpp"
#include "nms/native/eligibility.hpp"

#include <initializer_list>
#include <optional>

namespace norla::nms::native {

// What both routes check first: np untouched (`used`: the numpy functions
// the literal path reads), boxes call.arg(0) an exact array of float32,
// float64 or a signed integer type (`box_type`), threshold call.arg(1) of an
// accepted kind. Returns the type the literal path computes in (float64 for
// signed integers, as astype("float") gives), or -1: decline (unsigned
// integers keep wrapping arithmetic, which these kernels do not do). The
// boxes' layout is read later, once numpy's promotion has been asked (see
// box_type_of).
inline int bottom_edge_inputs(const Call& call, std::initializer_list<NumpyFunction> used, int& box_type,
                              Threshold& threshold) {
    if (!numpy_untouched(call, used) || !read_threshold(call.arg(1), threshold)) return -1;
    box_type = box_type_of(call.arg(0), 4);
    if (box_type < 0) return -1;
    const int arithmetic = PyTypeNum_ISSIGNED(box_type) ? NPY_DOUBLE : box_type;
    return arithmetic == NPY_DOUBLE || arithmetic == NPY_FLOAT ? arithmetic : -1;
}

// The cover's types, numpy type numbers: the boxes' arithmetic type (the
// arrays x1 .. y2 and area), and for the pairwise form the scalar steps.
struct CoverTypes {
    bool pairwise = false;  // non_max_suppression_slow's scalar steps, else _fast's array steps
    int arithmetic = -1;    // x1 .. area
    int extent = -1;        // pairwise: xx2 - xx1 + 1
    int quotient = -1;      // pairwise: float(w * h) / area[j]
    int compare = -1;       // the comparison with the threshold
};

// The whole call on `boxes_arg` (found of type `box_type`): its layout is
// read here, after every question to numpy, and the boxes are copied into
// the call's own buffers before numpy's argsort (which may release the GIL,
// so that another thread may free or reshape the caller's array); nothing
// of the caller's is read after that. std::nullopt where numpy would have
// warned or raised, for a NaN or infinite coordinate, or for types the
// kernels have no instance for.
std::optional<PyObject*> run_bottom_edge(PyObject* boxes_arg, int box_type, bool tlwh, const CoverTypes& types,
                                         double threshold);

}  // namespace norla::nms::native
