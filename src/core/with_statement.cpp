/*
 * Runs a with-statement around native code. enter() or adopt() finds __exit__ on the manager's
 * type through lookup_special and marks the context entered. __exit__ is then called once, either
 * by exit() or, if exit() was never reached, by the destructor. For a failed block, exit() passes
 * the exception to __exit__ and restores it unless __exit__ returns a truthy result.
 */
#include "core/with_statement.hpp"

#include "core/calls.hpp"
#include "core/raised_error.hpp"
#include "core/type_lookup.hpp"
#include "core/unstable_interfaces.hpp"

namespace norla {
namespace {

Name enter_name("__enter__"), exit_name("__exit__");

Ref call_unbound(PyObject* function, bool needs_self, PyObject* self) {
    // With needs_self the function gets the manager as its only argument; otherwise it is already
    // bound, and args + 1 is an empty argument range.
    PyObject* args[] = {self};
    return needs_self ? Ref::steal(PyObject_Vectorcall(function, args, 1, nullptr))
                      : Ref::steal(PyObject_Vectorcall(function, args + 1, 0, nullptr));
}

}  // namespace

WithStatement::~WithStatement() noexcept(false) {
    if (!entered_ || !thread_owns_interpreter()) return;
    // A pending exception is set aside so __exit__ runs with none set, and is put back afterwards;
    // an error from __exit__ is reported as unraisable, never raised.
    const bool pending = PyErr_Occurred() != nullptr;
    RaisedError saved;
    if (pending) saved = RaisedError::take();
    Ref result;
    if (!call_exit(Py_None, Py_None, Py_None, result)) PyErr_WriteUnraisable(manager_.get());
    if (pending) saved.restore();
}

bool WithStatement::enter(PyObject* manager) {
    bool enter_self = false;
    Ref enter = lookup_special(manager, enter_name, enter_self);
    if (!enter) {
        if (!PyErr_Occurred()) unstable::raise_not_a_context_manager(manager, enter_name.get(), false);
        return false;
    }
    // __exit__ is looked up before __enter__ is called, so a manager without __exit__ fails before
    // its __enter__ runs.
    exit_ = lookup_special(manager, exit_name, exit_self_);
    if (!exit_) {
        if (!PyErr_Occurred()) unstable::raise_not_a_context_manager(manager, exit_name.get(), true);
        return false;
    }
    if (!call_unbound(enter.get(), enter_self, manager)) return false;
    // These are set only after __enter__ succeeded, so an __enter__ that raised gets no __exit__
    // call from the destructor.
    manager_ = Ref::borrow(manager);
    entered_ = true;
    return true;
}

bool WithStatement::adopt(PyObject* manager) {
    exit_ = lookup_special(manager, exit_name, exit_self_);
    if (!exit_) {
        if (!PyErr_Occurred()) unstable::raise_not_a_context_manager(manager, exit_name.get(), true);
        return false;
    }
    manager_ = Ref::borrow(manager);
    entered_ = true;
    return true;
}

bool WithStatement::call_exit(PyObject* type, PyObject* value, PyObject* traceback, Ref& result) {
    // Cleared before the call, so the destructor never calls __exit__ a second time, even when
    // this call fails.
    entered_ = false;
    PyObject* args[] = {manager_.get(), type, value, traceback};
    // With exit_self_ there are four arguments starting at the manager; otherwise three starting
    // at type.
    PyObject* const* first = exit_self_ ? args : args + 1;
    result = Ref::steal(PyObject_Vectorcall(exit_.get(), first, exit_self_ ? 4 : 3, nullptr));
    return bool(result);
}

bool WithStatement::exit(bool block_ok) {
    Ref result;
    if (block_ok) return call_exit(Py_None, Py_None, Py_None, result);

    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "with-block failed without an exception");
    RaisedError error = RaisedError::take();
    // While __exit__ runs the exception counts as being handled, as in the
    // interpreter's own with-statement: sys.exc_info() shows it, and an
    // exception raised by __exit__ gets it as __context__.
    PyObject *saved_type, *saved_value, *saved_traceback;
    PyErr_GetExcInfo(&saved_type, &saved_value, &saved_traceback);
    PyErr_SetExcInfo(Ref::borrow(error.type()).release(), Ref::borrow(error.value()).release(),
                     Ref::borrow(error.traceback()).release());
    // The truth test of the result still runs while it is being handled.
    const int suppress =
        call_exit(error.type(), error.value(), error.traceback(), result) ? PyObject_IsTrue(result.get()) : -1;
    PyErr_SetExcInfo(saved_type, saved_value, saved_traceback);
    // suppress is -1 when __exit__ or the truth test of its result raised; that new exception
    // replaces the block's.
    if (suppress < 0) return false;
    if (suppress) return true;
    error.restore();
    return false;
}

}  // namespace norla
