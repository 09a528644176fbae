#include "core/type_lookup.hpp"

#include "core/unstable_interfaces.hpp"

namespace norla {

PyObject* type_attribute(PyTypeObject* type, Name& name) {
    PyObject* key = name.get();
    if (!key) {
        PyErr_Clear();
        return nullptr;
    }
    // A lookup of special methods (and the checks that stand in for them)
    // must run no descriptor or __getattr__; CPython 3.9 offers that only
    // privately (see unstable_interfaces.hpp).
    return unstable::lookup_in_mro(type, key);
}

Ref lookup_special(PyObject* obj, Name& name, bool& needs_self) {
    needs_self = false;
    // Held: the descriptor's __get__ may run code that drops it from the type.
    Ref found = Ref::borrow(type_attribute(Py_TYPE(obj), name));
    if (!found) return Ref();
    if (PyType_HasFeature(Py_TYPE(found.get()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        needs_self = true;
        return found;
    }
    descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
    if (!get) return found;
    return Ref::steal(get(found.get(), obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
}

}  // namespace norla
