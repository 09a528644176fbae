// Reads of the architecture identifiers at call time: always through the
// ModelArchitecture currently bound in the module, so that callers who rebind
// the class, one of its attributes, or add one, change later calls.
#pragma once

#include "core/ref.hpp"

namespace norla::archsense {

// ModelArchitecture.<attribute>, both looked up now.
norla::Ref architecture_value(PyObject* globals, norla::Name& attribute);

// The values of the attributes that dir(ModelArchitecture) lists and whose
// names do not start with "_", in dir() order; a new list on every call.
norla::Ref valid_architectures(PyObject* globals);

// text.lower(), as the interpreter's str.lower.
norla::Ref lowered(PyObject* text);

// format(value, ""): the text an f-string would insert.
norla::Ref as_text(PyObject* value);

}  // namespace norla::archsense
