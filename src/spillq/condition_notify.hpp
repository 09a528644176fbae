// The standard library's lock and condition as put uses them: the lock as a
// with-statement, condition.notify() once per stored item.
#pragma once

#include "core/ref.hpp"

namespace norla::spillq {

// Looks up threading.Condition, its notify and _is_owned, and the lock
// type; false with an exception set on failure.
bool capture_condition_type();

// An exact _thread.LockType. Its methods cannot be replaced (a built-in
// type's are fixed), so `with lock:` is exactly lock.__enter__() and, on
// the way out, lock.release(), which is all its __exit__ does.
bool is_standard_lock(PyObject* obj);
// lock.__enter__() and lock.release() through the type's own descriptors.
bool enter_standard_lock(PyObject* lock);
bool release_standard_lock(PyObject* lock);

// condition.notify(). A plain threading.Condition over a Lock that is held,
// with no thread waiting, does nothing when notified (its only work is the
// ownership test and an empty wake-up loop), so then the call is skipped:
// that is the common case of a producer outrunning its consumers.
// `woke_waiter` tells whether the call released a thread waiting on a plain
// Condition (false when that cannot be told).
norla::Ref notify_one(PyObject* condition, bool& woke_waiter);

}  // namespace norla::spillq
