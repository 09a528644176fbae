#include "spillq/store_access.hpp"

#include "core/calls.hpp"
#include "core/dict_entries.hpp"
#include "core/instance_attributes.hpp"
#include "core/module.hpp"
#include "spillq/standard_library.hpp"
#include "spillq/names.hpp"

namespace norla::spillq {
namespace {

ImportedObjects objects;

// The instance attributes queue.Queue's methods keep the queue's state in.
Name* const kStateNames[] = {&queue_name,  &mutex_name,      &maxsize_name,   &debug_name,
                             &logger_name, &unfinished_name, &not_empty_name, &all_tasks_done_name};

bool state_names_are_plain(PyTypeObject* type) {
    return type_leaves_to_instance(type, kStateNames, sizeof kStateNames / sizeof kStateNames[0]);
}

TypeFacts plain_names(state_names_are_plain);

// The type resolves _qsize, _put and _get to queue.Queue's own functions.
bool hooks_are_standard(PyTypeObject* type) {
    return type->tp_getattro == PyObject_GenericGetAttr && objects.qsize_hook && objects.put_hook &&
           objects.get_hook && type_attribute(type, qsize_hook_name) == objects.qsize_hook &&
           type_attribute(type, put_hook_name) == objects.put_hook &&
           type_attribute(type, get_hook_name) == objects.get_hook;
}

TypeFacts standard_hooks(hooks_are_standard);

// What a StateReading reads: the Attribute values in their order, then the
// hooks, which must not be instance attributes.
Name* const kRecordedNames[] = {&queue_name,     &mutex_name,      &maxsize_name,        &debug_name,
                                &logger_name,    &not_empty_name,  &unfinished_name,     &all_tasks_done_name,
                                &qsize_hook_name, &get_hook_name,  &put_hook_name};
constexpr std::size_t kFirstHook = 8;

// The hook `base` resolves, when it is the function the standard library's
// queue.Queue defines (whose body the direct routes repeat); else nullptr.
PyObject* standard_hook(PyObject* base, Name& name, const char* qualname) {
    if (!PyType_Check(base)) return nullptr;
    PyObject* found = type_attribute(reinterpret_cast<PyTypeObject*>(base), name);
    return found && defined_by(found, "queue", qualname) ? found : nullptr;
}

// Whether reading self.<name> gives `original` bound to self: generic
// attribute access, the type resolving the hooks to the standard library's
// functions, and no instance attribute shadowing it. Checked at the moment
// of each read, as code that ran before (a logger, say) may have changed any
// of these.
bool is_inherited(PyObject* self, Name& name, PyObject* original) {
    if (!original || !standard_hooks.hold_for(Py_TYPE(self))) return false;
    Ref dict = exact_instance_dict(self);
    PyObject* key = name.get();
    if (!dict || !key) {
        PyErr_Clear();
        return false;
    }
    const int shadowed = PyDict_Contains(dict.get(), key);
    if (shadowed < 0) PyErr_Clear();
    return shadowed == 0;
}

}  // namespace

const ImportedObjects& imported() { return objects; }

DictEntries queue_state_entries(kRecordedNames);
PyObject* exact_deque_type = nullptr;

Ref read_state(PyObject* self, Name& name) { return read_instance_attribute(self, name, plain_names); }

int write_state(PyObject* self, Name& name, PyObject* value) {
    return write_instance_attribute(self, name, value, plain_names);
}

bool capture_imported(PyObject* base) {
    Ref deque = norla::import_from("collections", "deque");
    if (!deque) return false;
    if (!PyType_Check(deque.get())) {
        PyErr_SetString(PyExc_ImportError, "collections.deque is not a type");
        return false;
    }
    if (!objects.deque_popleft.capture(deque.get(), popleft_name) ||
        !objects.deque_append.capture(deque.get(), append_name))
        return false;
    hold_for_process(exact_deque_type, deque.get());
    hold_for_process(objects.qsize_hook, standard_hook(base, qsize_hook_name, "Queue._qsize"));
    hold_for_process(objects.put_hook, standard_hook(base, put_hook_name, "Queue._put"));
    hold_for_process(objects.get_hook, standard_hook(base, get_hook_name, "Queue._get"));
    return true;
}

void remember_class(PyObject* spill_queue) { hold_for_process(objects.spill_queue, spill_queue); }


Ref store_popleft(PyObject* store) {
    if (is_exact_deque(store)) return objects.deque_popleft.call(store);
    return norla::call_method(store, popleft_name, {});
}

Ref deque_append(PyObject* store, PyObject* item) {
    return objects.deque_append.call(store, item);
}

bool StateReading::read_anew() {
    read_ = true;
    hooks_known_ = false;
    PyObject* dict = plain_names.hold_for(Py_TYPE(self_)) ? borrowed_instance_dict(self_) : nullptr;
    attributes_plain_ = dict && queue_state_entries.begin(self_, dict);
    return attributes_plain_;
}

bool StateReading::check_hooks() {
    hooks_known_ = true;
    hooks_standard_ = standard_hooks.hold_for(Py_TYPE(self_)) && !queue_state_entries.get(kFirstHook) &&
                      !queue_state_entries.get(kFirstHook + 1) && !queue_state_entries.get(kFirstHook + 2);
    return hooks_standard_;
}

Ref read_mutex(PyObject* self) {
    StateReading reading(self);
    PyObject* mutex = reading.attributes_plain() ? reading.get(Attribute::mutex) : nullptr;
    return mutex ? Ref::borrow(mutex) : read_state(self, mutex_name);
}

Ref call_qsize(PyObject* self) {
    if (!is_inherited(self, qsize_hook_name, objects.qsize_hook)) return norla::call_method(self, qsize_hook_name, {});
    // len(self.queue)
    Ref store = read_state(self, queue_name);
    if (!store) return Ref();
    const Py_ssize_t size = PyObject_Size(store.get());
    return Ref::steal(size < 0 ? nullptr : PyLong_FromSsize_t(size));
}

Ref call_get(PyObject* self) {
    if (!is_inherited(self, get_hook_name, objects.get_hook)) return norla::call_method(self, get_hook_name, {});
    // self.queue.popleft()
    Ref store = read_state(self, queue_name);
    return store ? store_popleft(store.get()) : Ref();
}

Ref call_put(PyObject* self, PyObject* item) {
    if (!is_inherited(self, put_hook_name, objects.put_hook)) return norla::call_method(self, put_hook_name, {item});
    // self.queue.append(item)
    Ref store = read_state(self, queue_name);
    if (!store) return Ref();
    if (is_exact_deque(store.get())) return deque_append(store.get(), item);
    return norla::call_method(store.get(), append_name, {item});
}

}  // namespace norla::spillq
