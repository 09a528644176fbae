// A route's suppression engine for one box type and one pair test, behind
// the one dispatch each pair test has (make_iou_suppression,
// make_bottom_edge_suppression): the routes themselves are written once,
// for every box type.
#pragma once

#include "nms/native/candidate_boxes.hpp"
#include "nms/native/numpy_api.hpp"

#include <cstddef>
#include <memory>

namespace norla::nms::native {

class Suppression {
public:
    // run()'s results other than a count.
    static constexpr std::ptrdiff_t kSignalRaised = -1;  // a signal handler raised: its exception is set
    static constexpr std::ptrdiff_t kDeclined = -2;      // a NaN or infinite coordinate: the literal path decides

    virtual ~Suppression() = default;

    // The greedy loop over `count` candidates (at most the capacity asked
    // for) in `order`, read from `rows`: the kept positions into `kept`, how
    // many returned.
    virtual std::ptrdiff_t run(const BoxRows& rows, const TakingOrder& order, std::size_t count,
                               npy_intp* kept) = 0;
};

using SuppressionPointer = std::unique_ptr<Suppression>;

}  // namespace norla::nms::native
