// The one way the package defines its static types: a function fills a
// PyTypeObject once at load time, and ready_type() readies it on first use.
#pragma once

#include "core/ref.hpp"

namespace norla {

// A type object with only the header set, for the filling function.
inline PyTypeObject blank_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    return type;
}

// The type, readied if it was not yet; nullptr with an exception set on
// failure.
inline PyTypeObject* ready_type(PyTypeObject& type) {
    if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) return nullptr;
    return &type;
}

}  // namespace norla
