/*
 * Holds a method taken from a built-in type and calls its C function directly when its PyMethodDef
 * uses one supported calling convention and no other flag. Every other case goes through a
 * vectorcall of the descriptor with self first. capture sets the descriptor, flags and function
 * together, so call, call_other and direct_convention agree on the path a call takes.
 */
#include "core/builtin_method.hpp"

#include "core/calls.hpp"
#include "core/unstable_interfaces.hpp"

namespace norla {
namespace {

// An empty tuple, for a positional-arguments parameter; kept for the life of
// the process.
PyObject* no_arguments() {
    static PyObject* empty = PyTuple_New(0);
    // When the tuple could not be made, this returns nullptr with no exception left set, and
    // call_other falls back to the descriptor.
    if (!empty) PyErr_Clear();
    return empty;
}

}  // namespace

bool BuiltinMethod::capture(PyObject* type, Name& name) {
    PyObject* key = name.get();
    return key && capture(type, key);
}

bool BuiltinMethod::capture(PyObject* type, PyObject* name) {
    Ref found = Ref::steal(PyObject_GetAttr(type, name));
    if (!found) return false;
    // Releases any earlier descriptor, and resets function_ so the previous method's C function is
    // never called.
    Py_XSETREF(descriptor_, found.release());
    function_ = nullptr;
    // A method defined in C: its PyMethodDef gives the C function and how to
    // call it ([method-descriptor-function]).
    if (const PyMethodDef* method = unstable::method_definition(descriptor_)) {
        flags_ = method->ml_flags;
        // Any flag bit outside kConventions, such as METH_CLASS, leaves function_ null, so calls
        // go through the descriptor.
        if (!(flags_ & ~kConventions)) function_ = method->ml_meth;
    }
    return true;
}

const char* BuiltinMethod::direct_convention() const noexcept {
    if (!function_) return nullptr;
    // METH_VARARGS without METH_KEYWORDS keeps function_ but lands in default here, and call_other
    // also sends it to the descriptor.
    switch (flags_ & kConventions) {
        case METH_NOARGS:
            return "noargs";
        case METH_O:
            return "o";
        case METH_VARARGS | METH_KEYWORDS:
            return "varargs|keywords";
        case METH_FASTCALL:
            return "fastcall";
        case METH_FASTCALL | METH_KEYWORDS:
            return "fastcall|keywords";
        default:
            return nullptr;
    }
}

Ref BuiltinMethod::call_descriptor(PyObject* const* args, Py_ssize_t count) const {
    return Ref::steal(PyObject_Vectorcall(descriptor_, args, static_cast<std::size_t>(count), nullptr));
}

Ref BuiltinMethod::call_other(PyObject* self) const {
    if (function_) {
        switch (flags_ & kConventions) {
            case METH_VARARGS | METH_KEYWORDS: {
                PyObject* empty = no_arguments();
                if (!empty) break;
                return Ref::steal(reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)(void)>(function_))(
                    self, empty, nullptr));
            }
            case METH_FASTCALL:
                return Ref::steal(reinterpret_cast<_PyCFunctionFast>(reinterpret_cast<void (*)(void)>(function_))(
                    self, nullptr, 0));
            case METH_FASTCALL | METH_KEYWORDS:
                return Ref::steal(reinterpret_cast<_PyCFunctionFastWithKeywords>(
                    reinterpret_cast<void (*)(void)>(function_))(self, nullptr, 0, nullptr));
            default:
                break;
        }
    }
    // Reached for METH_O, plain METH_VARARGS or no direct function. The descriptor checks the
    // argument count, so a one-argument method called with none raises there.
    PyObject* args[] = {self};
    return call_descriptor(args, 1);
}

}  // namespace norla
