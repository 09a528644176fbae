#include "core/module.hpp"

#include "core/calls.hpp"

namespace norla {

Ref import_module(const char* name) {
    Ref module_name = Ref::steal(PyUnicode_FromString(name));
    if (!module_name) return Ref();
    // With an empty fromlist, __import__ hands back the top-level package.
    return Ref::steal(PyImport_ImportModuleLevelObject(module_name.get(), nullptr, nullptr, nullptr, 0));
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
