// SpillQueue.drain_fast(self, max_items: int, *, dest_factory=list,
//                       adjust_unfinished=True)
#include "core/calls.hpp"
#include "core/unstable_interfaces.hpp"
#include "core/python_ops.hpp"
#include "core/unstable_interfaces.hpp"
#include "spillq/docstrings.hpp"
#include "spillq/drain_source.hpp"
#include "spillq/methods.hpp"
#include "spillq/mutex_block.hpp"
#include "spillq/names.hpp"
#include "spillq/store_access.hpp"

#include <climits>

namespace norla::spillq {
namespace {

// n = min(max_items, len(self.queue)): the length when it is smaller, else
// max_items. A negative max_items takes nothing and counts as 0, so the
// task counter is left as it is; subtracting a negative n would raise the
// counter and make join() wait for tasks that never existed.
bool count_to_take(PyObject* self, PyObject* max_items, Py_ssize_t& n) {
    StateReading reading(self);
    PyObject* plain_store = reading.attributes_plain() ? reading.get(Attribute::queue) : nullptr;
    Ref store = plain_store ? Ref::borrow(plain_store) : read_state(self, queue_name);
    const Py_ssize_t length = store ? PyObject_Size(store.get()) : -1;
    if (length < 0) return false;
    int overflow = 0;
    const long long wanted = PyLong_AsLongLongAndOverflow(max_items, &overflow);
    if (wanted == -1 && PyErr_Occurred()) return false;
    if (overflow > 0 || (overflow == 0 && static_cast<long long>(length) < wanted)) n = length;
    else if (overflow < 0 || wanted < 0) n = 0;
    else n = static_cast<Py_ssize_t>(wanted);
    return true;
}

// list(source) for the default factory when the generator's steps reduce to
// popping an exact deque read from the instance's __dict__: nothing can run
// between the steps, so popping n elements into a list of n slots gives the
// same list and leaves the same store. Empty Ref without an exception when
// the direct route does not apply.
Ref pop_into_list(PyObject* self, Py_ssize_t n) {
    Ref dest = Ref::steal(PyList_New(n));
    // Read after the allocation, which is the last point where a collection
    // could run a finaliser.
    StateReading reading(self);
    PyObject* store = dest && reading.attributes_plain() ? reading.get(Attribute::queue) : nullptr;
    if (!is_exact_deque(store)) return Ref();
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = store_popleft(store);
        if (!item) return Ref();
        PyList_SET_ITEM(dest.get(), i, item.release());
    }
    return dest;
}

Ref build_dest(PyObject* self, Py_ssize_t n, PyObject* dest_factory) {
    if (dest_factory == reinterpret_cast<PyObject*>(&PyList_Type)) {
        Ref dest = pop_into_list(self, n);
        if (dest || PyErr_Occurred()) return dest;
    }
    Ref source = make_drain_source(self, n);
    return source ? norla::call(dest_factory, {source.get()}) : Ref();
}

// self.unfinished_tasks - n when the counter is an exact int on a plain
// state and the difference fits a long long: the new int (0 counted in
// `count`), else an empty Ref without an exception.
Ref counter_less(StateReading& reading, Py_ssize_t n, long long& count) {
    PyObject* counter = reading.attributes_plain() ? reading.get(Attribute::unfinished_tasks) : nullptr;
    if (!counter || !PyLong_CheckExact(counter) || !unstable::int_value(counter, count) || count < LLONG_MIN + n)
        return Ref();
    return Ref::steal(PyLong_FromLongLong(count - n));
}

// if adjust_unfinished and self.unfinished_tasks:
//     self.unfinished_tasks -= n
//     if self.unfinished_tasks == 0:
//         self.all_tasks_done.notify_all()
bool settle_tasks(PyObject* self, PyObject* adjust_unfinished, Py_ssize_t n) {
    const int adjust = PyObject_IsTrue(adjust_unfinished);
    if (adjust <= 0) return adjust == 0;
    StateReading reading(self);
    long long count = 0;
    if (Ref updated = counter_less(reading, n, count)) {
        // An int's truth is whether it is 0, and dropping the old int runs
        // no code; the counter is then read back as the int just written.
        if (count == 0) return true;
        if (reading.set(Attribute::unfinished_tasks, updated.get()) < 0) return false;
        if (count != n) return true;
        PyObject* plain = reading.get(Attribute::all_tasks_done);
        Ref all_tasks_done = plain ? Ref::borrow(plain) : read_state(self, all_tasks_done_name);
        return all_tasks_done && norla::call_method(all_tasks_done.get(), notify_all_name, {});
    }
    if (PyErr_Occurred()) return false;
    Ref counter = read_state(self, unfinished_name);
    const int pending = counter ? PyObject_IsTrue(counter.get()) : -1;
    if (pending <= 0) return pending == 0;
    counter = read_state(self, unfinished_name);
    Ref taken = Ref::steal(counter ? PyLong_FromSsize_t(n) : nullptr);
    Ref updated = Ref::steal(taken ? PyNumber_InPlaceSubtract(counter.get(), taken.get()) : nullptr);
    if (!updated || write_state(self, unfinished_name, updated.get()) < 0) return false;
    counter = read_state(self, unfinished_name);
    Ref zero = Ref::steal(counter ? PyLong_FromLong(0) : nullptr);
    const int done = zero ? ops::compare(counter.get(), zero.get(), Py_EQ) : -1;
    if (done <= 0) return done == 0;
    Ref all_tasks_done = read_state(self, all_tasks_done_name);
    return all_tasks_done && norla::call_method(all_tasks_done.get(), notify_all_name, {});
}

PyObject* drain_fast(const norla::Call& call) {
    PyObject* self = call.arg(0);
    MutexBlock locked;
    if (!locked.enter(read_mutex(self))) return nullptr;
    Py_ssize_t n = 0;
    Ref dest;
    const bool ok = count_to_take(self, call.arg(1), n) && (dest = build_dest(self, n, call.arg(2))) &&
                    settle_tasks(self, call.arg(3), n);
    if (!locked.exit(ok)) return nullptr;
    // Only reachable without dest when __exit__ swallowed the exception that
    // interrupted the block before dest was bound.
    if (!dest) unstable::raise_unbound_local("dest");
    return dest.release();
}

const Param kParams[] = {
    {"self"},
    {"max_items", ParamKind::PositionalOrKeyword, "int", Conversion::Int},
    {"dest_factory", ParamKind::KeywordOnly},
    {"adjust_unfinished", ParamKind::KeywordOnly},
};

}  // namespace

const norla::FunctionSpec kDrainSpec{"drain_fast", "SpillQueue.drain_fast", kDrainFastDoc, kParams, drain_fast};

}  // namespace norla::spillq
