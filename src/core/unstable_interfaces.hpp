// Every private or unstable interface the package leans on: CPython's private
// functions, struct fields and flags, the private attributes of the standard
// library's objects, numpy's private queries, the interpreter's message texts
// that native code writes itself, and behaviour of the interpreter that no
// document promises. A new CPython or numpy release is checked here first.
//
// Each entry says what the interface is for, where it is used, on which
// versions it holds and what breaks if it changes. Its [tag] names the test
// that checks the assumption itself against the running interpreter in
// tests/test_unstable_interfaces.py.
//
// Where small, the calls and texts themselves live here, so no other file
// calls a private function or writes a per-version text. One user still
// makes its own calls and is listed as it is today: thread_owns_interpreter()
// in core/ref.hpp.
#pragma once

#include "core/ref.hpp"

#include <cstdint>

namespace norla::unstable {

// ---------------------------------------------------------------------------
// CPython's private functions, struct fields and flags
// ---------------------------------------------------------------------------

// [mro-lookup] _PyType_Lookup(type, name)
//   For:     a type's attribute found in its MRO's dictionaries, borrowed, with
//            no descriptor, __getattr__ or metaclass code run and no exception
//            left set (no public function of 3.9 does this): special-method
//            lookup and the checks that stand in for it.
//   Used by: core/type_lookup.cpp (type_attribute, lookup_special), hence the
//            with-statement, TypeFacts checks, spillq's hook and Condition
//            checks.
//   Holds:   3.9 to 3.15 (cpython/object.h; 3.13 added _PyType_LookupRef).
//   Breaks:  removed, the build fails; running code or raising, the checks
//            would run Python code where none may run.
inline PyObject* lookup_in_mro(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

// [version-tag-changes] PyTypeObject.tp_version_tag
//   For:     TypeFacts caches a fact about a type under its version tag.
//   Used by: core/type_facts.hpp, through valid_type_version() below.
//   Holds:   3.9 to 3.15: a lookup gives the type a nonzero tag, which stays
//            while nothing changes; a change to the type's or a base's
//            __dict__ or __bases__ sets it to 0 (3.9: clears only the flag
//            below and keeps the value until the next lookup), and the next
//            lookup gives another value. Older versions wrap the 32-bit
//            counter around (invalidating every type); newer ones stop giving
//            tags instead.
//   Breaks:  a tag kept across a change would let a stale fact stand: direct
//            routes would skip an overridden hook or a class attribute. A
//            cache keyed on the value alone must still test the flag on 3.9.
//
// [valid-version-tag-flag] Py_TPFLAGS_VALID_VERSION_TAG
//   For:     before 3.13 a tag is trusted only while the type has this flag
//            (3.9 keeps the old value after a change, clearing only the flag).
//   Used by: valid_type_version() below.
//   Holds:   3.9 to 3.12, set with the tag. 3.13 no longer sets it (a legacy
//            flag; a nonzero tag is valid by itself), so the tag is read alone
//            there: a test of the flag would never let a fact be kept.
//   Breaks:  set without a valid tag, a stale fact would stand.
inline unsigned int valid_type_version(PyTypeObject* type) {
#if PY_VERSION_HEX < 0x030D0000
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return type->tp_version_tag;
}

// [generic-attribute-slots] tp_getattro and tp_setattro of a plain class
//   For:     a class without __getattribute__, __getattr__ or __setattr__
//            keeps PyObject_GenericGetAttr and PyObject_GenericSetAttr in its
//            slots, which is how the direct routes tell that obj.name is the
//            instance __dict__'s entry.
//   Used by: core/instance_attributes.cpp (type_leaves_to_instance),
//            spillq/condition_notify.cpp, spillq/store_access.cpp.
//   Holds:   3.9 to 3.15.
//   Breaks:  another generic function in the slots turns every direct route
//            of SpillQueue off for good, silently (slower, not wrong).

// [dict-version-tag] PyDictObject.ma_version_tag, 3.9 to 3.11 (PEP 509)
//   For:     DictEntries keeps what it read of an instance __dict__ while the
//            dict's version stays.
//   Used by: core/dict_entries.hpp and .cpp, through dict_version() below.
//   Holds:   3.9 to 3.11: every change of an entry (added, replaced, deleted,
//            the dict cleared), by any route, attribute stores included,
//            gives the dict a new version from one global counter, so no two
//            dicts share one. Deprecated in 3.12 and gone in 3.14, where the
//            dict watcher ([dict-watcher-stores]) serves instead.
//   Breaks:  a change without a new version leaves put and drain_fast with a
//            rebound attribute's old value, freed by then: a crash.
#if PY_VERSION_HEX < 0x030C0000
inline std::uint64_t dict_version(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#endif

// [dict-watcher-stores] dict watchers and attribute stores, 3.12 on
//   For:     DictEntries keeps what it read of a watched instance __dict__
//            until the watcher hears of a change to one of those entries.
//   Used by: core/dict_entries.cpp; watch_dict_changes() tries it at import.
//   Holds:   3.12, and 3.13.1 on: the watcher hears of every change of the
//            dict before it is made, attribute stores included. 3.13.0 does
//            not hear of a store into an object's inline values while its
//            __dict__ exists (CPython issue 125608). Setting __dict__ to
//            itself through the type's __dict__ descriptor moves the
//            attributes into the dict, where every store is heard; the dict
//            keeps its identity, entries and order.
//   Breaks:  an unheard change leaves the old value in use (a crash once it
//            is freed). Where the trial at import hears nothing, entries are
//            kept only within one reading: slower, still right.

// [split-table-keys] PyDictObject.ma_values
//   For:     a dict with a split table (keys shared by a class's instances)
//            has exact str keys only: looking a str name up in it compares
//            strings and runs no code, and DictEntries need not scan the keys.
//   Used by: core/dict_entries.cpp, through dict_has_split_table() below.
//   Holds:   3.9 to 3.15: inserting a key of any other type turns the table
//            into a combined one first.
//   Breaks:  a key of another type in a split table, whose __eq__ runs code,
//            could change the dict in the middle of a reading.
inline bool dict_has_split_table(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_values != nullptr; }

// [compact-int-value] PyUnstable_Long_IsCompact, PyUnstable_Long_CompactValue
//   For:     an int's value read inline where it fits a machine word: put's
//            full test and the task counter's updates.
//   Used by: int_value() below; spillq/put.cpp, spillq/drain_fast.cpp.
//   Holds:   3.12 to 3.15 (unstable API: it may change in any minor
//            release); PyLong_AsLongLongAndOverflow serves before 3.12.
//   Breaks:  the build fails, or a wrong value decides fullness and counts.
inline bool int_value(PyObject* exact_int, long long& value) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(exact_int);
    if (PyUnstable_Long_IsCompact(number)) {
        value = PyUnstable_Long_CompactValue(number);
        return true;
    }
#endif
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(exact_int, &overflow);
    return overflow == 0;
}

// [deque-length] collections.deque keeps its length in ob_size
//   For:     an exact deque's length read without a call.
//   Used by: deque_length() below; spillq/put.cpp, spillq/condition_notify.cpp.
//   Holds:   3.9 to 3.15 (deque's __len__ returns Py_SIZE).
//   Breaks:  the full test and the count of a condition's waiters go wrong.
inline Py_ssize_t deque_length(PyObject* exact_deque) { return Py_SIZE(exact_deque); }

// [method-descriptor-function] PyMethodDescrObject.d_method
//   For:     a built-in type's method called through its C function by its
//            calling convention, without the descriptor's checks (receiver
//            type, argument count, a recursion level): deque's popleft and
//            append, the lock's __enter__, release and locked.
//   Used by: core/builtin_method.cpp, through method_definition() below.
//   Holds:   3.9 to 3.15. The conventions called directly are METH_NOARGS,
//            METH_O, METH_VARARGS | METH_KEYWORDS and METH_FASTCALL (with or
//            without METH_KEYWORDS); any other goes through the descriptor.
//            The lock's __enter__ is METH_VARARGS | METH_KEYWORDS to 3.14 and
//            METH_NOARGS from 3.15.
//   Breaks:  the build fails, or a function called by the wrong convention
//            (a crash).
inline const PyMethodDef* method_definition(PyObject* descriptor) {
    if (Py_TYPE(descriptor) != &PyMethodDescr_Type) return nullptr;
    return reinterpret_cast<PyMethodDescrObject*>(descriptor)->d_method;
}

// [thread-owns-interpreter] whether this thread holds the GIL: from 3.12
//   the thread-local current thread state (_PyThreadState_UncheckedGet(),
//   public as PyThreadState_GetUnchecked() from 3.13); before 3.12
//   _Py_IsFinalizing(), PyGILState_GetThisThreadState() and the global
//   current thread state (_PyThreadState_UncheckedGet()).
//   For:     thread_owns_interpreter(): false on a thread that is being
//            ended while the interpreter shuts down, whose unwinding
//            destructors must leave Python objects alone.
//   Used by: core/ref.hpp (thread_owns_interpreter(), behind the destructors
//            of Ref, CallDepth and WithStatement, makes its own calls);
//            interpreter_is_finalizing() below serves the probes.
//   Holds:   3.12 to 3.15: the current thread state is thread-local and
//            cleared while the thread waits for the GIL, which is where it
//            is ended. 3.9 to 3.11: the current thread state is global (the
//            GIL holder's); the runtime says it is finalizing before any
//            thread is ended, and the thread's own state is found through
//            the GIL-state key until finalization deletes it (then NULL).
//            PyGILState_Check() is no substitute: it answers 1 for every
//            thread once that key is gone.
//   Breaks:  a false "owns" during the unwind touches objects without the
//            GIL (a crash at exit); a false "does not own" leaks references.
inline bool interpreter_is_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// [daemon-thread-exit] how the interpreter ends daemon threads at exit
//   For:     a daemon thread that asks for the GIL while the interpreter
//            shuts down is ended with pthread_exit, whose forced unwind
//            (abi::__forced_unwind) passes through native frames; boundaries
//            let it pass, and destructors on the way are not noexcept.
//   Used by: core/boundary.hpp (NORLA_LET_FORCED_UNWIND_PASS), every native
//            body, Ref and the other RAII guards.
//   Holds:   3.9 to 3.13. 3.14 on hang such a thread instead (nothing
//            unwinds; the guards are then unused).
//   Breaks:  an unwind of another kind, or a noexcept frame on its way, aborts
//            the process at exit.

// [thread-state-list] PyInterpreterState_ThreadHead(), PyThreadState_Next()
//   For:     whether other threads exist, so that a flooded put gives the GIL
//            up only when someone may be waiting for it.
//   Used by: spillq/gil_turns.cpp, through other_thread_states_exist() below.
//   Holds:   3.9 to 3.15 (documented for debuggers; read here without the
//            runtime's head lock, which callers outside CPython cannot take).
//   Breaks:  a list that misses threads stops the turns (consumers starve
//            under a flood); one that is never alone costs a yield per turn.
inline bool other_thread_states_exist() {
    // A thread state being created or deleted at this moment only decides
    // whether one turn is given; no other thread's state is dereferenced.
    PyThreadState* current = PyThreadState_Get();
    PyInterpreterState* interpreter = PyThreadState_GetInterpreter(current);
    return PyInterpreterState_ThreadHead(interpreter) != current || PyThreadState_Next(current) != nullptr;
}

// ---------------------------------------------------------------------------
// The standard library's private attributes
// ---------------------------------------------------------------------------

// [condition-internals] threading.Condition over a _thread.LockType
//   For:     notify() on a plain Condition whose lock is held is skipped when
//            _waiters is empty and known to wake a thread when it is not.
//            `with lock:` on an exact _thread.LockType is lock.__enter__() and
//            then lock.release().
//   Relies:  the instance __dict__ holds _lock (the lock given) and _waiters
//            (a collections.deque of held _thread.LockType objects, one per
//            waiting thread); a Condition over a Lock has no instance
//            _is_owned (one over an RLock has); Condition.notify and
//            Condition._is_owned are threading's Python functions; notify()
//            pops a waiter from _waiters and releases it.
//   Used by: spillq/condition_notify.cpp, spillq/names.hpp.
//   Holds:   3.9 to 3.15 (threading.py).
//   Breaks:  renamed or rewritten in C, the checks fail and put takes the
//            general route (slower); a changed meaning with the same names
//            would skip a notify that does something.

// [queue-internals] queue.Queue's state and hooks
//   For:     SpillQueue's direct routes repeat queue.Queue's own steps.
//   Relies:  instance attributes queue (a collections.deque), mutex (a
//            _thread.LockType), not_empty, not_full and all_tasks_done
//            (Conditions over mutex), maxsize, unfinished_tasks; the hooks
//            Queue._qsize, Queue._put and Queue._get are queue's Python
//            functions doing len(self.queue), self.queue.append(item) and
//            self.queue.popleft().
//   Used by: spillq/store_access.cpp, spillq/put.cpp, spillq/drain_fast.cpp.
//   Holds:   3.9 to 3.15 (queue.py).
//   Breaks:  other names, the checks fail and the general route runs; other
//            hook bodies under the same names, the direct routes differ.

// ---------------------------------------------------------------------------
// numpy's private queries
// ---------------------------------------------------------------------------

// [numpy-promotion-state] numpy._get_promotion_state()
//   For:     under "weak_and_warn" numpy warns where value-based and NEP 50
//            promotion differ, which only the literal path does; and cached
//            np.result_type answers hold for one state only.
//   Used by: nms/native/eligibility.cpp (numpy_untouched, the answer cache).
//   Holds:   numpy 1.24 to 2.1, answering "legacy", "weak" or
//            "weak_and_warn"; absent before (value-based only) and from 2.2
//            (NEP 50 only), where promotion cannot change in a process.
//   Breaks:  another state name, or a new switch elsewhere, would let the
//            kernels run without numpy's warning or from stale answers.
constexpr const char kNumpyPromotionStateQuery[] = "_get_promotion_state";
constexpr const char kNumpyWarningPromotionState[] = "weak_and_warn";

// ---------------------------------------------------------------------------
// Message texts the package writes as the interpreter would. If the
// interpreter's text changes, the package's differs from it until the text
// here (or in the file named) follows.
// ---------------------------------------------------------------------------

// [call-error-texts] the TypeErrors of argument binding
//   For:     a native function reports missing, surplus, unknown and
//            duplicate arguments as a Python function does.
//   Used by: core/arguments.cpp.
//   Holds:   3.10 on name the function by __qualname__; 3.9 by the code
//            object's name (the declared name, whatever __name__ says).
//   Breaks:  the messages differ from a Python function's.
constexpr bool kCallErrorsNameTheQualname = PY_VERSION_HEX >= 0x030A0000;

// [keyword-names-text] "f() keywords must be strings"
//   For:     a C caller's keyword names that are not all str, as a Python
//            function reports them (named as in [call-error-texts]); a
//            **mapping never gets this far, the interpreter checks it first.
//   Used by: core/arguments.cpp.
//   Holds:   3.9 to 3.15.

// [unbound-local-text] UnboundLocalError of a local read before assignment
//   For:     drain_fast's return of `dest` when __exit__ swallowed the
//            exception that came before dest was bound.
//   Used by: spillq/drain_fast.cpp.
//   Holds:   the 3.11 text from 3.11 on, the older one before.
inline void raise_unbound_local(const char* name) {
#if PY_VERSION_HEX >= 0x030B0000
    PyErr_Format(PyExc_UnboundLocalError, "cannot access local variable '%s' where it is not associated with a value",
                 name);
#else
    PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", name);
#endif
}

// [context-manager-text] the with-statement's error for a manager without
//   __enter__ or __exit__
//   For:     WithStatement, which looks __enter__ up first, then __exit__.
//   Used by: core/with_statement.cpp.
//   Holds:   3.9 and 3.10: AttributeError(name). 3.11 to 3.13: TypeError
//            naming the type by tp_name, "(missed __exit__ method)" when only
//            __exit__ is missing. 3.14 on: the type's qualified name, either
//            missing method named, and __exit__ looked up first: that order is
//            not followed yet, so a manager with neither method is said to
//            miss __enter__ where the interpreter says __exit__.
inline void raise_not_a_context_manager(PyObject* manager, PyObject* method_name, bool missed_exit) {
#if PY_VERSION_HEX >= 0x030E0000
    (void)method_name;
    PyErr_Format(PyExc_TypeError, "'%T' object does not support the context manager protocol (missed %s method)",
                 manager, missed_exit ? "__exit__" : "__enter__");
#elif PY_VERSION_HEX >= 0x030B0000
    (void)method_name;
    PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                 Py_TYPE(manager)->tp_name, missed_exit ? " (missed __exit__ method)" : "");
#else
    (void)manager;
    (void)missed_exit;
    PyErr_SetObject(PyExc_AttributeError, method_name);
#endif
}

// [recursion-error-text] RecursionError when a thread's C stack runs short
//   For:     a native level refused for want of stack says what
//            Py_EnterRecursiveCall(" while calling a Python object") says
//            when it refuses.
//   Used by: core/stack_room.cpp.
//   Holds:   3.9 to 3.13. 3.14 on measure the stack themselves and say
//            "Stack overflow (used N kB) while calling a Python object":
//            not followed yet.
inline void raise_stack_exhausted() {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
}

// [generator-texts] the generator protocol's errors
//   For:     drain_fast's element source stands for a generator expression:
//            "generator already executing", "can't send non-None value to a
//            just-started generator", throw()'s "third argument must be a
//            traceback object", "instance exception may not have a separate
//            value", "exceptions must be classes or instances deriving from
//            BaseException, not T", "calling C should have returned an
//            instance of BaseException, not T", and RuntimeError "generator
//            raised StopIteration".
//   Used by: spillq/drain_source.cpp.
//   Holds:   3.9 to 3.15.

// [function-attribute-texts] a function's attribute setters
//   For:     "__name__ must be set to a string object" (and __qualname__,
//            deleting included); from 3.14 "__annotate__ cannot be
//            deleted", "__annotate__ must be callable or None",
//            "__annotations__ must be set to a dict object" and the error of
//            an __annotate__ that returns no dict (below).
//   Used by: core/string_field.hpp, core/function_annotations.cpp.
//   Holds:   3.9 to 3.15; the __annotate__ result text changed in 3.15.
#if PY_VERSION_HEX >= 0x030E0000
inline void raise_annotate_not_dict(PyObject* result) {
#if PY_VERSION_HEX >= 0x030F0000
    PyErr_Format(PyExc_TypeError, "__annotate__() must return a dict, not %T", result);
#else
    PyErr_Format(PyExc_TypeError, "__annotate__ returned non-dict of type '%.100s'", Py_TYPE(result)->tp_name);
#endif
}
#endif

// [name-error-text] NameError "name 'x' is not defined"
//   For:     a module-level name read at call time that is gone.
//   Used by: core/globals.cpp.
//   Holds:   3.9 to 3.15 (3.10 on add suggestions in tracebacks only).

// [import-name-text] ImportError of `from module import name`
//   For:     "cannot import name 'n' from 'm' (path)", "(unknown location)"
//            for a module without a file.
//   Used by: core/module.cpp (import_from).
//   Holds:   3.9 to 3.15 (the text for a partly initialised module, which
//            mentions a circular import, is not written).

// [prepare-text] TypeError "M.__prepare__() must return a mapping, not T"
//   For:     a class created at import as a class statement would.
//   Used by: core/class_statement.cpp.
//   Holds:   3.9 to 3.15.

// [class-cell-text] RuntimeError "super(): empty __class__ cell"
//   For:     SpillQueue.__init__'s super() before make_class has returned.
//   Used by: spillq/constructor.cpp.
//   Holds:   never quite: a class statement fills __class__ inside
//            type.__new__, before __init_subclass__ runs, so Python code
//            instantiating the class from there works where the native
//            class raises this. (3.9 to 3.11 word an empty cell so; 3.12 on
//            raise NameError for super().attr over one.)

// [annotate-formats] annotationlib.Format's numbers
//   For:     a native __annotate__ answers VALUE through STRING itself.
//   Used by: core/function_annotations.cpp.
//   Holds:   3.14 on: VALUE 1, VALUE_WITH_FAKE_GLOBALS 2, FORWARDREF 3,
//            STRING 4.
constexpr long kAnnotateValueFormat = 1;
constexpr long kAnnotateStringFormat = 4;

// ---------------------------------------------------------------------------
// Public API that differs between versions, behind version guards (the build
// on each version checks these; listed so a new release's reader finds them)
// ---------------------------------------------------------------------------
//   3.12: PyErr_GetRaisedException/PyErr_SetRaisedException replace
//         PyErr_Fetch/PyErr_Restore (core/raised_error.cpp).
//   3.13: PyEval_GetFrameBuiltins replaces PyEval_GetBuiltins
//         (core/globals.cpp); Py_IsFinalizing becomes public (above).
//   3.14: functions have __annotate__ and make __annotations__ from it
//         (core/function.cpp, core/function_annotations.cpp).

}  // namespace norla::unstable
