// SpillQueue.put(self, item: Any, block: bool = True,
//                timeout: float | None = None) -> None
#include "core/calls.hpp"
#include "core/python_ops.hpp"
#include "spillq/condition_notify.hpp"
#include "spillq/methods.hpp"
#include "spillq/store_access.hpp"
#include "core/with_statement.hpp"
#include "spillq/names.hpp"

#include <thread>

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

bool put_locked(PyObject* self, PyObject* item, bool& woke_consumer) {
    const int full = is_full(self);
    if (full < 0 || (full && !throw_oldest_away(self))) return false;
    if (!call_put(self, item) || !count_one_more(self)) return false;
    Ref not_empty = read_state(self, not_empty_name);
    return not_empty && notify_one(not_empty.get(), woke_consumer);
}

// A consumer just released from not_empty.wait() needs the GIL before it
// can take the item. This put runs no bytecode, so a producer calling it in
// a loop keeps the GIL until the consumer has waited out the switch
// interval, and then the other producers, also asking for the GIL, win the
// hand-off as often as the consumer: consumers of a flooded queue starved.
// Releasing the GIL and yielding the processor here lets the woken thread
// take it at once. No Python object is touched meanwhile.
void let_woken_consumer_run() {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::yield();
    Py_END_ALLOW_THREADS
}

// `block` and `timeout` were converted when the call was bound (before the
// lock, as required); they change nothing else: put never waits for room.
PyObject* put(const norla::Call& call) {
    PyObject* self = call.arg(0);
    Ref mutex = read_state(self, mutex_name);
    WithStatement locked;
    if (!mutex || !locked.enter(mutex.get())) return nullptr;
    bool woke_consumer = false;
    const bool ok = put_locked(self, call.arg(1), woke_consumer);
    if (!locked.exit(ok)) return nullptr;
    // After the lock is released, so that the consumer does not wait for it.
    if (woke_consumer) let_woken_consumer_run();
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
