/*
 * Looks up module-level names at call time: first the function's namespace dict, then the current
 * frame's builtins, with NameError when neither has the name. global_attribute adds one attribute
 * read on the object found.
 */
#include "core/globals.hpp"

#include "core/calls.hpp"

namespace norla {

Ref lookup_global(PyObject* globals, Name& name) {
    PyObject* key = name.get();
    if (!key) return Ref();
    PyObject* value = PyDict_GetItemWithError(globals, key);
    if (value) return Ref::borrow(value);
    if (PyErr_Occurred()) return Ref();
#if PY_VERSION_HEX >= 0x030D0000
    // From 3.13 the frame's builtins come as a new reference, and earlier as a borrowed one; Ref
    // covers both.
    Ref builtins = Ref::steal(PyEval_GetFrameBuiltins());
#else
    Ref builtins = Ref::borrow(PyEval_GetBuiltins());
#endif
    if (builtins) {
        value = PyDict_GetItemWithError(builtins.get(), key);
        if (value) return Ref::borrow(value);
        if (PyErr_Occurred()) return Ref();
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    return Ref();
}

Ref global_attribute(const Call& call, Name& module, Name& attribute) {
    Ref bound = lookup_global(call.globals(), module);
    return bound ? get_attr(bound.get(), attribute) : Ref();
}

}  // namespace norla
