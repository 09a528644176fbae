#include "core/class_statement.hpp"

#include "core/call_depth.hpp"
#include "core/calls.hpp"
#include "core/globals.hpp"

namespace norla {
namespace {

Name prepare_name("__prepare__"), dunder_name("__name__");

// A name read in a class body: the class namespace, then the module's
// globals, then the builtins.
Ref load_name(PyObject* ns, PyObject* globals, Name& name) {
    PyObject* key = name.get();
    if (!key) return Ref();
    if (PyDict_CheckExact(ns)) {
        PyObject* found = PyDict_GetItemWithError(ns, key);
        if (found) return Ref::borrow(found);
        if (PyErr_Occurred()) return Ref();
    } else {
        Ref found = Ref::steal(PyObject_GetItem(ns, key));
        if (found) return found;
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return Ref();
        PyErr_Clear();
    }
    return lookup_global(globals, name);
}

bool store(PyObject* ns, PyObject* key, PyObject* value) {
    return (PyDict_CheckExact(ns) ? PyDict_SetItem(ns, key, value) : PyObject_SetItem(ns, key, value)) == 0;
}

bool store_name(PyObject* ns, const char* name, PyObject* value) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    return key && store(ns, key.get(), value);
}

// The namespace a class body runs in: metaclass.__prepare__(name, bases),
// or a plain dict for a metaclass without one.
Ref prepare_namespace(PyObject* metaclass, PyObject* name, PyObject* bases) {
    PyObject* key = prepare_name.get();
    if (!key) return Ref();
    Ref prepare = Ref::steal(PyObject_GetAttr(metaclass, key));
    if (!prepare) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Ref();
        PyErr_Clear();
        return Ref::steal(PyDict_New());
    }
    Ref ns = call(prepare.get(), {name, bases});
    if (ns && !PyMapping_Check(ns.get())) {
        const char* meta_name = PyType_Check(metaclass) ? reinterpret_cast<PyTypeObject*>(metaclass)->tp_name
                                                        : "<metaclass>";
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s", meta_name,
                     Py_TYPE(ns.get())->tp_name);
        return Ref();
    }
    return ns;
}

}  // namespace

Ref make_class(PyObject* globals, const char* name, PyObject* base, const char* doc, PyObject* body) {
    // __prepare__, the namespace's __setitem__ and the metaclass are Python
    // code that may create a class this way again.
    CallDepth depth;
    if (!depth.entered()) return Ref();
    Ref class_name = Ref::steal(PyUnicode_FromString(name));
    Ref bases = Ref::steal(PyTuple_Pack(1, base));
    if (!class_name || !bases) return Ref();
    // With one base and no explicit metaclass the most derived metaclass is
    // simply the base's type.
    PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(base));
    Ref ns = prepare_namespace(metaclass, class_name.get(), bases.get());
    if (!ns) return Ref();

    Ref module_name = load_name(ns.get(), globals, dunder_name);
    Ref doc_text = Ref::steal(PyUnicode_FromString(doc));
    if (!module_name || !doc_text || !store_name(ns.get(), "__module__", module_name.get()) ||
        !store_name(ns.get(), "__qualname__", class_name.get()) || !store_name(ns.get(), "__doc__", doc_text.get()))
        return Ref();
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(body, &position, &key, &value)) {
        if (!store(ns.get(), key, value)) return Ref();
    }
    return call(metaclass, {class_name.get(), bases.get(), ns.get()});
}

Ref make_method(PyObject* globals, const FunctionSpec& spec, PyObject* defaults, PyObject* kwdefaults) {
    PyObject* key = dunder_name.get();
    if (!key) return Ref();
    PyObject* module_name = PyDict_GetItemWithError(globals, key);
    if (!module_name) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "module namespace without __name__");
        return Ref();
    }
    return make_function_in(spec, module_name, globals, defaults, kwdefaults);
}

}  // namespace norla
