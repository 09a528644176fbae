// The candidate buffer the suppression loops share: boxes in taking order
// with their areas and positions, loaded from the call's own copy.
#pragma once

#include "nms/native/arithmetic.hpp"
#include "nms/native/memory.hpp"
#include "nms/native/numpy_api.hpp"

#include <cstddef>

namespace norla::nms::native {

// The candidates of one suppression loop in the order it takes them (score
// order for nms, bottom-edge order for the other two), one array per
// quantity so that the loops read them contiguously, plus one flag per
// candidate for the current pass.
template <class B>
struct CandidateBoxes {
    static std::size_t bytes(std::size_t capacity) {
        const std::size_t coordinate = Arena::bytes<B>(capacity);
        return Arena::total({coordinate, coordinate, coordinate, coordinate, coordinate,
                             Arena::bytes<npy_intp>(capacity), Arena::bytes<unsigned char>(capacity)});
    }
    CandidateBoxes(Arena& arena, std::size_t capacity)
        : x1(arena.take<B>(capacity)), y1(arena.take<B>(capacity)), x2(arena.take<B>(capacity)),
          y2(arena.take<B>(capacity)), area(arena.take<B>(capacity)), index(arena.take<npy_intp>(capacity)),
          survives(arena.take<unsigned char>(capacity)) {}
    explicit operator bool() const { return x1 && y1 && x2 && y2 && area && index && survives; }

    Slice<B> x1, y1, x2, y2, area;
    Slice<npy_intp> index;  // the box's position in the caller's order
    Slice<unsigned char> survives;

    // Candidate `k` from a box's corners x1, y1, x2, y2 (a copy the call
    // owns), `index` its position in the caller's order; false for a NaN or
    // infinite coordinate (those take the literal path).
    bool load(std::size_t k, const B* corners, npy_intp position) {
        const B a = corners[0], b = corners[1], c = corners[2], d = corners[3];
        x1.get()[k] = a;
        y1.get()[k] = b;
        x2.get()[k] = c;
        y2.get()[k] = d;
        // areas = (x2 - x1 + 1) * (y2 - y1 + 1)
        area.get()[k] = Arith<B>::mul(Arith<B>::extent(c, a), Arith<B>::extent(d, b));
        index.get()[k] = position;
        return finite(a) && finite(b) && finite(c) && finite(d);
    }

    // One pass's end: the candidates among 1 .. n - 1 whose `survives` flag
    // is set move to the front, in order, over candidate 0 (the one kept).
    // Returns how many there are.
    std::size_t compact_survivors(std::size_t n) {
        const unsigned char* const keep = survives.get();
        std::size_t m = 0;
        for (std::size_t j = 1; j < n; ++j) {
            move(j, m);
            m += keep[j];
        }
        return m;
    }

    // Candidate `from` (box, area, position) into slot `to`.
    void move(std::size_t from, std::size_t to) {
        x1.get()[to] = x1.get()[from];
        y1.get()[to] = y1.get()[from];
        x2.get()[to] = x2.get()[from];
        y2.get()[to] = y2.get()[from];
        area.get()[to] = area.get()[from];
        index.get()[to] = index.get()[from];
    }
};

}  // namespace norla::nms::native
