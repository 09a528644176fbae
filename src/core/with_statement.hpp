// The with-statement around a block of native code: __enter__ and __exit__
// looked up on the manager's type, __exit__ called on every path, with the
// exception's type, value and traceback when the block raised, and a truthy
// result of __exit__ suppressing that exception.
#pragma once

#include "core/ref.hpp"

namespace norla {

class WithStatement {
public:
    WithStatement() = default;
    WithStatement(const WithStatement&) = delete;
    WithStatement& operator=(const WithStatement&) = delete;
    // A block left without exit() (which the callers never do) still leaves
    // the context, keeping any pending exception.
    ~WithStatement() noexcept(false);

    // Looks up __enter__, then __exit__, then calls __enter__ (its result is
    // dropped: there is no `as` target). False with an exception set when
    // the block must not run.
    bool enter(PyObject* manager);

    // For a manager whose __enter__ the caller already ran by a route that
    // cannot be told apart from enter() (a type whose special methods cannot
    // change): looks up __exit__ so that exit() leaves the context. False
    // with an exception set when the manager has no __exit__.
    bool adopt(PyObject* manager);

    // Leaves the context after the block; `block_ok` false means the block
    // raised the current exception. True when execution goes on after the
    // with-statement (the block succeeded, or __exit__ suppressed its
    // exception); false with an exception set otherwise.
    bool exit(bool block_ok);

private:
    bool call_exit(PyObject* type, PyObject* value, PyObject* traceback, Ref& result);

    Ref manager_;
    Ref exit_;        // bound __exit__, or the plain function when exit_self_
    bool exit_self_ = false;  // pass the manager as the first argument
    bool entered_ = false;
};

}  // namespace norla
