// The ascending order of float scores without numpy, where it cannot differ
// from numpy's argsort: numpy's sort is not stable and its tie order is its
// own, but when no two scores are equal (-0.0 equals 0.0) and none is NaN,
// every correct sort gives the one ascending order.
//
// Each score's bit pattern is mapped so that unsigned order is numeric
// order; the upper 32 bits of that key and the row share one 64-bit word,
// sorted by std::sort for few scores and by a radix sort on the key bytes
// otherwise. float64 keys agreeing in their upper half are then put in
// order by the whole key. Any tie shows as two neighbours.
//
// Each score is read once, into the key arrays; the sort and its checks
// read only those. The source may be a caller's array that another thread
// rewrites meanwhile (a ufunc with out= runs without the GIL): a comparator
// that read it again could see an order that changes under std::sort,
// which then runs off its range.
#pragma once

#include "nms/native/memory.hpp"
#include "nms/native/numpy_api.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace norla::nms::native {

template <class S>
class DistinctOrder {
public:
    static_assert(std::is_same_v<S, float> || std::is_same_v<S, double>, "float32 or float64 scores");
    using Key = std::conditional_t<sizeof(S) == 4, std::uint32_t, std::uint64_t>;

    // Scratch for `capacity` scores.
    static std::size_t bytes(std::size_t capacity) {
        return Arena::total({Arena::bytes<std::uint64_t>(capacity), Arena::bytes<std::uint64_t>(capacity),
                             Arena::bytes<npy_intp>(capacity), Arena::bytes<Key>(kWholeKeys ? capacity : 0)});
    }
    DistinctOrder(Arena& arena, std::size_t capacity)
        : words_(arena.take<std::uint64_t>(capacity)), spare_(arena.take<std::uint64_t>(capacity)),
          rows_(arena.take<npy_intp>(capacity)), keys_(arena.take<Key>(kWholeKeys ? capacity : 0)) {}
    explicit operator bool() const { return words_ && spare_ && rows_ && keys_; }

    // Sorts the `count` scores at `data` (`stride` bytes apart, native byte
    // order) ascending: the rows in that order (in the arena), or nullptr
    // when one is NaN or two are equal, and numpy must order them.
    const npy_intp* sort(const char* data, npy_intp stride, std::size_t count) {
        if (count > UINT32_MAX) return nullptr;
        std::uint64_t* words = words_.get();
        Key* const keys = keys_.get();
        const bool few = count < kFew;
        // The radix passes' byte counts, taken while the keys are made.
        std::uint32_t histogram[4][256];
        if (!few) std::memset(histogram, 0, sizeof histogram);
        for (std::size_t k = 0; k < count; ++k) {
            Key key;
            if (!key_at(data, stride, k, key)) return nullptr;
            if constexpr (kWholeKeys) keys[k] = key;
            const auto upper = static_cast<std::uint32_t>(key >> (8 * sizeof(Key) - 32));
            words[k] = (static_cast<std::uint64_t>(upper) << 32) | k;
            if (!few) {
                ++histogram[0][upper & 0xff];
                ++histogram[1][(upper >> 8) & 0xff];
                ++histogram[2][(upper >> 16) & 0xff];
                ++histogram[3][upper >> 24];
            }
        }
        if (few) {
            std::sort(words, words + count);
        } else {
            words = radix_sort_upper_half(words, spare_.get(), count, histogram);
        }
        npy_intp* rows = rows_.get();
        if constexpr (kWholeKeys) {
            // Upper halves that differ between all neighbours leave no run
            // to order by the whole key and no two keys equal, unless -0.0
            // meets 0.0 (whose keys are neighbours, as are their halves):
            // then the rows come straight from the words.
            constexpr std::uint64_t negative_zero = kNegativeZero >> 32, positive_zero = kPositiveZero >> 32;
            bool apart = true;
            for (std::size_t k = 1; k < count; ++k) {
                const std::uint64_t before = words[k - 1] >> 32, here = words[k] >> 32;
                apart &= (here != before) & !((before == negative_zero) & (here == positive_zero));
            }
            if (apart) {
                for (std::size_t k = 0; k < count; ++k) rows[k] = static_cast<npy_intp>(words[k] & 0xffffffffu);
                return rows;
            }
        }
        Key previous = 0;
        std::size_t run_end = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if constexpr (kWholeKeys) {
                // Equal upper halves: order that run by the whole key.
                std::size_t end = k + 1;
                while (k >= run_end && end < count && (words[end] >> 32) == (words[k] >> 32)) ++end;
                if (k >= run_end) run_end = end;
                if (end - k > 1) {
                    std::sort(words + k, words + end, [keys](std::uint64_t a, std::uint64_t b) {
                        return keys[a & 0xffffffffu] < keys[b & 0xffffffffu];
                    });
                }
            }
            const std::size_t row = static_cast<std::size_t>(words[k] & 0xffffffffu);
            // A float32 key is the upper half itself.
            Key key = static_cast<Key>(words[k] >> 32);
            if constexpr (kWholeKeys) key = keys[row];
            if (k > 0 && (key == previous || (previous == kNegativeZero && key == kPositiveZero))) return nullptr;
            previous = key;
            rows[k] = static_cast<npy_intp>(row);
        }
        return rows;
    }

private:
    static constexpr Key kSign = Key(1) << (8 * sizeof(Key) - 1);
    // -0.0 and 0.0 map to the two keys either side of kSign.
    static constexpr Key kNegativeZero = ~kSign, kPositiveZero = kSign;
    // Below this many scores std::sort is quicker than the radix passes.
    static constexpr std::size_t kFew = 256;
    // Keys wider than a word's upper half are kept whole beside the words.
    static constexpr bool kWholeKeys = sizeof(Key) == 8;

    // The order-preserving key of score `k`; false for NaN.
    static bool key_at(const char* data, npy_intp stride, std::size_t k, Key& key) {
        S value;
        std::memcpy(&value, data + static_cast<npy_intp>(k) * stride, sizeof value);
        if (value != value) return false;
        Key bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Negative values reversed, below the positive ones.
        key = (bits & kSign) ? static_cast<Key>(~bits) : static_cast<Key>(bits | kSign);
        return true;
    }

    // Least-significant digit first over the four bytes of the upper half,
    // `histogram` counting each byte's values; returns the buffer holding
    // the result.
    static std::uint64_t* radix_sort_upper_half(std::uint64_t* words, std::uint64_t* spare, std::size_t count,
                                                std::uint32_t (&histogram)[4][256]) {
        for (unsigned digit = 0; digit < 4; ++digit) {
            std::uint32_t* counts = histogram[digit];
            const unsigned shift = 32 + 8 * digit;
            // A byte all keys share leaves the order as it is.
            if (counts[(words[0] >> shift) & 0xff] == count) continue;
            std::uint32_t start = 0;
            for (std::uint32_t& bucket : histogram[digit]) {
                const std::uint32_t here = bucket;
                bucket = start;
                start += here;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint64_t word = words[k];
                spare[counts[(word >> shift) & 0xff]++] = word;
            }
            std::swap(words, spare);
        }
        return words;
    }

    Slice<std::uint64_t> words_, spare_;
    Slice<npy_intp> rows_;
    Slice<Key> keys_;  // score k's whole key (float64 only)
};

}  // namespace norla::nms::native
