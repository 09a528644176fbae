#include "core/module.hpp"

#include "core/calls.hpp"
#include "core/raised_error.hpp"

namespace norla {

Ref import_module(const char* name) {
    Ref module_name = Ref::steal(PyUnicode_FromString(name));
    if (!module_name) return Ref();
    // With an empty fromlist, __import__ hands back the top-level package.
    return Ref::steal(PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, nullptr, 0));
}

Ref import_module_noting_install(const char* name, const char* note) {
    Ref module = import_module(name);
    if (module || !PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return module;
    // A module that is there but fails to import one of its own
    // dependencies raises the same type naming that dependency: no note.
    RaisedError error = RaisedError::take();
    Ref missing = Ref::steal(PyObject_GetAttrString(error.value(), "name"));
    if (!missing) PyErr_Clear();
    bool names_it = missing && PyUnicode_Check(missing.get()) &&
                    PyUnicode_CompareWithASCIIString(missing.get(), name) == 0;
    if (names_it && PyObject_HasAttrString(error.value(), "add_note")) {
        Ref added = Ref::steal(PyObject_CallMethod(error.value(), "add_note", "s", note));
        if (!added) PyErr_Clear();  // the import's own error is the one to report
    }
    error.restore();
    return Ref();
}

Ref import_from(const char* module, const char* name) {
    Ref module_name = Ref::steal(PyUnicode_FromString(module));
    Ref attr = Ref::steal(PyUnicode_FromString(name));
    Ref fromlist = Ref::steal(attr ? PyTuple_Pack(1, attr.get()) : nullptr);
    if (!module_name || !fromlist) return Ref();
    Ref imported =
        Ref::steal(PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, fromlist.get(), 0));
    if (!imported) return Ref();
    Ref value = Ref::steal(PyObject_GetAttr(imported.get(), attr.get()));
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Ref();
    PyErr_Clear();
    Ref path = Ref::steal(PyModule_GetFilenameObject(imported.get()));
    if (!path) PyErr_Clear();
    Ref message = Ref::steal(path ? PyUnicode_FromFormat("cannot import name '%s' from '%s' (%U)", name, module,
                                                         path.get())
                                  : PyUnicode_FromFormat("cannot import name '%s' from '%s' (unknown location)",
                                                         name, module));
    if (message) PyErr_SetImportError(message.get(), module_name.get(), path ? path.get() : Py_None);
    return Ref();
}

bool bind(PyObject* module, const char* name, Ref value) {
    // Module attributes live in the module dict; binding order is insertion order.
    return value && PyObject_SetAttrString(module, name, value.get()) == 0;
}

bool bind_function(PyObject* module, const FunctionSpec& spec, PyObject* defaults, PyObject* kwdefaults) {
    return bind(module, spec.name, make_function(spec, module, defaults, kwdefaults));
}

}  // namespace norla
