/*
 * Turns an argument into what its Conversion asks for. A value already of the exact type is
 * borrowed, a number is converted by int() or float(), and anything else raises TypeError naming
 * the parameter. check_result applies the same exactness to a result.
 */
#include "core/conversions.hpp"

namespace norla {
namespace {

// A number, as the interpreter counts one: its type offers integer, index or
// float conversion, or it is complex.
bool is_number(PyObject* value) {
    // A complex value passes, so any error for it comes from int() or float() themselves, not from
    // wrong_type.
    if (PyComplex_Check(value)) return true;
    const PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
    return nb && (nb->nb_int || nb->nb_index || nb->nb_float);
}

Ref wrong_type(const char* name, const char* expected, PyObject* value) {
    PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected %s, got %s)", name,
                 expected, Py_TYPE(value)->tp_name);
    return Ref();
}

}  // namespace

Ref convert_argument(PyObject* value, Conversion conversion, const char* name) {
    switch (conversion) {
        case Conversion::None:
            return Ref::borrow(value);
        case Conversion::Int:
            if (PyLong_CheckExact(value)) return Ref::borrow(value);
            // True is not an exact int, so it is converted: int(True) gives 1.
            if (!is_number(value)) return wrong_type(name, "int", value);
            return Ref::steal(PyNumber_Long(value));
        case Conversion::OptionalFloat:
            if (value == Py_None || PyFloat_CheckExact(value)) return Ref::borrow(value);
            if (!is_number(value)) return wrong_type(name, "float or None", value);
            return Ref::steal(PyNumber_Float(value));
        case Conversion::Bool: {
            // Accepts any object; the result is negative only when its truth test raised.
            int truth = PyObject_IsTrue(value);
            if (truth < 0) return Ref();
            return Ref::borrow(truth ? Py_True : Py_False);
        }
        case Conversion::ExactStr:
            if (PyUnicode_CheckExact(value)) return Ref::borrow(value);
            return wrong_type(name, "str", value);
        case Conversion::OptionalStr:
            if (value == Py_None || PyUnicode_CheckExact(value)) return Ref::borrow(value);
            return wrong_type(name, "str or None", value);
        case Conversion::ExactDict:
            if (PyDict_CheckExact(value)) return Ref::borrow(value);
            return wrong_type(name, "dict", value);
    }
    // Reached only for a value outside the enumerators, since every case returns.
    PyErr_SetString(PyExc_SystemError, "unknown argument conversion");
    return Ref();
}

Ref check_result(Ref result, ResultCheck check) {
    // An empty result keeps its exception and passes through unchanged.
    if (!result || check != ResultCheck::StrOrNone) return result;
    PyObject* value = result.get();
    if (value == Py_None || PyUnicode_CheckExact(value)) return result;
    PyErr_Format(PyExc_TypeError, "Expected str, got %s", Py_TYPE(value)->tp_name);
    return Ref();
}

}  // namespace norla
