// Memory the kernels own for one call: one block carved into arrays, and a
// growable array for counts known only as they are found. Both free what
// they took on every path; allocation failures show as empty results, never
// as exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace norla::nms::native {

// `count` elements of memory owned elsewhere (an Arena's, or nothing).
template <class T>
class Slice {
public:
    Slice() = default;
    Slice(T* data, std::size_t count) : data_(data), count_(data ? count : 0) {}
    T* get() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t k) const { return data_[k]; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

// One malloc'd block for all the arrays of one call, carved up in order
// and freed on every path; take() gives nullptr once it is exhausted or
// when the allocation failed.
class Arena {
public:
    // Bytes reserved for `count` elements of T, rounded up to keep every
    // array aligned; 0 (not representable) when the product overflows.
    template <class T>
    static std::size_t bytes(std::size_t count) {
        constexpr std::size_t align = 16;
        if (count > (SIZE_MAX - align) / sizeof(T) / 2) return 0;
        return ((count ? count : 1) * sizeof(T) + align - 1) / align * align;
    }
    // Sum of reservations, 0 when any was 0 or the sum overflows.
    static std::size_t total(std::initializer_list<std::size_t> parts) {
        std::size_t sum = 0;
        for (std::size_t part : parts) {
            if (part == 0 || sum > SIZE_MAX - part) return 0;
            sum += part;
        }
        return sum;
    }

    explicit Arena(std::size_t size) : base_(size ? static_cast<char*>(std::malloc(size)) : nullptr), size_(size) {}
    ~Arena() { std::free(base_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    explicit operator bool() const { return base_ != nullptr; }

    template <class T>
    Slice<T> take(std::size_t count) {
        const std::size_t need = bytes<T>(count);
        if (!base_ || need == 0 || need > size_ - used_) return Slice<T>();
        T* slice = reinterpret_cast<T*>(base_ + used_);
        used_ += need;
        return Slice<T>(slice, count);
    }

private:
    char* base_;
    std::size_t size_, used_ = 0;
};

// A growable array of plain values, grown by doubling; false from push()
// when memory runs out.
template <class T>
class GrowableArray {
public:
    GrowableArray() = default;
    ~GrowableArray() { std::free(items_); }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    bool push(const T& item) {
        if (count_ == capacity_) {
            std::size_t wanted = capacity_ ? capacity_ : 256;
            if (wanted > SIZE_MAX / 2 / sizeof(T)) return false;
            if (capacity_) wanted *= 2;
            auto* grown = static_cast<T*>(std::realloc(items_, wanted * sizeof(T)));
            if (!grown) return false;
            items_ = grown;
            capacity_ = wanted;
        }
        items_[count_++] = item;
        return true;
    }
    std::size_t size() const { return count_; }
    T* data() const { return items_; }

private:
    T* items_ = nullptr;
    std::size_t count_ = 0, capacity_ = 0;
};

}  // namespace norla::nms::native
