#include "spillq/condition_notify.hpp"

#include "core/module.hpp"
#include "core/calls.hpp"
#include "core/instance_attributes.hpp"
#include "spillq/standard_library.hpp"
#include "spillq/store_access.hpp"
#include "spillq/names.hpp"

namespace norla::spillq {
namespace {

// Kept for the life of the process.
PyObject* condition_type = nullptr;
PyObject* standard_notify = nullptr;
PyObject* standard_is_owned = nullptr;
PyObject* lock_type = nullptr;
PyObject* lock_locked = nullptr;
PyObject* lock_enter = nullptr;
PyObject* lock_release = nullptr;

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

// What notify() will do, as far as can be told without running it.
enum class NotifyEffect { Unknown, Nothing, WakesWaiter };

// For a plain threading.Condition over a Lock that is held: Nothing when no
// thread waits, WakesWaiter when one does. Unknown for anything else.
NotifyEffect expected_effect(PyObject* condition) {
    if (!condition_type || reinterpret_cast<PyObject*>(Py_TYPE(condition)) != condition_type ||
        !standard_condition.hold_for(Py_TYPE(condition)))
        return NotifyEffect::Unknown;
    Ref dict = exact_instance_dict(condition);
    if (!dict) return NotifyEffect::Unknown;
    // An instance attribute notify or _is_owned (a Condition over an RLock
    // has the latter) replaces the class's: take the general route.
    if (dict_entry(dict.get(), notify_name) || dict_entry(dict.get(), is_owned_name)) return NotifyEffect::Unknown;
    PyObject* lock = dict_entry(dict.get(), lock_name);
    PyObject* waiters = dict_entry(dict.get(), waiters_name);
    if (!lock || !waiters || reinterpret_cast<PyObject*>(Py_TYPE(lock)) != lock_type || !is_exact_deque(waiters))
        return NotifyEffect::Unknown;
    PyObject* args[] = {lock};
    Ref locked = Ref::steal(PyObject_Vectorcall(lock_locked, args, 1, nullptr));
    if (!locked) {
        PyErr_Clear();
        return NotifyEffect::Unknown;
    }
    if (locked.get() != Py_True) return NotifyEffect::Unknown;
    return PyObject_Size(waiters) == 0 ? NotifyEffect::Nothing : NotifyEffect::WakesWaiter;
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
    Ref lock = condition ? norla::import_from("_thread", "LockType") : Ref();
    if (!lock) return false;
    Ref locked = norla::get_attr(lock.get(), locked_name);
    Ref enter = locked ? norla::get_attr(lock.get(), enter_name) : Ref();
    Ref release = enter ? norla::get_attr(lock.get(), release_name) : Ref();
    if (!release) return false;
    if (PyType_Check(condition.get()) && PyType_Check(lock.get())) {
        keep(condition_type, condition.get());
        keep(standard_notify, standard_function(condition.get(), notify_name, "Condition.notify"));
        keep(standard_is_owned, standard_function(condition.get(), is_owned_name, "Condition._is_owned"));
        keep(lock_type, lock.get());
        keep(lock_locked, locked.get());
        keep(lock_enter, enter.get());
        keep(lock_release, release.get());
    }
    return true;
}

bool is_standard_lock(PyObject* obj) {
    return lock_type && lock_enter && lock_release && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == lock_type;
}

bool enter_standard_lock(PyObject* lock) {
    PyObject* args[] = {lock};
    return bool(Ref::steal(PyObject_Vectorcall(lock_enter, args, 1, nullptr)));
}

bool release_standard_lock(PyObject* lock) {
    PyObject* args[] = {lock};
    return bool(Ref::steal(PyObject_Vectorcall(lock_release, args, 1, nullptr)));
}

Ref notify_one(PyObject* condition, bool& woke_waiter) {
    const NotifyEffect effect = expected_effect(condition);
    woke_waiter = false;
    if (effect == NotifyEffect::Nothing) return Ref::borrow(Py_None);
    Ref result = norla::call_method(condition, notify_name, {});
    woke_waiter = result && effect == NotifyEffect::WakesWaiter;
    return result;
}

}  // namespace norla::spillq
