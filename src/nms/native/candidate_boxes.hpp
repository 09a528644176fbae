// The candidate buffer the suppression loops share: boxes in taking order
// with their areas and positions, loaded from the call's own copy.
#pragma once

#include "nms/native/arithmetic.hpp"
#include "nms/native/memory.hpp"
#include "nms/native/numpy_api.hpp"

#include <cstddef>
#include <cstring>

namespace norla::nms::native {

// Where candidates' boxes are read: row r's column c at
// data + r * row_stride + c * col_stride.
struct BoxRows {
    const char* data = nullptr;
    npy_intp row_stride = 0, col_stride = 0;

    template <class T>
    T at(npy_intp row, npy_intp col) const {
        T value;
        std::memcpy(&value, data + row * row_stride + col * col_stride, sizeof(T));
        return value;
    }
};

// The taking order of candidates: `ascending` holds their positions in
// ascending order (numpy's argsort or a native sort), `step` bytes apart,
// and the loops take them from the end. A position is the candidate's row,
// or where `rows` is set, the npy_intp at rows + position * rows_step.
struct TakingOrder {
    const char* ascending = nullptr;
    npy_intp step = static_cast<npy_intp>(sizeof(npy_intp));
    const char* rows = nullptr;
    npy_intp rows_step = 0;

    npy_intp position(std::size_t k) const {
        npy_intp value;
        std::memcpy(&value, ascending + static_cast<npy_intp>(k) * step, sizeof value);
        return value;
    }
    npy_intp row_of(npy_intp position) const {
        if (!rows) return position;
        npy_intp value;
        std::memcpy(&value, rows + position * rows_step, sizeof value);
        return value;
    }
};

// A kept box as the loops compare it, read once per pass.
template <class B>
struct KeptBox {
    B x1, y1, x2, y2, area;
};

// The candidates' arrays as the pair tests read them, held in locals by
// the loops (so that writing a flag does not make them read again).
template <class B>
struct CandidateArrays {
    const B* x1;
    const B* y1;
    const B* x2;
    const B* y2;
    const B* area;

    KeptBox<B> kept_box(std::size_t i) const { return {x1[i], y1[i], x2[i], y2[i], area[i]}; }
};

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

    // Loads `count` candidates in taking order from rows of type From
    // (the call's own copy, or a caller's array read before anything could
    // release the GIL): candidate k is the box at position
    // order.position(count - 1 - k), the area computed as numpy computes
    // it on From, each value then converted to B (integer boxes may be
    // widened once their areas are known). NaN or infinite coordinates are
    // loaded as they are: finite_boxes() tells (those take the literal path).
    template <class From>
    void load(const BoxRows& rows, const TakingOrder& order, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            const npy_intp position = order.position(count - 1 - k);
            const npy_intp row = order.row_of(position);
            const From a = rows.at<From>(row, 0), b = rows.at<From>(row, 1), c = rows.at<From>(row, 2),
                       d = rows.at<From>(row, 3);
            x1[k] = static_cast<B>(a);
            y1[k] = static_cast<B>(b);
            x2[k] = static_cast<B>(c);
            y2[k] = static_cast<B>(d);
            // areas = (x2 - x1 + 1) * (y2 - y1 + 1)
            area[k] = static_cast<B>(Arith<From>::mul(Arith<From>::extent(c, a), Arith<From>::extent(d, b)));
            index[k] = position;
        }
    }

    // Whether the first `count` candidates' coordinates are all finite
    // (after load(): a NaN or infinite From stays one in B).
    bool finite_boxes(std::size_t count) const {
        bool usable = true;
        for (std::size_t k = 0; k < count; ++k)
            usable &= finite(x1[k]) & finite(y1[k]) & finite(x2[k]) & finite(y2[k]);
        return usable;
    }

    CandidateArrays<B> arrays() const { return {x1.get(), y1.get(), x2.get(), y2.get(), area.get()}; }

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
        x1[to] = x1[from];
        y1[to] = y1[from];
        x2[to] = x2[from];
        y2[to] = y2[from];
        area[to] = area[from];
        index[to] = index[from];
    }
};

}  // namespace norla::nms::native
