#include "spillq/condition_notify.hpp"

#include "core/calls.hpp"
#include "core/dict_entries.hpp"
#include "core/instance_attributes.hpp"
#include "core/unstable_interfaces.hpp"
#include "core/module.hpp"
#include "spillq/mutex_block.hpp"
#include "spillq/standard_library.hpp"
#include "spillq/store_access.hpp"
#include "spillq/names.hpp"

namespace norla::spillq {
namespace {

// Kept for the life of the process.
PyObject* condition_type = nullptr;
PyObject* standard_notify = nullptr;
PyObject* standard_is_owned = nullptr;

PyTypeObject* as_type(PyObject* type) { return reinterpret_cast<PyTypeObject*>(type); }

// threading.Condition still resolves notify and _is_owned to its own
// functions and has no class attribute _lock or _waiters.
bool condition_is_standard(PyTypeObject* type) {
    return type->tp_getattro == PyObject_GenericGetAttr && standard_notify && standard_is_owned &&
           type_attribute(type, notify_name) == standard_notify &&
           type_attribute(type, is_owned_name) == standard_is_owned && !type_attribute(type, lock_name) &&
           !type_attribute(type, waiters_name);
}

TypeFacts standard_condition(condition_is_standard);

// What notify reads of a Condition's own attributes (notify and _is_owned
// only to see that the instance does not replace the class's).
Name* const kRecordedNames[] = {&lock_name, &waiters_name, &notify_name, &is_owned_name};
enum RecordedName { kLock, kWaiters, kNotify, kIsOwned };
DictEntries recorded_condition(kRecordedNames);

// What notify() will do, as far as can be told without running it.
enum class NotifyEffect { Unknown, Nothing, WakesWaiter };

// For a plain threading.Condition over a Lock that is held: Nothing when no
// thread waits, WakesWaiter when one does. Unknown for anything else.
NotifyEffect expected_effect(PyObject* condition, PyObject* held) {
    if (!condition_type || reinterpret_cast<PyObject*>(Py_TYPE(condition)) != condition_type ||
        !standard_condition.hold_for(Py_TYPE(condition)))
        return NotifyEffect::Unknown;
    PyObject* dict = borrowed_instance_dict(condition);
    if (!dict || !recorded_condition.begin(condition, dict)) return NotifyEffect::Unknown;
    // An instance attribute notify or _is_owned (a Condition over an RLock
    // has the latter) replaces the class's: take the general route.
    if (recorded_condition.get(kNotify) || recorded_condition.get(kIsOwned)) return NotifyEffect::Unknown;
    PyObject* lock = recorded_condition.get(kLock);
    PyObject* waiters = recorded_condition.get(kWaiters);
    if (!lock || !waiters || !is_standard_lock(lock) || !is_exact_deque(waiters)) return NotifyEffect::Unknown;
    // No code runs while the lock is asked, so the waiters stay as read.
    if (lock != held && standard_lock_is_held(lock) != 1) return NotifyEffect::Unknown;
    return unstable::deque_length(waiters) == 0 ? NotifyEffect::Nothing : NotifyEffect::WakesWaiter;
}

// The function `type` resolves for `name` when the standard library's
// threading module defines it under `qualname`; else nullptr.
PyObject* standard_function(PyObject* type, Name& name, const char* qualname) {
    PyObject* found = type_attribute(as_type(type), name);
    return found && defined_by(found, "threading", qualname) ? found : nullptr;
}

}  // namespace

bool capture_condition_type() {
    Ref condition = norla::import_from("threading", "Condition");
    if (!condition) return false;
    if (PyType_Check(condition.get())) {
        hold_for_process(condition_type, condition.get());
        hold_for_process(standard_notify, standard_function(condition.get(), notify_name, "Condition.notify"));
        hold_for_process(standard_is_owned, standard_function(condition.get(), is_owned_name, "Condition._is_owned"));
    }
    return true;
}

Ref notify_one(PyObject* condition, PyObject* held, bool& woke_waiter) {
    const NotifyEffect effect = expected_effect(condition, held);
    woke_waiter = false;
    if (effect == NotifyEffect::Nothing) return Ref::borrow(Py_None);
    Ref result = norla::call_method(condition, notify_name, {});
    woke_waiter = result && effect == NotifyEffect::WakesWaiter;
    return result;
}

}  // namespace norla::spillq
