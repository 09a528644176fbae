#include "nms/native/score_scan.hpp"

#include "core/events.hpp"
#include "nms/native/floating_point_watch.hpp"
#include "nms/native/vector_width.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace norla::nms::native {

namespace {

// S's lane vectors of V bytes (GCC's vector extension: SIMD where the
// target has it, plain code where not), and the same read from memory of
// any alignment (one unaligned load).
template <class S, std::size_t V>
struct Lanes {
    typedef S type __attribute__((vector_size(V)));
    typedef S unaligned __attribute__((vector_size(V), aligned(alignof(S)), may_alias));
    static constexpr std::size_t count = V / sizeof(S);
};

// Where a line's positions are in the matrix: line position k is row
// row + k (along a class) or class cls + k (along a row), or, a whole
// matrix read as one line, row k / extent and class k % extent (C order)
// or the other way round (Fortran order).
struct LinePositions {
    enum Kind { along_class, along_row, c_order, fortran_order } kind;
    npy_intp row = 0, cls = 0, extent = 1;

    template <class S>
    Selected<S> at(npy_intp k, S score) const {
        switch (kind) {
            case along_class: return {row + k, cls, score};
            case along_row: return {row, cls + k, score};
            case c_order: return {k / extent, k % extent, score};
            case fortran_order: break;
        }
        return {k % extent, k / extent, score};
    }
};

// The largest S not above `threshold`: a score of type S is above the
// threshold compared in K (cls_scores > score_thr) exactly when it is
// above this, so the scan compares in S alone.
template <class S, class K>
S floor_of(K threshold) {
    S floor = static_cast<S>(threshold);
    if (static_cast<K>(floor) > threshold) floor = std::nextafter(floor, -std::numeric_limits<S>::infinity());
    return floor;
}

// cls_scores > score_thr for every class in one pass over the score matrix,
// in its memory order: the dimension with the smaller stride is read
// innermost. Each selected (row, class) is appended to `selected`; false
// for a NaN anywhere (left to the literal path) or when memory runs out.
// Every vector width selects the same entries in the same order: the
// vectors only pass over values that the comparison would not select.
template <class S>
class ScoreScan {
public:
    ScoreScan(PyArrayObject* scores, S floor, GrowableArray<Selected<S>>& selected, unsigned vector_bytes)
        : vector_bytes_(vector_bytes),
          data_(PyArray_BYTES(scores)),
          rows_(PyArray_DIM(scores, 0)),
          classes_(PyArray_DIM(scores, 1)),
          row_stride_(PyArray_STRIDE(scores, 0)),
          class_stride_(PyArray_STRIDE(scores, 1)),
          floor_(floor),
          selected_(selected) {}

    // True when the entries come out grouped by class (each class's rows in
    // order), false when they come row by row.
    bool by_class() const { return magnitude(row_stride_) < magnitude(class_stride_); }

    bool run() {
        constexpr auto size = static_cast<npy_intp>(sizeof(S));
        // One block of memory in either order (C order, Fortran order, the
        // transposed head output): read as one line, no per-row start-up.
        // Line position k is row k / classes (class k / rows) and the rest.
        if (rows_ > 0 && classes_ > 0) {
            if (class_stride_ == size && row_stride_ == classes_ * size)
                return line(data_, size, rows_ * classes_, {LinePositions::c_order, 0, 0, classes_});
            if (row_stride_ == size && class_stride_ == rows_ * size)
                return line(data_, size, rows_ * classes_, {LinePositions::fortran_order, 0, 0, rows_});
        }
        if (by_class()) {
            for (npy_intp cls = 0; cls < classes_; ++cls)
                if (!line(data_ + cls * class_stride_, row_stride_, rows_, {LinePositions::along_class, 0, cls}))
                    return false;
        } else {
            for (npy_intp row = 0; row < rows_; ++row)
                if (!line(data_ + row * row_stride_, class_stride_, classes_, {LinePositions::along_row, row, 0}))
                    return false;
        }
        return true;
    }

private:
    // Values tested together for one above the threshold: kVectors lane
    // vectors.
    static constexpr std::size_t kVectors = 8;

    static npy_intp magnitude(npy_intp stride) { return stride < 0 ? -stride : stride; }

    bool line(const char* base, npy_intp step, npy_intp count, const LinePositions& positions) {
        const bool contiguous = step == static_cast<npy_intp>(sizeof(S));
#if defined(__x86_64__)
        // AVX-512 for one block of memory; a strided line gathers value by
        // value, where 32-byte vectors do as well.
        if (vector_bytes_ >= 64 && contiguous) return line_avx512(base, count, positions);
        if (vector_bytes_ >= 32)
            return contiguous ? line_avx2<true>(base, step, count, positions)
                              : line_avx2<false>(base, step, count, positions);
#endif
        return contiguous ? line_with<16, true>(base, step, count, positions)
                          : line_with<16, false>(base, step, count, positions);
    }

#if defined(__x86_64__)
    // The 64-byte form of line_with() for a contiguous line, through
    // AVX-512F's comparison masks: GCC's vector extension would turn each
    // mask into a vector lane by lane.
    __attribute__((target("avx512f"))) bool line_avx512(const char* base, npy_intp count,
                                                        const LinePositions& positions) {
        constexpr std::size_t lanes_per_vector = 64 / sizeof(S);
        constexpr auto block = static_cast<npy_intp>(kVectors * lanes_per_vector);
        npy_intp k = 0;
        for (; k + block <= count; k += block) {
            unsigned above = 0;
#pragma GCC unroll 8
            for (std::size_t j = 0; j < kVectors; ++j)
                above |= not_below_avx512(base + (k + static_cast<npy_intp>(j * lanes_per_vector)) * sizeof(S));
            if (!above) continue;
            for (std::size_t j = 0; j < kVectors; ++j) {
                const npy_intp first = k + static_cast<npy_intp>(j * lanes_per_vector);
                S values[lanes_per_vector];
                std::memcpy(values, base + first * static_cast<npy_intp>(sizeof(S)), sizeof values);
                // Only the lanes above the threshold or NaN, in order: the
                // others would be passed over one by one.
                for (unsigned lanes = not_below_avx512(reinterpret_cast<const char*>(values)); lanes;
                     lanes &= lanes - 1) {
                    const auto lane = static_cast<npy_intp>(__builtin_ctz(lanes));
                    if (!each(values + lane, first + lane, 1, positions)) return false;
                }
            }
        }
        S values[block];
        for (npy_intp j = 0; j < count - k; ++j) values[j] = value(base, static_cast<npy_intp>(sizeof(S)), k + j);
        return each(values, k, count - k, positions);
    }

    // The lanes of the 64 bytes at `at` that are not <= floor_ (above it, or
    // NaN), one bit each.
    __attribute__((target("avx512f"), always_inline)) inline unsigned not_below_avx512(const char* at) const {
        if constexpr (std::is_same_v<S, float>) {
            return _mm512_cmp_ps_mask(_mm512_loadu_ps(at), _mm512_set1_ps(floor_), _CMP_NLE_UQ);
        } else {
            return _mm512_cmp_pd_mask(_mm512_loadu_pd(at), _mm512_set1_pd(floor_), _CMP_NLE_UQ);
        }
    }
    template <bool Contiguous>
    __attribute__((target("avx2"))) bool line_avx2(const char* base, npy_intp step, npy_intp count,
                                                   const LinePositions& positions) {
        return line_with<32, Contiguous>(base, step, count, positions);
    }
#endif

    // Blocks of values where none is above the threshold or NaN (almost all
    // of a detector's output) are passed over with one test, and in the
    // rest each lane vector with no such value; the others are looked at
    // value by value. The block's test and the closer look each read the
    // values (held in registers, not copied); a value's selection rests on
    // one read, so another thread rewriting the caller's scores meanwhile
    // changes which values are selected, nothing else. Inlined into the
    // function of its width, compiled for the instructions of that width.
    template <std::size_t V, bool Contiguous>
    __attribute__((always_inline)) inline bool line_with(const char* base, npy_intp step_arg, npy_intp count,
                                                         const LinePositions& positions) {
        using Vector = typename Lanes<S, V>::type;
        constexpr std::size_t lanes_per_vector = Lanes<S, V>::count;
        constexpr auto block = static_cast<npy_intp>(kVectors * lanes_per_vector);
        const npy_intp step = Contiguous ? static_cast<npy_intp>(sizeof(S)) : step_arg;
        const Vector floor = Vector{} + floor_;
        npy_intp k = 0;
        for (; k + block <= count; k += block) {
            Vector vector;
            lanes<V, Contiguous>(base, step, k, vector);
            auto below = vector <= floor;
#pragma GCC unroll 8
            for (std::size_t j = 1; j < kVectors; ++j) {
                lanes<V, Contiguous>(base, step, k + static_cast<npy_intp>(j * lanes_per_vector), vector);
                below &= vector <= floor;
            }
            if (all_set<V>(below)) continue;
            for (std::size_t j = 0; j < kVectors; ++j) {
                const npy_intp first = k + static_cast<npy_intp>(j * lanes_per_vector);
                lanes<V, Contiguous>(base, step, first, vector);
                const auto none_above = vector <= floor;
                if (all_set<V>(none_above)) continue;
                S values[lanes_per_vector];
                for (std::size_t i = 0; i < lanes_per_vector; ++i) values[i] = vector[i];
                if (!each(values, first, static_cast<npy_intp>(lanes_per_vector), positions)) return false;
            }
        }
        S values[block];
        for (npy_intp j = 0; j < count - k; ++j) values[j] = value(base, step, k + j);
        return each(values, k, count - k, positions);
    }

    // The lane vector of values from line position `first` on. (Through a
    // reference: a wider vector by value would change the calling
    // convention of a function compiled without that width.)
    template <std::size_t V, bool Contiguous>
    __attribute__((always_inline)) static inline void lanes(const char* base, npy_intp step, npy_intp first,
                                                            typename Lanes<S, V>::type& vector) {
        if constexpr (Contiguous) {
            vector = *reinterpret_cast<const typename Lanes<S, V>::unaligned*>(base + first * step);
        } else {
            for (std::size_t i = 0; i < Lanes<S, V>::count; ++i)
                vector[i] = value(base, step, first + static_cast<npy_intp>(i));
        }
    }

    // Whether every lane of a comparison's mask (V bytes) is set.
    template <std::size_t V, class Mask>
    __attribute__((always_inline)) static inline bool all_set(const Mask& mask) {
        std::uint64_t words[V / 8];
        static_assert(sizeof mask == sizeof words, "one mask of V bytes");
        std::memcpy(words, &mask, sizeof words);
        std::uint64_t all = words[0];
        for (std::size_t w = 1; w < V / 8; ++w) all &= words[w];
        return all == ~std::uint64_t(0);
    }

    static S value(const char* base, npy_intp step, npy_intp k) {
        S score;
        std::memcpy(&score, base + k * step, sizeof score);
        return score;
    }

    // Selects among the `length` values at `values`, line positions first,
    // first + 1, ...; false for a NaN or when memory runs out.
    bool each(const S* values, npy_intp first, npy_intp length, const LinePositions& positions) {
        for (npy_intp j = 0; j < length; ++j) {
            const S score = values[j];
            if (std::isnan(score)) return false;
            if (score > floor_ && !selected_.push(positions.at(first + j, score))) return false;
        }
        return true;
    }

    unsigned vector_bytes_;
    const char* data_;
    npy_intp rows_, classes_, row_stride_, class_stride_;
    S floor_;
    GrowableArray<Selected<S>>& selected_;
};

}  // namespace

template <class S, class K>
bool scan_scores(PyArrayObject* scores, K threshold, GrowableArray<Selected<S>>& selected, bool& by_class) {
    const unsigned vector_bytes = scan_vector_bytes();
    events::report(vector_bytes >= 64   ? "multiclass_nms: scanned 64-byte vectors"
                   : vector_bytes >= 32 ? "multiclass_nms: scanned 32-byte vectors"
                                        : "multiclass_nms: scanned 16-byte vectors");
    FloatingPointWatch watch;  // a NaN's comparison flags; the NaN declines anyway
    ScoreScan<S> scan(scores, floor_of<S>(threshold), selected, vector_bytes);
    by_class = scan.by_class();
    return scan.run();
}

template bool scan_scores<float, float>(PyArrayObject*, float, GrowableArray<Selected<float>>&, bool&);
template bool scan_scores<float, double>(PyArrayObject*, double, GrowableArray<Selected<float>>&, bool&);
template bool scan_scores<double, double>(PyArrayObject*, double, GrowableArray<Selected<double>>&, bool&);

}  // namespace norla::nms::native
