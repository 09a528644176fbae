// Room left on the calling thread's C stack. From CPython 3.12 the depth that
// Py_EnterRecursiveCall checks is a count of levels, not of bytes, and one
// native level here (numpy, rebound module names, the interpreter between
// them) can take more stack than the count allows for; a thread started with
// a small threading.stack_size() runs out long before any count does.
#pragma once

#include "core/ref.hpp"

#include <cstdint>
#include <pthread.h>

namespace norla {

// The part of one thread's stack that a check may not reach: `reserve` bytes
// from `base`, its lowest address, up (0 bytes: the stack is not measured).
struct StackReserve {
    std::uintptr_t base;
    std::uintptr_t reserve;
};

// Each thread's reserve is worked out on its first check and kept under this
// pthread key, so that every later check is one pthread_getspecific and a
// comparison, inline in the caller. A thread_local in this library would cost
// a call to __tls_get_addr per check: the library is loaded by dlopen (as a
// dependency of an extension module), so its thread-local storage is
// dynamic, and the initial-exec model that would avoid the call is not safe
// for a library loaded that way (it must fit in the little static TLS that
// glibc keeps for such libraries, or dlopen fails).
struct StackReserveKey {
    pthread_key_t key;
    bool created;  // false: no key could be made, no stack is measured
};
extern const StackReserveKey stack_reserve_key;

// The first check on a thread (or one whose reserve could not be kept):
// works the reserve out, then checks.
bool stack_has_room_first_check() noexcept;
// Raises RecursionError, worded as the interpreter's own; returns false.
bool stack_exhausted() noexcept;

// True when the thread's stack still has the room one more native level
// needs; else false with RecursionError set. A stack whose bounds cannot be
// read (or a position outside them, as on a stack switched in by a coroutine
// library) is not measured: the count alone guards it then.
inline bool stack_has_room() noexcept {
    if (!stack_reserve_key.created) return true;
    const auto* here = static_cast<const StackReserve*>(pthread_getspecific(stack_reserve_key.key));
    if (!here) return stack_has_room_first_check();
    const auto position = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Unsigned: a position below base wraps to a large offset, and one above
    // the stack is past the reserve; either way it passes.
    return position - here->base >= here->reserve || stack_exhausted();
}

}  // namespace norla
