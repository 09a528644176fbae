#include "core/stack_room.hpp"

#include "core/unstable_interfaces.hpp"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace norla {
namespace {

// What one native level may still use below the point where it is checked,
// until the next check or its return: its own frames, the interpreter's
// between it and the next native call, numpy's, and raising the error. The
// deepest measured (the literal nms path, rebound into itself) needs 7.5 KiB
// on CPython 3.11 to 3.13 with numpy 2 and 9.5 KiB on 3.9 with numpy 1.x,
// x86-64; the drain and calc_iou cycles need under 3 KiB. The margin is
// several times that, for frames that were not measured (OpenCV, other numpy
// paths, a handler at the deepest level).
constexpr std::uintptr_t kMargin = 64 * 1024;
// A stack too small for that margin (threading.stack_size() accepts 32 KiB)
// keeps half of itself in reserve instead, so native calls still work there
// at shallow depths. (A quarter, 8 KiB of a 32 KiB stack, was less than one
// level of the literal multiclass_nms path on 3.9, 3.11 and 3.13.)
constexpr std::uintptr_t kMarginShare = 2;

struct StackLimit {
    std::uintptr_t base;    // the lowest address of the stack
    std::uintptr_t lowest;  // base plus the margin: the deepest a check may pass
    std::uintptr_t highest;
    bool read;
    bool known;
};

// Plain data, so that no destructor has to run at thread exit.
thread_local StackLimit limit{0, 0, 0, false, false};

// The stack grows down on every target (x86-64, ARM). For the main thread
// glibc reports the size the stack rlimit allows, bounded by the mapping
// below it.
void read_limit(StackLimit& out) {
    out.read = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    const bool got = pthread_attr_getstack(&attr, &base, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!got || size == 0) return;
    const auto low = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t margin = size / kMarginShare < kMargin ? size / kMarginShare : kMargin;
    out.base = low;
    out.lowest = low + margin;
    out.highest = low + size;
    out.known = true;
}

}  // namespace

bool stack_has_room() noexcept {
    StackLimit& here = limit;
    if (!here.read) read_limit(here);
    if (!here.known) return true;
    const auto position = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Outside the thread's own stack (a switched-in coroutine stack): not ours to measure.
    if (position < here.base || position >= here.highest) return true;
    if (position >= here.lowest) return true;
    unstable::raise_stack_exhausted();
    return false;
}

}  // namespace norla
