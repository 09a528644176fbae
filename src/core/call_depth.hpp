// One level of native call depth, held for a scope. Bodies call back into
// Python (rebound module names, numpy, loggers), so a cycle through native
// callables must end in RecursionError, not in a C stack overflow: the level
// is both counted by the interpreter and measured against the thread's stack.
#pragma once

#include "core/ref.hpp"
#include "core/stack_room.hpp"

namespace norla {

class CallDepth {
public:
    // On failure `entered()` is false and RecursionError is set.
    CallDepth() : entered_(stack_has_room() && Py_EnterRecursiveCall(" while calling a Python object") == 0) {}
    ~CallDepth() noexcept(false) {
        if (entered_ && thread_owns_interpreter()) Py_LeaveRecursiveCall();
    }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

}  // namespace norla
