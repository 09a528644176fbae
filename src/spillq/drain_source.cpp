/*
 * Implements the iterator handed to a drain's dest_factory as a small garbage-collected object
 * that holds the queue, a countdown and two name strings. Each step re-reads the queue attribute,
 * pops one item, and flags itself as running around the pop, so re-entering it raises ValueError.
 * finish zeroes the countdown and drops the queue reference; after that, every step reports
 * exhaustion. That happens when the count runs out, a pop fails, or throw or close is called.
 * make_type builds the type during static initialisation, and ready_drain_source_type must succeed
 * before make_drain_source is called.
 */
#include "spillq/drain_source.hpp"

#include "core/call_depth.hpp"
#include "core/calls.hpp"
#include "core/static_type.hpp"
#include "core/string_field.hpp"
#include "core/raised_error.hpp"
#include "spillq/store_access.hpp"
#include "spillq/names.hpp"

#include <cstddef>
#include <structmember.h>

namespace norla::spillq {
namespace {

struct DrainSource {
    PyObject_HEAD
    PyObject* instance;  // the queue; dropped once finished
    PyObject* name;
    PyObject* qualname;
    Py_ssize_t remaining;  // numbers left in range(n)
    // Set by the first step, by throw and by close; send reads it to refuse a non-None value
    // before any step.
    char started;
    // Nonzero only while the pop runs, which is the one point where Python code can call back into
    // this object.
    char running;
    PyObject* weakrefs;
};

DrainSource* as_source(PyObject* obj) { return reinterpret_cast<DrainSource*>(obj); }

// Can be called more than once; once it has run, advance returns NULL with no exception set.
void finish(DrainSource* source) {
    source->remaining = 0;
    Py_CLEAR(source->instance);
}

bool refuse_if_running(DrainSource* source) {
    if (!source->running) return false;
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return true;
}

// One step: the next number of the range, then self.queue.popleft(). NULL
// without an exception when exhausted.
PyObject* advance(DrainSource* source) {
    // The running check comes before anything changes, so a re-entrant call leaves the countdown
    // and the queue reference untouched.
    if (refuse_if_running(source)) return nullptr;
    // The store's popleft may be Python code that drains again.
    norla::CallDepth depth;
    if (!depth.entered()) return nullptr;
    source->started = 1;
    // For example, with n = 2 the first two calls each pop an item and the third ends the
    // iteration here.
    if (source->remaining <= 0 || !source->instance) {
        finish(source);
        return nullptr;
    }
    // The count is spent before the pop, so a pop that fails has still used up its number, as
    // range would have advanced.
    --source->remaining;
    source->running = 1;
    Ref store = read_state(source->instance, queue_name);
    Ref item = store ? store_popleft(store.get()) : Ref();
    source->running = 0;
    // A failed pop finishes the object, so later steps end instead of retrying; the pop's
    // exception stays set.
    if (!item) {
        finish(source);
        // As for any generator, a StopIteration leaking out of the body
        // must not pass for a normal end.
        if (PyErr_ExceptionMatches(PyExc_StopIteration))
            raise_from_current(PyExc_RuntimeError, "generator raised StopIteration");
    }
    return item.release();
}

// NULL with no exception set is how tp_iternext signals a normal end to for loops and list().
PyObject* source_iternext(PyObject* self) { return advance(as_source(self)); }

PyObject* source_send(PyObject* self, PyObject* value) {
    DrainSource* source = as_source(self);
    if (refuse_if_running(source)) return nullptr;
    if (!source->started && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* item = advance(source);
    // Unlike tp_iternext, send has to raise StopIteration itself when the count runs out.
    if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return item;
}

// The exception object for throw(type, value): `value` itself when it is
// an instance of `type`, else type(), type(*value) or type(value).
Ref instantiate(PyObject* type, PyObject* value) {
    // For example, throw(ValueError, "x") gives ValueError("x") and throw(ValueError, ("a", 1))
    // gives ValueError("a", 1), but an existing ValueError instance passed as value is used
    // unchanged.
    if (value && value != Py_None) {
        const int is_instance = PyObject_IsInstance(value, type);
        if (is_instance < 0) return Ref();
        if (is_instance) return Ref::borrow(value);
    }
    Ref exception = !value || value == Py_None ? norla::call(type, {})
                    : PyTuple_Check(value)     ? Ref::steal(PyObject_Call(type, value, nullptr))
                                               : norla::call(type, {value});
    // A class whose call returns something other than an exception instance is rejected here,
    // before anything is raised.
    if (exception && !PyExceptionInstance_Check(exception.get())) {
        PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %s", type,
                     Py_TYPE(exception.get())->tp_name);
        return Ref();
    }
    return exception;
}

// throw(type[, value[, traceback]]): the exception is raised where the
// generator stands; nothing in the expression catches it, so it finishes the
// generator and propagates.
PyObject* source_throw(PyObject* self, PyObject* args) {
    DrainSource* source = as_source(self);
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &traceback)) return nullptr;
    // Instantiating the exception runs its class's Python code.
    norla::CallDepth depth;
    if (!depth.entered()) return nullptr;
    // A traceback of None counts as no traceback at all.
    if (traceback == Py_None) traceback = nullptr;
    if (traceback && !PyTraceBack_Check(traceback)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    Ref exception;
    if (PyExceptionClass_Check(type)) {
        exception = instantiate(type, value);
    } else if (PyExceptionInstance_Check(type)) {
        if (value && value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        exception = Ref::borrow(type);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    // The running check comes only after the exception is built, because building it runs Python
    // code; a generator that is running still refuses the throw.
    if (!exception || refuse_if_running(source)) return nullptr;
    source->started = 1;
    // Nothing in the expression catches the exception, so the object is finished before the
    // exception leaves it.
    finish(source);
    if (traceback && PyException_SetTraceback(exception.get(), traceback) < 0) return nullptr;
    raise_as_is(exception.get());
    return nullptr;
}

// No body code runs on close here, so the result is always None and no GeneratorExit is raised.
PyObject* source_close(PyObject* self, PyObject*) {
    DrainSource* source = as_source(self);
    if (refuse_if_running(source)) return nullptr;
    source->started = 1;
    finish(source);
    Py_RETURN_NONE;
}

PyObject* source_repr(PyObject* self) {
    return PyUnicode_FromFormat("<generator object %S at %p>", as_source(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) { return Ref::borrow(as_source(self)->name).release(); }
int set_name(PyObject* self, PyObject* value, void*) { return norla::set_string_field(&as_source(self)->name, value, "__name__"); }
PyObject* get_qualname(PyObject* self, void*) { return Ref::borrow(as_source(self)->qualname).release(); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    return norla::set_string_field(&as_source(self)->qualname, value, "__qualname__");
}
PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_source(self)->running); }

// Only the queue reference is reported to the collector, and source_clear drops that same
// reference.
int source_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_source(self)->instance);
    return 0;
}

int source_clear(PyObject* self) {
    Py_CLEAR(as_source(self)->instance);
    return 0;
}

// Untracking comes first so the collector never visits a half-freed object, and weak references
// are cleared before the fields are released.
void source_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    DrainSource* source = as_source(self);
    if (source->weakrefs) PyObject_ClearWeakRefs(self);
    Py_CLEAR(source->instance);
    Py_CLEAR(source->name);
    Py_CLEAR(source->qualname);
    PyObject_GC_Del(self);
}

PyMethodDef source_methods[] = {
    {"send", source_send, METH_O, nullptr},
    {"throw", source_throw, METH_VARARGS, nullptr},
    {"close", source_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef source_getset[] = {
    {const_cast<char*>("__name__"), get_name, set_name, nullptr, nullptr},
    {const_cast<char*>("__qualname__"), get_qualname, set_qualname, nullptr, nullptr},
    {const_cast<char*>("gi_running"), get_running, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject make_type() {
    PyTypeObject type = norla::blank_type();
    type.tp_name = "norla_sdk.structures.spillq.generator";
    type.tp_basicsize = sizeof(DrainSource);
    type.tp_dealloc = source_dealloc;
    type.tp_repr = source_repr;
    type.tp_getattro = PyObject_GenericGetAttr;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    type.tp_traverse = source_traverse;
    type.tp_clear = source_clear;
    type.tp_weaklistoffset = offsetof(DrainSource, weakrefs);
    type.tp_iter = PyObject_SelfIter;
    type.tp_iternext = source_iternext;
    type.tp_methods = source_methods;
    type.tp_getset = source_getset;
    return type;
}

// Built during static initialisation; Python cannot use it until ready_drain_source_type has run.
PyTypeObject drain_source_type = make_type();

}  // namespace

bool ready_drain_source_type() { return norla::ready_type(drain_source_type) != nullptr; }

// Takes a new reference to the queue and to both names. Tracking starts only after every field is
// set, so traversal never reads uninitialised memory.
Ref make_drain_source(PyObject* queue_instance, Py_ssize_t count) {
    PyObject* name = genexpr_name.get();
    PyObject* qualname = genexpr_qualname.get();
    if (!name || !qualname) return Ref();
    DrainSource* source = PyObject_GC_New(DrainSource, &drain_source_type);
    if (!source) return Ref();
    source->instance = Ref::borrow(queue_instance).release();
    source->name = Ref::borrow(name).release();
    source->qualname = Ref::borrow(qualname).release();
    source->remaining = count;
    source->started = 0;
    source->running = 0;
    source->weakrefs = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(source));
    return Ref::steal(reinterpret_cast<PyObject*>(source));
}

}  // namespace norla::spillq
