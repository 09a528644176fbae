// Recognising the standard library's own classes and functions, which the
// direct routes stand in for.
#pragma once

#include "core/ref.hpp"
#include "core/type_lookup.hpp"

namespace norla::spillq {

// True when `function` is a Python function whose __module__ and
// __qualname__ are `module` and `qualname` (a patched-in replacement is not).
bool defined_by(PyObject* function, const char* module, const char* qualname);

}  // namespace norla::spillq
