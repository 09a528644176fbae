// Attribute access and calls, as the interpreter performs them for
// `obj.name`, `obj.name = value`, `f(...)` and `obj.name(...)`.
#pragma once

#include "core/ref.hpp"

#include <initializer_list>
#include <utility>

namespace norla {

inline Ref get_attr(PyObject* obj, Name& name) {
    PyObject* key = name.get();
    return key ? Ref::steal(PyObject_GetAttr(obj, key)) : Ref();
}

inline int set_attr(PyObject* obj, Name& name, PyObject* value) {
    PyObject* key = name.get();
    return key ? PyObject_SetAttr(obj, key, value) : -1;
}

// callable(*positional)
Ref call(PyObject* callable, std::initializer_list<PyObject*> positional);

// callable(*positional, **dict(zip(names, values))); names in call order.
Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                       std::initializer_list<std::pair<Name*, PyObject*>> keywords);

// obj.name(*positional)
Ref call_method(PyObject* obj, Name& name, std::initializer_list<PyObject*> positional);

}  // namespace norla
