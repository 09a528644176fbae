// What a module body does at import: imports, bindings, function creation.
#pragma once

#include "core/boundary.hpp"
#include "core/call_depth.hpp"
#include "core/function.hpp"
#include "core/ref.hpp"

namespace norla {

// `import name` (absolute); the top-level module for a dotted name, as the
// statement binds it.
Ref import_module(const char* name);

// import_module(name); when that fails because the module itself is not
// installed (ModuleNotFoundError naming it), the error, its type and message
// unchanged, gains `note` among its notes on 3.11+ (older interpreters have
// no notes: there it is left as it is).
Ref import_module_noting_install(const char* name, const char* note);

// `from module import name`, with the interpreter's ImportError when the
// module has no such attribute.
Ref import_from(const char* module, const char* name);

// module.name = value; consumes value. False with an exception set on error.
bool bind(PyObject* module, const char* name, Ref value);

// Creates a function of `module` from `spec` and binds it under spec.name.
bool bind_function(PyObject* module, const FunctionSpec& spec, PyObject* defaults = nullptr,
                   PyObject* kwdefaults = nullptr);

// The definition every extension module uses: single-phase initialisation,
// its state kept in the module's namespace and in process-wide statics.
inline PyModuleDef module_definition(const char* name, const char* doc = nullptr) {
    return PyModuleDef{PyModuleDef_HEAD_INIT, name, doc, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Runs a module body; turns any stray C++ exception into a Python one so that
// nothing unwinds through the interpreter. `body` returns false on error.
template <class Body>
NORLA_BOUNDARY PyObject* run_module_init(PyModuleDef* def, Body body) {
    try {
        // The body's imports and calls are Python code, which an import hook
        // could lead back here: one level of call depth, as for any call.
        CallDepth depth;
        if (!depth.entered()) return nullptr;
        Ref module = Ref::steal(PyModule_Create(def));
        if (!module || !body(module.get())) return nullptr;
        return module.release();
    }
    NORLA_LET_FORCED_UNWIND_PASS
    catch (...) {
        report_stray_exception(PyExc_ImportError, "module initialisation failed");
        return nullptr;
    }
}

}  // namespace norla
