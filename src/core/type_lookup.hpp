// Attributes found on a type the way the interpreter finds special methods:
// through the type's MRO, never the instance.
#pragma once

#include "core/ref.hpp"

namespace norla {

// The attribute `name` of `type` (its MRO), borrowed, or nullptr; no
// exception is left set.
PyObject* type_attribute(PyTypeObject* type, Name& name);

// A special method of `obj` as the interpreter looks it up: on its type.
// Functions and method descriptors come back unbound with `needs_self` set,
// which calls them exactly as binding would; other descriptors are bound
// through their __get__. Empty Ref without an exception when the type has no
// such attribute.
Ref lookup_special(PyObject* obj, Name& name, bool& needs_self);

}  // namespace norla
