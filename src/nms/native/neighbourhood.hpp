// A uniform grid over boxes, for the kernels that may skip far-apart pairs.
//
// Skipping is exact only when every skipped pair is one whose intersection
// width or height the literal arithmetic clamps to 0: such a pair's
// overlap is exactly 0 and its comparison with the threshold is known
// without computing it. Boxes are entered with every edge moved 2 outwards,
// wider than any rounding of x2 - x1 + 1 can reach, and cell numbers are a
// monotone function of the coordinate, so two boxes whose clamped
// intersection is not empty always share a cell.
#pragma once

#include "nms/native/memory.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norla::nms::native {

class Neighbourhood {
public:
    static constexpr std::size_t kCellsPerBox = 16;

    static std::size_t bytes(std::size_t boxes) {
        // Row counts of strided views are not bounded by memory: keep the
        // products below from wrapping around on 32-bit platforms.
        if (boxes > SIZE_MAX / (4 * kCellsPerBox)) return 0;
        const std::size_t entries = Arena::bytes<long>(boxes * kCellsPerBox + 1);
        const std::size_t per_box = Arena::bytes<long>(boxes + 1);
        return Arena::total({Arena::bytes<long>(2 * boxes + 64), entries, entries, per_box, per_box});
    }
    // Room for `boxes` entries; check with bool().
    Neighbourhood(Arena& arena, std::size_t boxes)
        : capacity_(boxes),
          max_cells_(2 * boxes + 64),
          head_(arena.take<long>(max_cells_)),
          next_(arena.take<long>(boxes * kCellsPerBox + 1)),
          member_(arena.take<long>(boxes * kCellsPerBox + 1)),
          wide_(arena.take<long>(boxes + 1)),
          seen_(arena.take<long>(boxes + 1)) {}
    explicit operator bool() const { return head_ && next_ && member_ && wide_ && seen_; }

    // Lays the grid over the region [min_x, max_x] x [min_y, max_y] with
    // cells about the size of a typical box.
    void layout(double min_x, double min_y, double max_x, double max_y, double typical) {
        origin_x_ = min_x - 4;
        origin_y_ = min_y - 4;
        double cell = std::max(typical, 1.0);
        const double span_x = max_x - min_x + 8, span_y = max_y - min_y + 8;
        // Counted in double: the product of the two counts may not fit a
        // 32-bit size_t before the cells grow.
        while ((std::floor(span_x / cell) + 1) * (std::floor(span_y / cell) + 1) > static_cast<double>(max_cells_))
            cell *= 1.5;
        nx_ = static_cast<std::size_t>(span_x / cell) + 1;
        ny_ = static_cast<std::size_t>(span_y / cell) + 1;
        last_x_ = static_cast<double>(nx_ - 1);
        last_y_ = static_cast<double>(ny_ - 1);
        inverse_ = 1.0 / cell;
        std::fill(head_.get(), head_.get() + nx_ * ny_, -1L);
        std::fill(seen_.get(), seen_.get() + capacity_ + 1, -1L);
        entries_ = 0;
        wide_count_ = 0;
    }

    struct Span {
        std::size_t x0, x1, y0, y1;
    };
    Span span(double x1, double y1, double x2, double y2) const {
        return {cell_of(x1 - 2, origin_x_, last_x_), cell_of(x2 + 2, origin_x_, last_x_),
                cell_of(y1 - 2, origin_y_, last_y_), cell_of(y2 + 2, origin_y_, last_y_)};
    }

    // Enters box `id` (an int below the capacity) over `s`.
    void insert(long id, const Span& s) {
        if ((s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1) > kCellsPerBox) {
            wide_.get()[wide_count_++] = id;
            return;
        }
        for (std::size_t y = s.y0; y <= s.y1; ++y) {
            for (std::size_t x = s.x0; x <= s.x1; ++x) {
                const std::size_t cell = y * nx_ + x;
                member_.get()[entries_] = id;
                next_.get()[entries_] = head_.get()[cell];
                head_.get()[cell] = static_cast<long>(entries_);
                ++entries_;
            }
        }
    }

    // Calls visit(id) once for every entered box that may share a cell with
    // `s` (each at most once per `visitor`, a number new for each query),
    // the boxes in the middle cell of `s` first: the box most likely to
    // decide is the one nearest. Stops and returns true as soon as visit
    // returns true.
    template <class Visit>
    bool any_near(const Span& s, long visitor, Visit&& visit) {
        long* const seen = seen_.get();
        auto visit_cell = [&](std::size_t cell) {
            for (long e = head_.get()[cell]; e >= 0; e = next_.get()[e]) {
                const long id = member_.get()[e];
                if (seen[id] == visitor) continue;
                seen[id] = visitor;
                if (visit(id)) return true;
            }
            return false;
        };
        const std::size_t middle = ((s.y0 + s.y1) / 2) * nx_ + (s.x0 + s.x1) / 2;
        if (visit_cell(middle)) return true;
        for (std::size_t y = s.y0; y <= s.y1; ++y) {
            for (std::size_t x = s.x0; x <= s.x1; ++x) {
                const std::size_t cell = y * nx_ + x;
                if (cell != middle && visit_cell(cell)) return true;
            }
        }
        for (std::size_t k = 0; k < wide_count_; ++k) {
            const long id = wide_.get()[k];
            if (seen[id] == visitor) continue;
            seen[id] = visitor;
            if (visit(id)) return true;
        }
        return false;
    }

private:

    // Rounded subtraction and multiplication by a positive number are both
    // monotone, so a larger coordinate never gets a smaller cell. `last`, the
    // last cell's number as a double (at most 2 * capacity + 64, exact), is
    // converted once per layout; below it the truncation fits a long.
    std::size_t cell_of(double v, double origin, double last) const {
        const double at = (v - origin) * inverse_;
        if (!(at > 0)) return 0;
        if (at >= last) return static_cast<std::size_t>(static_cast<long>(last));
        return static_cast<std::size_t>(static_cast<long>(at));
    }

    std::size_t capacity_, max_cells_;
    Slice<long> head_, next_, member_, wide_, seen_;
    double origin_x_ = 0, origin_y_ = 0, inverse_ = 1, last_x_ = 0, last_y_ = 0;
    std::size_t nx_ = 1, ny_ = 1, entries_ = 0, wide_count_ = 0;
};

// The largest coordinate magnitude for which no area or sum of two areas of
// the kernels can overflow (or, for integers, wrap around) in type B.
template <class B>
constexpr double nearby_coordinate_limit() {
    if constexpr (std::is_floating_point_v<B>) {
        return 536870912.0;  // 2^29: also far from underflow in any quotient
    } else {
        // A box within [-L, L] has an area of at most (2L + 1)^2, and two
        // areas sum to twice that; the bound checked, 2 (4L + 1)^2, leaves
        // room above it.
        double limit = 1;
        const double top = static_cast<double>(std::numeric_limits<B>::max());
        while (limit < 536870912.0 && (4 * limit + 1) * (4 * limit + 1) * 2 < top) limit *= 2;
        return limit;
    }
}

#if defined(__SSE2__)
// SSE2's vectors of float32 or float64 coordinates, as nearby_applies_sse()
// uses them.
template <class B>
struct SseLanes;

template <>
struct SseLanes<float> {
    using V = __m128;
    static constexpr std::size_t count = 4;
    static V load(const float* at) { return _mm_loadu_ps(at); }
    static V not_below(V a, V b) { return _mm_cmpge_ps(a, b); }
    static V both(V a, V b) { return _mm_and_ps(a, b); }
    static V lower(V a, V b) { return _mm_min_ps(a, b); }
    static V upper(V a, V b) { return _mm_max_ps(a, b); }
    static V minus(V a, V b) { return _mm_sub_ps(a, b); }
    static bool all(V mask) { return _mm_movemask_ps(mask) == 0xf; }
    // The lanes from `first` on set, the others clear.
    static V from_lane(std::size_t first) {
        alignas(16) static const std::uint32_t masks[4][4] = {
            {~0u, ~0u, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}, {0, 0, ~0u, ~0u}, {0, 0, 0, ~0u}};
        return _mm_load_ps(reinterpret_cast<const float*>(masks[first]));
    }
    // The lanes as float64, summed in pairs.
    static __m128d widened(V v) { return _mm_add_pd(_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))); }
    // The smallest and the largest lane.
    static double lowest(V v) {
        v = _mm_min_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
    }
    static double highest(V v) {
        v = _mm_max_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
    }
};

template <>
struct SseLanes<double> {
    using V = __m128d;
    static constexpr std::size_t count = 2;
    static V load(const double* at) { return _mm_loadu_pd(at); }
    static V not_below(V a, V b) { return _mm_cmpge_pd(a, b); }
    static V both(V a, V b) { return _mm_and_pd(a, b); }
    static V lower(V a, V b) { return _mm_min_pd(a, b); }
    static V upper(V a, V b) { return _mm_max_pd(a, b); }
    static V minus(V a, V b) { return _mm_sub_pd(a, b); }
    static bool all(V mask) { return _mm_movemask_pd(mask) == 0x3; }
    static V from_lane(std::size_t first) {
        alignas(16) static const std::uint64_t masks[2][2] = {{~0ull, ~0ull}, {0, ~0ull}};
        return _mm_load_pd(reinterpret_cast<const double*>(masks[first]));
    }
    static __m128d widened(V v) { return v; }
    static double lowest(V v) { return _mm_cvtsd_f64(_mm_min_sd(v, _mm_unpackhi_pd(v, v))); }
    static double highest(V v) { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
};

// nearby_applies() for float32 or float64 boxes, at least a vector's worth,
// a vector of boxes at a time in one pass. Every comparison is the plain
// loop's, so a NaN or infinite coordinate fails it as there. The extents
// x2 - x1 are the ones the loader already computed for the areas (no new
// floating-point exception), clamped at twice the limit (no larger one
// passes) and summed in float64, where such sums cannot overflow; the
// order of the sums differs from the plain loop's, but they only size the
// grid's cells.
template <class B>
bool nearby_applies_sse(const B* x1, const B* y1, const B* x2, const B* y2, std::size_t n, double limit,
                        double region[4], double& typical) {
    using L = SseLanes<B>;
    using V = typename L::V;
    V lo_x = L::load(x1), lo_y = L::load(y1), hi_x = L::load(x2), hi_y = L::load(y2);
    V ordered = L::both(L::not_below(hi_x, lo_x), L::not_below(hi_y, lo_y));
    const __m128d cap = _mm_set1_pd(2 * limit);
    __m128d extent = _mm_setzero_pd();
    // Boxes k .. k + count - 1, those from lane `first` on counted in the
    // sum (the last vector may overlap the one before: bounds and order do
    // not mind).
    const auto add = [&](std::size_t k, std::size_t first) {
        const V a = L::load(x1 + k), b = L::load(y1 + k), c = L::load(x2 + k), d = L::load(y2 + k);
        ordered = L::both(ordered, L::both(L::not_below(c, a), L::not_below(d, b)));
        lo_x = L::lower(lo_x, a);
        lo_y = L::lower(lo_y, b);
        hi_x = L::upper(hi_x, c);
        hi_y = L::upper(hi_y, d);
        const V counted = L::from_lane(first);
        const V w = L::both(L::minus(c, a), counted), h = L::both(L::minus(d, b), counted);
        extent = _mm_add_pd(extent, _mm_add_pd(_mm_min_pd(L::widened(w), cap), _mm_min_pd(L::widened(h), cap)));
    };
    std::size_t k = 0;
    for (; k + L::count <= n; k += L::count) add(k, 0);
    if (k < n) add(n - L::count, L::count - (n - k));
    // Ordered boxes hold no NaN, so the lanes' bounds are plain minima and
    // maxima.
    if (!L::all(ordered)) return false;
    region[0] = L::lowest(lo_x);
    region[1] = L::lowest(lo_y);
    region[2] = L::highest(hi_x);
    region[3] = L::highest(hi_y);
    if (!(region[0] >= -limit && region[1] >= -limit && region[2] <= limit && region[3] <= limit)) return false;
    double sums[2];
    _mm_storeu_pd(sums, extent);
    typical = (sums[0] + sums[1]) / (2.0 * static_cast<double>(n)) + 4;
    return true;
}
#endif

// True when boxes (x1, y1, x2, y2) all have x2 >= x1 and y2 >= y1 and
// coordinates within nearby_coordinate_limit<B>(): then no pair's
// arithmetic can overflow, wrap, underflow or divide by zero, and every
// area is at least 1; the grid above may be laid over them (its region and
// typical size returned).
template <class B>
bool nearby_applies(const B* x1, const B* y1, const B* x2, const B* y2, std::size_t n, double region[4],
                    double& typical) {
    constexpr double limit = nearby_coordinate_limit<B>();
    // Unsigned differences wrap around instead of going negative: disjoint
    // boxes do not clamp to 0 there.
    if (std::is_unsigned_v<B> || n == 0) return false;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<B, float> || std::is_same_v<B, double>) {
        if (n >= SseLanes<B>::count) return nearby_applies_sse(x1, y1, x2, y2, n, limit, region, typical);
    }
#endif
    // Without early exits (this runs for every call): first the bounds in
    // B and the order of each box's edges as one flag ...
    B lo_x = x1[0], lo_y = y1[0], hi_x = x2[0], hi_y = y2[0];
    bool ordered = true;
    for (std::size_t k = 0; k < n; ++k) {
        const B a = x1[k], b = y1[k], c = x2[k], d = y2[k];
        ordered &= (c >= a) & (d >= b);
        lo_x = a < lo_x ? a : lo_x;
        lo_y = b < lo_y ? b : lo_y;
        hi_x = c > hi_x ? c : hi_x;
        hi_y = d > hi_y ? d : hi_y;
    }
    if (!ordered || !(static_cast<double>(lo_x) >= -limit && static_cast<double>(lo_y) >= -limit &&
                      static_cast<double>(hi_x) <= limit && static_cast<double>(hi_y) <= limit))
        return false;
    // ... then, within the limit (nothing overflows), the mean extent.
    double extent_even = 0, extent_odd = 0;
    std::size_t k = 0;
    for (; k + 1 < n; k += 2) {
        extent_even += (static_cast<double>(x2[k]) - static_cast<double>(x1[k])) +
                       (static_cast<double>(y2[k]) - static_cast<double>(y1[k]));
        extent_odd += (static_cast<double>(x2[k + 1]) - static_cast<double>(x1[k + 1])) +
                      (static_cast<double>(y2[k + 1]) - static_cast<double>(y1[k + 1]));
    }
    if (k < n)
        extent_even += (static_cast<double>(x2[k]) - static_cast<double>(x1[k])) +
                       (static_cast<double>(y2[k]) - static_cast<double>(y1[k]));
    const double extent = extent_even + extent_odd;
    region[0] = static_cast<double>(lo_x);
    region[1] = static_cast<double>(lo_y);
    region[2] = static_cast<double>(hi_x);
    region[3] = static_cast<double>(hi_y);
    typical = extent / (2.0 * static_cast<double>(n)) + 4;
    return true;
}

}  // namespace norla::nms::native
