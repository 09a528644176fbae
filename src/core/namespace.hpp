// Reads of module-level names at the moment of use, and call helpers.
#pragma once

#include "core/ref.hpp"

#include <initializer_list>
#include <utility>

namespace norla {

// Looks `name` up in a module namespace, then in the builtins, as a global
// name read in a function body would be; NameError when it is in neither.
Ref lookup_global(PyObject* globals, Name& name) noexcept;

inline Ref get_attr(PyObject* obj, Name& name) noexcept {
    PyObject* key = name.get();
    return key ? Ref::steal(PyObject_GetAttr(obj, key)) : Ref();
}

inline int set_attr(PyObject* obj, Name& name, PyObject* value) noexcept {
    PyObject* key = name.get();
    return key ? PyObject_SetAttr(obj, key, value) : -1;
}

// callable(*positional)
Ref call(PyObject* callable, std::initializer_list<PyObject*> positional) noexcept;

// callable(*positional, **dict(zip(names, values))); names in call order.
Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                       std::initializer_list<std::pair<Name*, PyObject*>> keywords) noexcept;

// obj.name(*positional)
Ref call_method(PyObject* obj, Name& name, std::initializer_list<PyObject*> positional) noexcept;

// Raises `type` with `message`; returns the empty Ref for `return fail(...)`.
Ref fail(PyObject* type, const char* message) noexcept;

}  // namespace norla
