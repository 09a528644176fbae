// Writable string attributes of native objects (__name__, __qualname__),
// with the interpreter's TypeError for anything but a str.
#pragma once

#include "core/ref.hpp"

namespace norla {

// *field = value for a setter of attribute `attribute`; 0, or -1 with
// TypeError set (deleting counts as setting a non-string).
inline int set_string_field(PyObject** field, PyObject* value, const char* attribute) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", attribute);
        return -1;
    }
    Py_INCREF(value);
    Py_SETREF(*field, value);
    return 0;
}

}  // namespace norla
