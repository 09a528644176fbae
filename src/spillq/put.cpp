// SpillQueue.put(self, item: Any, block: bool = True,
//                timeout: float | None = None) -> None
#include "core/calls.hpp"
#include "core/instance_attributes.hpp"
#include "core/unstable_interfaces.hpp"
#include "core/python_ops.hpp"
#include "spillq/condition_notify.hpp"
#include "spillq/gil_turns.hpp"
#include "spillq/methods.hpp"
#include "spillq/mutex_block.hpp"
#include "spillq/names.hpp"
#include "spillq/store_access.hpp"

#include <climits>

namespace norla::spillq {
namespace {

// What a put did that matters to the threads waiting for the GIL (see
// owes_other_threads_a_turn).
struct PutOutcome {
    bool woke_consumer = false;
    bool threw_away = false;
};

// The written steps, which each step below follows through the direct route
// when the state it reads is plain (see StateReading) and else through
// attribute access and method calls:
//     with self.mutex:
//         if self._qsize() == self.maxsize:
//             if self.debug:
//                 self.logger.warning("Throwing away element")
//             self._get()
//         self._put(item)
//         self.unfinished_tasks += 1
//         self.not_empty.notify()

// len == maxsize for an exact int maxsize.
bool length_equals(Py_ssize_t length, PyObject* maxsize) {
    long long value = 0;
    return unstable::int_value(maxsize, value) && value == static_cast<long long>(length);
}

// The truth value of `obj` when telling it runs no Python code (None, bool,
// int, float, str); -1 for any other type.
int known_truth(PyObject* obj) {
    if (obj == Py_None || PyBool_Check(obj) || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) ||
        PyUnicode_CheckExact(obj))
        return PyObject_IsTrue(obj);
    return -1;
}

// Dropping the last reference to `obj` runs no Python code: it is not the
// last, or the type frees its objects without finalisers or weak references.
bool drop_runs_no_code(PyObject* obj) {
    return Py_REFCNT(obj) > 1 || PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj) ||
           PyBytes_CheckExact(obj);
}

// self._qsize() == self.maxsize, as a truth value (1, 0, or -1 on error).
int is_full(PyObject* self, StateReading& reading) {
    PyObject* store = reading.plain() ? reading.get(Attribute::queue) : nullptr;
    PyObject* maxsize = store ? reading.get(Attribute::maxsize) : nullptr;
    if (is_exact_deque(store) && maxsize && PyLong_CheckExact(maxsize))
        return length_equals(unstable::deque_length(store), maxsize);
    reading.code_may_run();
    Ref size = call_qsize(self);
    Ref capacity = size ? read_state(self, maxsize_name) : Ref();
    if (!capacity) return -1;
    return ops::compare(size.get(), capacity.get(), Py_EQ);
}

// Warns (when self.debug, read now, is truthy) and then throws the oldest
// element away, dropping it at once. A failing logger leaves the store
// untouched.
bool throw_oldest_away(PyObject* self, StateReading& reading) {
    PyObject* debug = reading.plain() ? reading.get(Attribute::debug) : nullptr;
    PyObject* store = debug && known_truth(debug) == 0 ? reading.get(Attribute::queue) : nullptr;
    if (is_exact_deque(store)) {
        Ref oldest = store_popleft(store);
        if (!oldest) return false;
        // Its finaliser, if it has one, runs where the written step drops
        // self._get()'s result: here, when the function returns.
        if (!drop_runs_no_code(oldest.get())) reading.code_may_run();
        return true;
    }
    reading.code_may_run();
    Ref read_debug = read_state(self, debug_name);
    const int warn = read_debug ? PyObject_IsTrue(read_debug.get()) : -1;
    if (warn < 0) return false;
    if (warn) {
        Ref logger = read_state(self, logger_name);
        PyObject* message = discard_message.get();
        if (!logger || !message || !norla::call_method(logger.get(), warning_name, {message})) return false;
    }
    return bool(call_get(self));
}

// self._put(item)
bool store_item(PyObject* self, PyObject* item, StateReading& reading) {
    PyObject* plain_store = reading.plain() ? reading.get(Attribute::queue) : nullptr;
    if (is_exact_deque(plain_store)) {
        // Held through the append as _put's own reference to self.queue
        // would be: a deque with a maxlen makes room by dropping its oldest
        // element, whose finaliser may rebind self.queue.
        Ref store = Ref::borrow(plain_store);
        const Py_ssize_t before = unstable::deque_length(store.get());
        if (!deque_append(store.get(), item)) return false;
        if (unstable::deque_length(store.get()) != before + 1) reading.code_may_run();
        return true;
    }
    reading.code_may_run();
    return bool(call_put(self, item));
}

// self.unfinished_tasks += 1
bool count_one_more(PyObject* self, StateReading& reading) {
    PyObject* counter = reading.attributes_plain() ? reading.get(Attribute::unfinished_tasks) : nullptr;
    long long count = 0;
    if (counter && PyLong_CheckExact(counter) && unstable::int_value(counter, count) && count < LLONG_MAX) {
        // The int that counter + 1 gives (the same small int where there is
        // one); dropping the old int runs no code.
        Ref updated = Ref::steal(PyLong_FromLongLong(count + 1));
        return updated && reading.set(Attribute::unfinished_tasks, updated.get()) == 0;
    }
    reading.code_may_run();
    Ref read = read_state(self, unfinished_name);
    Ref one = Ref::steal(read ? PyLong_FromLong(1) : nullptr);
    Ref updated = Ref::steal(one ? PyNumber_InPlaceAdd(read.get(), one.get()) : nullptr);
    return updated && write_state(self, unfinished_name, updated.get()) == 0;
}

// self.not_empty.notify()
bool notify_consumer(PyObject* self, PutOutcome& outcome, StateReading& reading, PyObject* entered) {
    // Still held by this thread if no code ran since the lock was entered.
    PyObject* held = reading.unbroken() ? entered : nullptr;
    PyObject* plain = reading.attributes_plain() ? reading.get(Attribute::not_empty) : nullptr;
    Ref not_empty = plain ? Ref::borrow(plain) : read_state(self, not_empty_name);
    reading.code_may_run();
    return not_empty && notify_one(not_empty.get(), held, outcome.woke_consumer);
}

// `entered` is the mutex when it was entered directly, just before.
bool put_locked(PyObject* self, PyObject* item, PyObject* entered, PutOutcome& outcome) {
    StateReading reading(self);
    const int full = is_full(self, reading);
    if (full < 0 || (full && !throw_oldest_away(self, reading))) return false;
    outcome.threw_away = full;
    return store_item(self, item, reading) && count_one_more(self, reading) &&
           notify_consumer(self, outcome, reading, entered);
}

// `block` and `timeout` were converted when the call was bound (before the
// lock, as required); they change nothing else: put never waits for room.
PyObject* put(const norla::Call& call) {
    PyObject* self = call.arg(0);
    MutexBlock locked;
    if (!locked.enter(read_mutex(self))) return nullptr;
    PutOutcome outcome;
    if (!locked.exit(put_locked(self, call.arg(1), locked.lock_entered_directly(), outcome))) return nullptr;
    // After the lock is released, so that the threads let in do not wait for it.
    if (owes_other_threads_a_turn(outcome.woke_consumer, outcome.threw_away)) let_other_threads_run();
    Py_RETURN_NONE;
}

const Param kParams[] = {
    {"self"},
    {"item", ParamKind::PositionalOrKeyword, "Any"},
    {"block", ParamKind::PositionalOrKeyword, "bool", Conversion::Bool},
    {"timeout", ParamKind::PositionalOrKeyword, "float | None", Conversion::OptionalFloat},
};

}  // namespace

const norla::FunctionSpec kPutSpec{"put", "SpillQueue.put", nullptr, kParams, put, "None"};

}  // namespace norla::spillq
