#include "core/instance_attributes.hpp"

#include "core/calls.hpp"
#include "core/type_lookup.hpp"

namespace norla {

namespace {

// The instance's __dict__ when the direct route applies, else empty (no
// exception left set).
Ref plain_dict(PyObject* obj, TypeFacts& plain) {
    return plain.hold_for(Py_TYPE(obj)) ? exact_instance_dict(obj) : Ref();
}

}  // namespace


bool type_leaves_to_instance(PyTypeObject* type, Name* const* names, std::size_t count) {
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (type_attribute(type, *names[i])) return false;
    return true;
}

Ref read_instance_attribute(PyObject* obj, Name& name, TypeFacts& plain) {
    PyObject* key = name.get();
    if (!key) return Ref();
    if (Ref dict = plain_dict(obj, plain)) {
        PyObject* value = PyDict_GetItemWithError(dict.get(), key);
        if (value) return Ref::borrow(value);
        if (PyErr_Occurred()) return Ref();
    }
    // Not in the dict (the AttributeError is generic access's own to raise)
    // or no direct route.
    return Ref::steal(PyObject_GetAttr(obj, key));
}

int write_instance_attribute(PyObject* obj, Name& name, PyObject* value, TypeFacts& plain) {
    PyObject* key = name.get();
    if (!key) return -1;
    if (Ref dict = plain_dict(obj, plain)) return PyDict_SetItem(dict.get(), key, value);
    return PyObject_SetAttr(obj, key, value);
}

}  // namespace norla
