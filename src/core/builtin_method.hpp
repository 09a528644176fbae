// A method of a built-in type called straight through its C function. The
// descriptor's own call would check the receiver's type and the argument
// count and count a level of recursion around the call; for a receiver of
// exactly that type, with the right arguments, that adds nothing but time,
// and a method that runs no Python code cannot recurse.
#pragma once

#include "core/ref.hpp"

namespace norla {

class BuiltinMethod {
public:
    // Takes `name` from the built-in type `type` and keeps it for the life of
    // the process. False with an exception set when there is no such method.
    bool capture(PyObject* type, Name& name);
    bool capture(PyObject* type, PyObject* name);
    explicit operator bool() const noexcept { return descriptor_ != nullptr; }

    // The calling convention taken straight to the C function ("noargs",
    // "o", "varargs|keywords", "fastcall", "fastcall|keywords"), or nullptr
    // when calls go through the descriptor.
    const char* direct_convention() const noexcept;

    // self.name() and self.name(arg), `self` being of exactly the captured
    // type. A new reference, or an empty Ref with the exception set. Inline
    // for the two conventions of the methods called per item.
    Ref call(PyObject* self) const {
        if (function_ && (flags_ & kConventions) == METH_NOARGS) return Ref::steal(function_(self, nullptr));
        return call_other(self);
    }
    Ref call(PyObject* self, PyObject* arg) const {
        if (function_ && (flags_ & kConventions) == METH_O) return Ref::steal(function_(self, arg));
        PyObject* args[] = {self, arg};
        return call_descriptor(args, 2);
    }

private:
    static constexpr int kConventions = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL;

    Ref call_other(PyObject* self) const;
    Ref call_descriptor(PyObject* const* args, Py_ssize_t count) const;

    PyObject* descriptor_ = nullptr;
    PyCFunction function_ = nullptr;  // nullptr: a calling convention not taken directly
    int flags_ = 0;
};

}  // namespace norla
