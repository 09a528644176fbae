// The annotations of native functions, kept as Python functions keep theirs:
// a dict of the declared text; from CPython 3.14 on, also the __annotate__
// function that produces it, with the dict made from it on first use.
#pragma once

#include "core/function_object.hpp"

namespace norla {

// The declared annotations as a new dict {parameter or "return": text}, in
// declaration order; `param_names` is the function's tuple of names.
Ref declared_annotations(const FunctionSpec& spec, PyObject* param_names);

// The function's __annotations__ dict (borrowed), or nullptr with an
// exception set: from 3.14 on it is made on first use, by __annotate__.
PyObject* current_annotations(FunctionObject* fn);

#if PY_VERSION_HEX >= 0x030E0000
// Gives a new function (its __annotate__ still None) the one a def
// statement would: reporting the declared text, or None when nothing is
// annotated. Its __annotations__ are then made from it on first use.
bool attach_annotate(FunctionObject* fn);

// The __annotate__ and __annotations__ attributes, with the checks and the
// interplay of a Python function's: setting one drops the other.
PyObject* get_annotate(PyObject* self, void*);
int set_annotate(PyObject* self, PyObject* value, void*);
PyObject* get_annotations(PyObject* self, void*);
int set_annotations(PyObject* self, PyObject* value, void*);
#endif

}  // namespace norla
