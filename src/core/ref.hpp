// Owning handles for Python references, and interned names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace norla {

// False only on a thread that is being ended while the interpreter shuts
// down: a daemon thread that asks for the GIL then is stopped with
// pthread_exit, and the forced unwind runs this thread's destructors without
// the GIL, so they must leave every Python object alone.
inline bool thread_owns_interpreter() {
#if PY_VERSION_HEX >= 0x030D0000
    if (!Py_IsFinalizing()) return true;
#else
    if (!_Py_IsFinalizing()) return true;
#endif
    return PyGILState_Check() != 0;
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
    const char* text() const noexcept { return text_; }

private:
    const char* text_;
    PyObject* obj_ = nullptr;
};

}  // namespace norla
