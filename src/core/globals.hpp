// Module-level names read at the moment of use, as a function body reads a
// global: rebinding a module attribute changes later calls.
#pragma once

#include "core/function.hpp"
#include "core/ref.hpp"

namespace norla {

// `name` from a module namespace, then from the builtins; NameError when it
// is in neither.
Ref lookup_global(PyObject* globals, Name& name);

// `module.attribute` for a module bound as the global `module` of the
// calling function's namespace (e.g. np.where), the global read first.
Ref global_attribute(const Call& call, Name& module, Name& attribute);

}  // namespace norla
