// Owning handles for Python references, and interned names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace norla {

// Whether this thread holds the GIL, so that it may touch Python objects.
// False only on a thread that is being ended while the interpreter shuts
// down: a daemon thread that asks for the GIL then is stopped with
// pthread_exit, and the forced unwind runs this thread's destructors without
// the GIL (possibly after Py_FinalizeEx has returned), so they must leave
// every Python object alone. PyGILState_Check() cannot tell: it answers yes
// to every thread once finalization has deleted its thread-local key (3.9 to
// 3.11 in the middle of Py_FinalizeEx, 3.12 and 3.13 at its end).
inline bool thread_owns_interpreter() {
#if PY_VERSION_HEX >= 0x030C0000
    // The thread's attached thread state is a thread-local variable, cleared
    // when the thread lets the GIL go; the thread that is stopped had let it
    // go to wait for it. (Its interpreter may be ending before the runtime
    // says it is finalizing, so no test of Py_IsFinalizing() can stand first.)
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#else
    return _PyThreadState_UncheckedGet() != nullptr;
#endif
#else
    // A thread is stopped only once the runtime is finalizing, which it stays.
    if (!_Py_IsFinalizing()) return true;
    // The current thread state is global here: the GIL holder's. This
    // thread holds the GIL if that is its own, as its thread-local key
    // records it (NULL once finalization has deleted the key). Neither
    // thread state is dereferenced: either may be freed by now.
    PyThreadState* own = PyGILState_GetThisThreadState();
    return own != nullptr && own == _PyThreadState_UncheckedGet();
#endif
}

// Owns one strong reference (or none). Every path that drops the handle
// releases what it holds, so early returns on error cannot leak.
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
    Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    // Not noexcept: dropping a reference can run a finaliser, which can be
    // where a daemon thread is ended at exit, and that unwind must pass.
    ~Ref() noexcept(false) {
        if (ptr_ && thread_owns_interpreter()) Py_DECREF(ptr_);
    }

    Ref& operator=(Ref other) {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a new reference (nullptr allowed: the result is then empty).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Adds a reference to a borrowed pointer.
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject* get() const noexcept { return ptr_; }
    // Hands the reference to the caller (e.g. as a C API return value).
    PyObject* release() noexcept {
        PyObject* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : ptr_(p) {}
    PyObject* ptr_ = nullptr;
};

// An interned str created on first use and kept for the life of the process
// (names are looked up on every call; building them once keeps calls cheap).
class Name {
public:
    explicit constexpr Name(const char* text) noexcept : text_(text) {}
    // Borrowed reference, or nullptr with an exception set.
    PyObject* get() {
        if (!obj_) obj_ = PyUnicode_InternFromString(text_);
        return obj_;
    }

private:
    const char* text_;
    PyObject* obj_ = nullptr;
};

// slot = value with a new strong reference held for the life of the
// process (a module-level cache of a single-phase extension, which is never
// freed); replaces one held from an earlier, failed import.
inline void hold_for_process(PyObject*& slot, PyObject* value) {
    Py_XINCREF(value);
    Py_XSETREF(slot, value);
}

}  // namespace norla
