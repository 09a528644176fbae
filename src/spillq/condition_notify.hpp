// The standard library's condition as put uses it: condition.notify() once
// per stored item.
#pragma once

#include "core/ref.hpp"

namespace norla::spillq {

// Looks up threading.Condition, its notify and _is_owned; false with an
// exception set on failure.
bool capture_condition_type();

// condition.notify(). A plain threading.Condition over a Lock that is held,
// with no thread waiting, does nothing when notified (its only work is the
// ownership test and an empty wake-up loop), so then the call is skipped:
// that is the common case of a producer outrunning its consumers.
// `held` is a standard lock this thread is known to hold (or nullptr), which
// spares asking the condition's lock whether it is held when it is that one.
// `woke_waiter` tells whether the call released a thread waiting on a plain
// Condition (false when that cannot be told).
norla::Ref notify_one(PyObject* condition, PyObject* held, bool& woke_waiter);

}  // namespace norla::spillq
