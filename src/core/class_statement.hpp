// Creating a class in a module body the way a class statement does.
#pragma once

#include "core/function.hpp"
#include "core/ref.hpp"

namespace norla {

// class <name>(<base>): with a docstring and the names that `body` (a dict)
// binds, in its order. The metaclass is derived from the base, the namespace
// comes from its __prepare__ when it has one, the body stores __module__
// (the name __name__ as the body sees it), __qualname__, __doc__ and then
// the entries of `body`, and the class is the metaclass called with name,
// bases and namespace.
Ref make_class(PyObject* globals, const char* name, PyObject* base, const char* doc, PyObject* body);

// A function defined in a class body of the module whose namespace is
// `globals`: its __module__ is that namespace's __name__.
Ref make_method(PyObject* globals, const FunctionSpec& spec, PyObject* defaults = nullptr,
                PyObject* kwdefaults = nullptr);

}  // namespace norla
