// Creating a class in a module body the way a class statement does.
#pragma once

#include "core/ref.hpp"

#include <initializer_list>
#include <utility>

namespace spillq {

// One name of the class body and the value it binds, in body order.
using ClassEntry = std::pair<const char*, PyObject*>;

// class <name>(<base>): with a docstring and the given body entries.
// The metaclass is derived from the base, the namespace comes from its
// __prepare__ when it has one, the body stores __module__ (the name
// __name__ as the body sees it), __qualname__, __doc__ and then `entries`,
// and the class is the metaclass called with name, bases and namespace.
norla::Ref make_class(PyObject* globals, const char* name, PyObject* base, const char* doc,
                      std::initializer_list<ClassEntry> entries) noexcept;

}  // namespace spillq
