#include "nms/native/bottom_edge_suppression.hpp"

#include "nms/native/floating_point_watch.hpp"
#include "nms/native/greedy_suppression.hpp"
#include "nms/native/index_list.hpp"

#include <memory>
#include <new>
#include <type_traits>

namespace norla::nms::native {

namespace {

// non_max_suppression_fast's cover of candidate `k` by kept box `i`, on
// arrays of type B: (w * h) / area[k], w and h np.maximum(0, x2 - x1 + 1),
// compared with the threshold in C.
template <class B, class C>
class ArrayCover {
public:
    using Box = B;
    using Compare = C;
    explicit ArrayCover(C threshold) : threshold_(threshold) {}

    bool keeps_disjoint() const { return !(static_cast<C>(0) > threshold_); }

    bool drops(const KeptBox<B>& i, const CandidateArrays<B>& c, std::size_t k) const {
        const B w = larger(B(0), Arith<B>::extent(smaller(i.x2, c.x2[k]), larger(i.x1, c.x1[k])));
        const B h = larger(B(0), Arith<B>::extent(smaller(i.y2, c.y2[k]), larger(i.y1, c.y1[k])));
        return exceeds(w, h, c.area[k]);
    }

    // A clamped width or height of 0 is a cover of 0, which the threshold
    // keeps.
    bool drops_nearby(const CandidateArrays<B>& c, std::size_t i, const KeptBox<B>& box) const {
        const B w = larger(B(0), Arith<B>::extent(smaller(c.x2[i], box.x2), larger(c.x1[i], box.x1)));
        if (!(w > B(0))) return false;
        const B h = larger(B(0), Arith<B>::extent(smaller(c.y2[i], box.y2), larger(c.y1[i], box.y1)));
        if (!(h > B(0))) return false;
        return exceeds(w, h, box.area);
    }

private:
    bool exceeds(B w, B h, B area) const { return static_cast<C>((w * h) / area) > threshold_; }

    C threshold_;
};

// non_max_suppression_slow's cover on scalars of box type B: the
// larger/smaller edges in B, their difference in B, the + 1 (and so the
// clamped extents and their product) in E, the quotient by area[k] in Q,
// the comparison in C.
template <class B, class E, class Q, class C>
class PairwiseCover {
public:
    using Box = B;
    using Compare = C;
    explicit PairwiseCover(C threshold) : threshold_(threshold) {}

    bool keeps_disjoint() const { return !(static_cast<C>(0) > threshold_); }

    bool drops(const KeptBox<B>& i, const CandidateArrays<B>& c, std::size_t k) const {
        const E w = clamped_extent(smaller(i.x2, c.x2[k]), larger(i.x1, c.x1[k]));
        const E h = clamped_extent(smaller(i.y2, c.y2[k]), larger(i.y1, c.y1[k]));
        return exceeds(w, h, c.area[k]);
    }

    bool drops_nearby(const CandidateArrays<B>& c, std::size_t i, const KeptBox<B>& box) const {
        const E w = clamped_extent(smaller(c.x2[i], box.x2), larger(c.x1[i], box.x1));
        if (!(w > E(0))) return false;
        const E h = clamped_extent(smaller(c.y2[i], box.y2), larger(c.y1[i], box.y1));
        if (!(h > E(0))) return false;
        return exceeds(w, h, box.area);
    }

private:
    // max(0, hi - lo + 1): the integer 0 where the value is not above 0
    // (its product with anything is 0 all the same).
    static E clamped_extent(B hi, B lo) {
        const E extent = static_cast<E>(hi - lo) + E(1);
        return extent > E(0) ? extent : E(0);
    }

    // float(w * h) / area[k]: the product becomes an interpreter float
    // (exact), which the division converts to Q.
    bool exceeds(E w, E h, B area) const {
        const Q overlap = static_cast<Q>(static_cast<double>(w * h)) / static_cast<Q>(area);
        return static_cast<C>(overlap) > threshold_;
    }

    C threshold_;
};

template <class Test>
SuppressionPointer make(double threshold, std::size_t capacity) {
    auto made =
        std::unique_ptr<GreedySuppression<Test>>(new (std::nothrow) GreedySuppression<Test>(threshold, capacity));
    if (!made || !*made) return nullptr;
    return made;
}

// The one dispatch of the bottom-edge covers, every instance the kernels
// have.
SuppressionPointer make_bottom_edge_suppression(const CoverTypes& t, double threshold, std::size_t capacity) {
    const bool float_compare = t.compare == NPY_FLOAT;
    if (t.arithmetic == NPY_DOUBLE) {
        return t.pairwise ? make<PairwiseCover<double, double, double, double>>(threshold, capacity)
                          : make<ArrayCover<double, double>>(threshold, capacity);
    }
    if (!t.pairwise)
        return float_compare ? make<ArrayCover<float, float>>(threshold, capacity)
                             : make<ArrayCover<float, double>>(threshold, capacity);
    if (t.extent == NPY_DOUBLE) return make<PairwiseCover<float, double, double, double>>(threshold, capacity);
    return float_compare ? make<PairwiseCover<float, float, float, float>>(threshold, capacity)
                         : make<PairwiseCover<float, float, float, double>>(threshold, capacity);
}

// Every row's edges in the arithmetic type B, into `edges` (rows of four)
// and the bottom edges alone into `bottom`; false for a NaN or infinite
// edge. Signed integers become float64 first (astype("float")).
template <class B>
bool read_edges(const BoxArray& boxes, bool tlwh, B* edges, B* bottom) {
    bool usable = true;
    with_box_type(boxes.type_num, [&](auto tag) {
        using I = typename decltype(tag)::type;
        if constexpr (std::is_same_v<I, B> || (std::is_same_v<B, double> && std::is_signed_v<I>)) {
            for (npy_intp r = 0; r < boxes.rows; ++r) {
                B* const edge = edges + 4 * r;
                const B x1 = static_cast<B>(boxes.at<I>(r, 0)), y1 = static_cast<B>(boxes.at<I>(r, 1));
                const B c = static_cast<B>(boxes.at<I>(r, 2)), d = static_cast<B>(boxes.at<I>(r, 3));
                edge[0] = x1;
                edge[1] = y1;
                edge[2] = tlwh ? x1 + c : c;
                edge[3] = tlwh ? y1 + d : d;
                usable &= finite(edge[0]) & finite(edge[1]) & finite(edge[2]) & finite(edge[3]);
                bottom[r] = edge[3];
            }
        } else {
            usable = false;
        }
    });
    return usable;
}

template <class B>
std::optional<PyObject*> run(const BoxArray& boxes, bool tlwh, Suppression& suppression) {
    const npy_intp rows = boxes.rows;
    const auto n = static_cast<std::size_t>(rows);
    Arena arena(Arena::total({Arena::bytes<B>(4 * n), Arena::bytes<npy_intp>(n)}));
    Slice<B> edges(arena.take<B>(4 * n));
    Slice<npy_intp> kept(arena.take<npy_intp>(n));
    if (!edges || !kept) return std::nullopt;
    // y2 as an array of its own, for numpy's argsort.
    npy_intp length = rows;
    constexpr int bottom_type = std::is_same_v<B, float> ? NPY_FLOAT : NPY_DOUBLE;
    Ref bottom = Ref::steal(PyArray_SimpleNew(1, &length, bottom_type));
    if (!bottom) return nullptr;
    {
        FloatingPointWatch watch;
        B* const y2 = static_cast<B*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(bottom.get())));
        if (!read_edges<B>(boxes, tlwh, edges.get(), y2) || !watch.clean()) return std::nullopt;
    }
    Ref ascending = Ref::steal(PyArray_ArgSort(reinterpret_cast<PyArrayObject*>(bottom.get()), -1, NPY_QUICKSORT));
    if (!ascending) return nullptr;
    auto* sorted = reinterpret_cast<PyArrayObject*>(ascending.get());
    if (PyArray_NDIM(sorted) != 1 || PyArray_DIM(sorted, 0) != rows || PyArray_TYPE(sorted) != NPY_INTP)
        return std::nullopt;
    TakingOrder order;
    order.ascending = PyArray_BYTES(sorted);
    order.step = PyArray_STRIDE(sorted, 0);
    const BoxRows copy{reinterpret_cast<const char*>(edges.get()), static_cast<npy_intp>(4 * sizeof(B)),
                       static_cast<npy_intp>(sizeof(B))};
    std::ptrdiff_t taken;
    {
        FloatingPointWatch watch;
        taken = suppression.run(copy, order, n, kept.get());
        if (taken == Suppression::kSignalRaised) return nullptr;
        if (taken < 0 || !watch.clean()) return std::nullopt;
    }
    return index_list(kept.get(), static_cast<std::size_t>(taken), PyArray_DESCR(sorted), ascending.get()).release();
}

}  // namespace

std::optional<PyObject*> run_bottom_edge(PyObject* boxes_arg, int box_type, bool tlwh, const CoverTypes& types,
                                         double threshold) {
    BoxArray boxes;
    if (!read_box_array(boxes_arg, 4, box_type, boxes)) return std::nullopt;
    if (boxes.rows == 0) return PyList_New(0);
    SuppressionPointer suppression =
        make_bottom_edge_suppression(types, threshold, static_cast<std::size_t>(boxes.rows));
    if (!suppression) return std::nullopt;
    return types.arithmetic == NPY_FLOAT ? run<float>(boxes, tlwh, *suppression)
                                         : run<double>(boxes, tlwh, *suppression);
}

}  // namespace norla::nms::native
