// Layout of the native function object, shared by the files of the core that
// build, bind and call it.
#pragma once

#include "core/function.hpp"

namespace norla {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FunctionSpec* spec;
    std::size_t positional_count;  // parameters that may be given by position
    PyObject* param_names;         // tuple of interned str, declaration order
    PyObject* name;
    PyObject* qualname;
    PyObject* module_name;  // __module__
    PyObject* doc;
    PyObject* defaults;     // tuple or None
    PyObject* kwdefaults;   // dict or None
    PyObject* annotations;  // dict of str; from 3.14 on nullptr until made
    PyObject* annotate;     // __annotate__ from 3.14 on (nullptr: None)
    PyObject* dict;         // __dict__, created on demand
    PyObject* globals;      // the defining module's namespace
    PyObject* weakrefs;
};

// Binds one call's arguments to the parameters with the interpreter's own
// TypeError cases, then fills defaults and applies conversions. On success
// every slot of `bound` up to the parameter count holds a reference.
bool bind_arguments(FunctionObject* fn, PyObject* const* args, std::size_t nargsf,
                    PyObject* kwnames, Ref (&bound)[kMaxParams]);

}  // namespace norla
