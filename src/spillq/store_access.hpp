// The queue state that queue.Queue keeps on each instance, reached the way
// the methods' bodies are written (attribute reads, hook calls), with direct
// routes where they cannot be told apart from the written steps.
#pragma once

#include "core/builtin_method.hpp"
#include "core/dict_entries.hpp"
#include "core/ref.hpp"

namespace norla::spillq {

// Objects fixed at import and kept for the life of the process.
struct ImportedObjects {
    PyObject* spill_queue = nullptr;    // the class itself, as super() in its methods sees it
    norla::BuiltinMethod deque_popleft;
    norla::BuiltinMethod deque_append;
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

// The attributes put and drain_fast read of an instance.
enum class Attribute { queue, mutex, maxsize, debug, logger, not_empty, unfinished_tasks, all_tasks_done };

// The entries of the instance dict being read (see StateReading): the
// Attribute values in their order, then _qsize, _get and _put.
extern norla::DictEntries queue_state_entries;

// A reading of an instance's state straight from its __dict__, for as long
// as no Python code runs. It applies where the type leaves the attribute
// names to the instance's __dict__ (no descriptor, no class attribute): then
// self.<name> is the dict's entry, an AttributeError where there is none.
// Entries are kept between calls where the dict provably has not changed
// (see core/dict_entries.hpp).
class StateReading {
public:
    explicit StateReading(PyObject* self) noexcept : self_(self) {}

    // Whether every Attribute reads as the dict's entry; read anew after
    // code_may_run().
    bool attributes_plain() { return read_ ? attributes_plain_ : read_anew(); }
    // That, and self._qsize, self._get and self._put are queue.Queue's own
    // methods: the type resolves them to the standard library's functions,
    // and the instance does not shadow them. Each hook is then one operation
    // on self.queue.
    bool plain() { return attributes_plain() && (hooks_known_ ? hooks_standard_ : check_hooks()); }
    // self.<attribute> when attributes_plain(): borrowed, good until Python
    // code runs; nullptr when absent.
    PyObject* get(Attribute attribute) { return queue_state_entries.get(static_cast<std::size_t>(attribute)); }
    // self.<attribute> = value when attributes_plain(), as its own write,
    // which does not end the reading: dropping the old value must run no
    // code. 0, or -1 with an exception set.
    int set(Attribute attribute, PyObject* value) {
        return queue_state_entries.set(static_cast<std::size_t>(attribute), value);
    }
    // Before anything that may run Python code: later reads start anew.
    void code_may_run() noexcept {
        read_ = false;
        unbroken_ = false;
    }
    // No code_may_run() since this reading was made.
    bool unbroken() const noexcept { return unbroken_; }

private:
    bool read_anew();
    bool check_hooks();

    PyObject* self_;
    bool read_ = false;
    bool unbroken_ = true;
    bool attributes_plain_ = false;
    bool hooks_known_ = false;
    bool hooks_standard_ = false;
};

// self.mutex
norla::Ref read_mutex(PyObject* self);

// collections.deque, as captured at import.
extern PyObject* exact_deque_type;

// False for nullptr.
inline bool is_exact_deque(PyObject* obj) {
    return obj && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == exact_deque_type;
}

}  // namespace norla::spillq
