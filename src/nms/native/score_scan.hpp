// valid_score_mask = cls_scores > score_thr for every class of a score
// matrix at once: one pass over it in its memory order, at the vector width
// chosen at import (vector_width.hpp).
#pragma once

#include "nms/native/memory.hpp"
#include "nms/native/numpy_api.hpp"

namespace norla::nms::native {

// One entry of valid_score_mask: a row whose score for a class is above the
// threshold, with that score. `row` becomes the entry's own slot in the
// call's copy of the boxes once they are copied.
template <class S>
struct Selected {
    npy_intp row;
    npy_intp cls;
    S score;
};

// Appends every selected (row, class) of `scores` (an exact
// two-dimensional array of S in native byte order) to `selected`: class by
// class (`by_class` set) or row by row, whichever order the memory has.
// False for a NaN anywhere (left to the literal path) or when memory runs
// out. S and K: float32 and float32 or float64, or float64 and float64.
template <class S, class K>
bool scan_scores(PyArrayObject* scores, K threshold, GrowableArray<Selected<S>>& selected, bool& by_class);

}  // namespace norla::nms::native
