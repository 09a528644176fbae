#include "core/stack_room.hpp"

#include "core/unstable_interfaces.hpp"

#include <cstddef>
#include <cstdlib>

namespace norla {
namespace {

// What one native level may still use below the point where it is checked,
// until the next check or its return: its own frames, the interpreter's
// between it and the next native call, numpy's, and raising the error. The
// deepest measured (the literal nms path, rebound into itself) needs 7.5 KiB
// on CPython 3.11 to 3.13 with numpy 2.4 and 9.5 KiB on 3.9 with numpy 1.x,
// x86-64; the drain and calc_iou cycles need under 3 KiB. The margin is
// several times that, for frames that were not measured (OpenCV, other numpy
// paths, a handler at the deepest level).
constexpr std::uintptr_t kMargin = 64 * 1024;
// A stack too small for that margin keeps half of itself in reserve, but
// never less than one numpy ufunc call can take: numpy 2.2's (CPython 3.10,
// x86-64) has a 21 KiB frame and needs 24 KiB in all, so half of a 32 KiB
// stack let the second level of the literal nms path overflow. A stack of 32
// KiB (the smallest threading.stack_size() accepts) holds no native level
// then: its calls raise RecursionError instead of risking the overflow.
constexpr std::uintptr_t kMarginShare = 2;
constexpr std::uintptr_t kSmallestReserve = 32 * 1024;

StackReserveKey make_key() {
    StackReserveKey made{};
    // Plain memory, freed by the C library when its thread ends: nothing of
    // the interpreter is touched then (a daemon thread may be ended at exit).
    made.created = pthread_key_create(&made.key, std::free) == 0;
    return made;
}

// The stack grows down on every target (x86-64, ARM). For the main thread
// glibc reports the size the stack rlimit allows, bounded by the mapping
// below it. A stack whose bounds cannot be read gets a reserve of 0.
StackReserve read_reserve() {
    StackReserve out{0, 0};
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return out;
    void* base = nullptr;
    std::size_t size = 0;
    const bool got = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!got || size == 0) return out;
    out.base = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t share = size / kMarginShare;
    out.reserve = share >= kMargin ? kMargin : share > kSmallestReserve ? share : kSmallestReserve;
    return out;
}

}  // namespace

// Made when the library is loaded, before any check can run.
const StackReserveKey stack_reserve_key = make_key();

bool stack_has_room_first_check() noexcept {
    const StackReserve reserve = read_reserve();
    auto* kept = static_cast<StackReserve*>(std::malloc(sizeof(StackReserve)));
    if (kept) {
        *kept = reserve;
        if (pthread_setspecific(stack_reserve_key.key, kept) != 0) std::free(kept);
    }
    const auto position = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return position - reserve.base >= reserve.reserve || stack_exhausted();
}

bool stack_exhausted() noexcept {
    unstable::raise_stack_exhausted();
    return false;
}

}  // namespace norla
