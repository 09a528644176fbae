// The queue state that queue.Queue keeps on each instance, reached the way
// the methods' bodies are written (attribute reads, hook calls), with direct
// routes where they cannot be told apart from the written steps.
#pragma once

#include "core/ref.hpp"

namespace norla::spillq {

// Objects fixed at import and kept for the life of the process.
struct ImportedObjects {
    PyObject* spill_queue = nullptr;    // the class itself, as super() in its methods sees it
    PyObject* deque_type = nullptr;      // collections.deque
    PyObject* deque_popleft = nullptr;   // its method descriptors
    PyObject* deque_append = nullptr;
    // queue.Queue's own _qsize, _put and _get (nullptr when the base does
    // not resolve them to the standard library's functions).
    PyObject* qsize_hook = nullptr;
    PyObject* put_hook = nullptr;
    PyObject* get_hook = nullptr;
};

const ImportedObjects& imported();

// self.<name> and self.<name> = value for the attributes queue.Queue keeps
// its state in (queue, mutex, maxsize, unfinished_tasks, the conditions,
// and SpillQueue's debug and logger): through the instance's __dict__ when
// the type leaves them to it, else by generic attribute access.
norla::Ref read_state(PyObject* self, norla::Name& name);
int write_state(PyObject* self, norla::Name& name, PyObject* value);

// Looks up the deque type and the hooks that `base` resolves. False with an
// exception set on failure.
bool capture_imported(PyObject* base);
void remember_class(PyObject* spill_queue);

// self._qsize(), self._get(), self._put(item) as a method body calls them.
// When the attribute read gives queue.Queue's own method bound to self, its
// one-line body runs here instead (len/popleft/append on self.queue).
norla::Ref call_qsize(PyObject* self);
norla::Ref call_get(PyObject* self);
norla::Ref call_put(PyObject* self, PyObject* item);

// store.popleft(); a direct call for an exact deque.
norla::Ref store_popleft(PyObject* store);
// store.append(item) for an exact deque.
norla::Ref deque_append(PyObject* store, PyObject* item);

// The instance's __dict__ when the state attributes are plain (as for
// read_state's direct route) and self._qsize, self._get and self._put give
// queue.Queue's own methods bound to self: then every step of put is a dict
// access or a deque operation. Empty (no exception set) otherwise.
norla::Ref standard_instance_dict(PyObject* self);

// True when self.queue can only be the value in the instance's __dict__ and
// reading it runs no code: generic attribute access and no attribute of that
// name on the type (no property, no class attribute, no __getattr__).
bool queue_attribute_is_plain(PyObject* self);

bool is_exact_deque(PyObject* obj);

}  // namespace norla::spillq
