// Argument conversions selected by a parameter's annotation.
#pragma once

#include "core/ref.hpp"

namespace norla {

enum class Conversion {
    None,            // unannotated or "Any": passed through untouched
    Int,             // "int": exact int kept, other numbers converted by int()
    OptionalFloat,   // "float | None": None or exact float kept, numbers by float()
    Bool,            // "bool": only the truth value is taken
    ExactStr,        // "str": exactly str
    OptionalStr,     // "Optional[str]": exactly str, or None
    ExactDict,       // "dict": exactly dict
};

// What a function's result must be.
enum class ResultCheck {
    None,       // anything
    StrOrNone,  // annotated "str": exactly str, or None
};

// True when `value` is already what the conversion gives (it would return
// `value` itself): the common case of a call, checked without a reference.
inline bool is_converted(PyObject* value, Conversion conversion) {
    switch (conversion) {
        case Conversion::None:
            return true;
        case Conversion::Int:
            return PyLong_CheckExact(value);
        case Conversion::OptionalFloat:
            return value == Py_None || PyFloat_CheckExact(value);
        case Conversion::Bool:
            return value == Py_True || value == Py_False;
        case Conversion::ExactStr:
            return PyUnicode_CheckExact(value);
        case Conversion::OptionalStr:
            return value == Py_None || PyUnicode_CheckExact(value);
        case Conversion::ExactDict:
            return PyDict_CheckExact(value);
    }
    return false;
}

// Converts one argument of parameter `name`. Returns a new reference, or an
// empty Ref with TypeError (naming the parameter) or the conversion's own
// error set.
Ref convert_argument(PyObject* value, Conversion conversion, const char* name);

// Checks a function's result; consumes `result`. Empty Ref with TypeError
// set when the result has the wrong type.
Ref check_result(Ref result, ResultCheck check);

}  // namespace norla
