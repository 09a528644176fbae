// Recognising the standard library's own classes and functions, which the
// direct routes stand in for, and holding them for the process's life.
#pragma once

#include "core/ref.hpp"

namespace spillq {

// True when `function` is a Python function whose __module__ and
// __qualname__ are `module` and `qualname` (a patched-in replacement is not).
bool defined_by(PyObject* function, const char* module, const char* qualname) noexcept;

// slot = value with a new strong reference kept for the life of the
// process (module objects of a single-phase extension are never freed);
// replaces one held from an earlier, failed import.
void keep(PyObject*& slot, PyObject* value) noexcept;

// The attribute `name` found on the type `type` (its MRO), borrowed, or
// nullptr; no exception is left set.
PyObject* type_attribute(PyTypeObject* type, norla::Name& name) noexcept;

}  // namespace spillq
