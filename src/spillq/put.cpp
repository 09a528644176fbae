// SpillQueue.put(self, item: Any, block: bool = True,
//                timeout: float | None = None) -> None
#include "core/calls.hpp"
#include "core/instance_attributes.hpp"
#include "core/python_ops.hpp"
#include "core/raised_error.hpp"
#include "spillq/condition_notify.hpp"
#include "spillq/gil_turns.hpp"
#include "spillq/methods.hpp"
#include "spillq/store_access.hpp"
#include "core/with_statement.hpp"
#include "spillq/names.hpp"

namespace norla::spillq {
namespace {

// self._qsize() == self.maxsize, as a truth value (1, 0, or -1 on error).
int is_full(PyObject* self) {
    Ref size = call_qsize(self);
    Ref maxsize = size ? read_state(self, maxsize_name) : Ref();
    if (!maxsize) return -1;
    return ops::compare(size.get(), maxsize.get(), Py_EQ);
}

// Warns (when self.debug, read now, is truthy) and then throws the oldest
// element away. A failing logger leaves the store untouched.
bool throw_oldest_away(PyObject* self) {
    Ref debug = read_state(self, debug_name);
    const int warn = debug ? PyObject_IsTrue(debug.get()) : -1;
    if (warn < 0) return false;
    if (warn) {
        Ref logger = read_state(self, logger_name);
        PyObject* message = discard_message.get();
        if (!logger || !message || !norla::call_method(logger.get(), warning_name, {message})) return false;
    }
    return bool(call_get(self));
}

// self.unfinished_tasks += 1
bool count_one_more(PyObject* self) {
    Ref counter = read_state(self, unfinished_name);
    Ref one = Ref::steal(counter ? PyLong_FromLong(1) : nullptr);
    Ref updated = Ref::steal(one ? PyNumber_InPlaceAdd(counter.get(), one.get()) : nullptr);
    return updated && write_state(self, unfinished_name, updated.get()) == 0;
}

// What follows the full test and the discard: self._put(item);
// self.unfinished_tasks += 1; self.not_empty.notify()
bool store_count_notify(PyObject* self, PyObject* item, PutOutcome& outcome) {
    if (!call_put(self, item) || !count_one_more(self)) return false;
    Ref not_empty = read_state(self, not_empty_name);
    return not_empty && notify_one(not_empty.get(), outcome.woke_consumer);
}

// The written steps, each through the route its own checks allow.
bool put_locked_general(PyObject* self, PyObject* item, PutOutcome& outcome) {
    const int full = is_full(self);
    if (full < 0 || (full && !throw_oldest_away(self))) return false;
    outcome.threw_away = full;
    return store_count_notify(self, item, outcome);
}

// Borrowed from the instance's __dict__ while no Python code runs.
struct PlainState {
    Ref dict;
    Ref store;                    // exact deque (held: a finaliser may drop it from the dict)
    PyObject* maxsize = nullptr;  // exact int
    PyObject* counter = nullptr;  // exact int
};

// True when every attribute put reads is a plain entry of the instance's
// __dict__ and the hooks are queue.Queue's, over an exact deque and exact
// ints: then the steps up to the notification are dict and deque
// operations that run no Python code. False (no exception) otherwise.
bool read_plain_state(PyObject* self, PlainState& state) {
    state.dict = standard_instance_dict(self);
    if (!state.dict) return false;
    PyObject* dict = state.dict.get();
    state.store = Ref::borrow(dict_entry(dict, queue_name));
    state.maxsize = dict_entry(dict, maxsize_name);
    state.counter = dict_entry(dict, unfinished_name);
    return state.store && is_exact_deque(state.store.get()) && state.maxsize && PyLong_CheckExact(state.maxsize) &&
           state.counter && PyLong_CheckExact(state.counter);
}

// len == maxsize for an exact int maxsize.
bool length_equals(Py_ssize_t length, PyObject* maxsize) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(maxsize, &overflow);
    return overflow == 0 && value == static_cast<long long>(length);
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

// put's steps for the standard queue: self._qsize() is len(self.queue),
// self._get() is self.queue.popleft() and so on, read straight from the
// instance's __dict__. Wherever code could run (a truthy debug that logs,
// the finaliser of the element thrown away), the rest goes the general way.
bool put_locked(PyObject* self, PyObject* item, PutOutcome& outcome) {
    PlainState state;
    if (!read_plain_state(self, state)) return put_locked_general(self, item, outcome);
    const Py_ssize_t length = PyObject_Size(state.store.get());
    if (length < 0) return false;
    if (length_equals(length, state.maxsize)) {
        PyObject* debug = dict_entry(state.dict.get(), debug_name);
        if (!debug || known_truth(debug) != 0) {
            if (!throw_oldest_away(self)) return false;
            outcome.threw_away = true;
            return store_count_notify(self, item, outcome);
        }
        Ref oldest = store_popleft(state.store.get());
        if (!oldest) return false;
        outcome.threw_away = true;
        const bool quiet = drop_runs_no_code(oldest.get());
        // Dropped here, where the written step drops self._get()'s result.
        oldest = Ref();
        if (!quiet && !read_plain_state(self, state)) return store_count_notify(self, item, outcome);
    }
    const Py_ssize_t before = PyObject_Size(state.store.get());
    if (before < 0 || !deque_append(state.store.get(), item)) return false;
    // A deque with a maxlen drops its oldest element to make room, which
    // may have run a finaliser.
    if (PyObject_Size(state.store.get()) != before + 1 && !read_plain_state(self, state)) {
        if (!count_one_more(self)) return false;
        Ref not_empty = read_state(self, not_empty_name);
        return not_empty && notify_one(not_empty.get(), outcome.woke_consumer);
    }
    Ref updated = Ref::steal(PyLong_FromLong(1));
    updated = Ref::steal(updated ? PyNumber_Add(state.counter, updated.get()) : nullptr);
    PyObject* key = unfinished_name.get();
    if (!updated || !key || PyDict_SetItem(state.dict.get(), key, updated.get()) < 0) return false;
    PyObject* not_empty = dict_entry(state.dict.get(), not_empty_name);
    if (!not_empty) {
        // Missing: the general read raises generic access's AttributeError.
        Ref found = read_state(self, not_empty_name);
        return found && notify_one(found.get(), outcome.woke_consumer);
    }
    return bool(notify_one(Ref::borrow(not_empty).get(), outcome.woke_consumer));
}

// Leaves `with mutex:` for a lock entered directly, after the block
// raised: through __exit__, as the with-statement does, so that an error
// from it chains to the block's.
bool leave_after_failure(WithStatement& locked, PyObject* mutex) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "with-block failed without an exception");
    RaisedError error = RaisedError::take();
    if (!locked.adopt(mutex)) {
        // Not reachable for the lock type, which has __exit__; the lock is
        // released all the same.
        PyErr_Clear();
        release_standard_lock(mutex);
        PyErr_Clear();
        error.restore();
        return false;
    }
    error.restore();
    return locked.exit(false);
}

// `block` and `timeout` were converted when the call was bound (before the
// lock, as required); they change nothing else: put never waits for room.
PyObject* put(const norla::Call& call) {
    PyObject* self = call.arg(0);
    Ref mutex = read_state(self, mutex_name);
    if (!mutex) return nullptr;
    WithStatement locked;
    const bool direct = is_standard_lock(mutex.get());
    if (!(direct ? enter_standard_lock(mutex.get()) : locked.enter(mutex.get()))) return nullptr;
    PutOutcome outcome;
    const bool ok = put_locked(self, call.arg(1), outcome);
    if (direct && ok) {
        if (!release_standard_lock(mutex.get())) return nullptr;
    } else if (!(direct ? leave_after_failure(locked, mutex.get()) : locked.exit(ok))) {
        return nullptr;
    }
    // After the lock is released, so that the threads let in do not wait for it.
    if (owes_other_threads_a_turn(outcome)) let_other_threads_run();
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
