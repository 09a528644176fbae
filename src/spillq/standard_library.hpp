// Recognising the standard library's own classes and functions, which the
// direct routes stand in for, and holding them for the process's life.
#pragma once

#include "core/ref.hpp"
#include "core/type_lookup.hpp"

namespace norla::spillq {

// True when `function` is a Python function whose __module__ and
// __qualname__ are `module` and `qualname` (a patched-in replacement is not).
bool defined_by(PyObject* function, const char* module, const char* qualname);

// slot = value with a new strong reference kept for the life of the
// process (module objects of a single-phase extension are never freed);
// replaces one held from an earlier, failed import.
void keep(PyObject*& slot, PyObject* value);

}  // namespace norla::spillq
