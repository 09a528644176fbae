// `with self.mutex:` around a method's locked steps, and the standard lock
// type (_thread.LockType) that the direct routes recognise.
#pragma once

#include "core/ref.hpp"
#include "core/with_statement.hpp"

#include <optional>

namespace norla::spillq {

// Looks up _thread.LockType and its methods; false with an exception set on
// failure.
bool capture_lock_type();

// An exact _thread.LockType. Its methods cannot be replaced (a built-in
// type's are fixed), so `with lock:` is exactly lock.__enter__() and, on
// the way out, lock.release(), which is all its __exit__ does.
bool is_standard_lock(PyObject* obj);

// lock.locked() for a standard lock: 1 or 0, -1 (no exception left set)
// when it cannot be told.
int standard_lock_is_held(PyObject* lock);

// The with-statement over a queue's mutex. The standard lock is entered and,
// after a block that succeeded, released through the type's own
// descriptors; any other manager, and the way out of a block that raised,
// go through the with-statement protocol in full.
class MutexBlock {
public:
    // Enters `mutex` (held for the block, as the with-statement holds it).
    // False with an exception set when the block must not run, or when
    // `mutex` is empty (its read failed).
    bool enter(norla::Ref mutex);
    // The standard lock this block entered directly, else nullptr: held by
    // this thread for as long as no Python code has run since enter().
    PyObject* lock_entered_directly() const noexcept { return direct_ ? mutex_.get() : nullptr; }
    // As WithStatement::exit: true when execution goes on after the block.
    bool exit(bool block_ok);

private:
    norla::WithStatement& with_statement() { return with_ ? *with_ : with_.emplace(); }

    std::optional<norla::WithStatement> with_;  // made only where the protocol runs
    norla::Ref mutex_;
    bool direct_ = false;
};

}  // namespace norla::spillq
