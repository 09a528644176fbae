// Room left on the calling thread's C stack. From CPython 3.12 the depth that
// Py_EnterRecursiveCall checks is a count of levels, not of bytes, and one
// native level here (numpy, rebound module names, the interpreter between
// them) can take more stack than the count allows for; a thread started with
// a small threading.stack_size() runs out long before any count does.
#pragma once

#include "core/ref.hpp"

namespace norla {

// True when the thread's stack still has the room one more native level
// needs; else false with RecursionError set, worded as the interpreter's own.
// A stack whose bounds cannot be read (or a position outside them, as on a
// stack switched in by a coroutine library) is not measured: the count alone
// guards it then.
bool stack_has_room() noexcept;

}  // namespace norla
