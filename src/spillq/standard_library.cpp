/*
 * Tells the standard library's own Python functions apart from replacements by their __module__
 * and __qualname__ text; a non-function, a failed or non-str read, or any mismatch gives false,
 * with the error cleared.
 */
#include "spillq/standard_library.hpp"

#include "core/calls.hpp"
#include "spillq/names.hpp"

#include <cstring>

namespace norla::spillq {
namespace {

bool text_equals(PyObject* obj, norla::Name& attribute, const char* expected) {
    norla::Ref value = norla::get_attr(obj, attribute);
    // A str subclass passes this check too.
    const char* text = value && PyUnicode_Check(value.get()) ? PyUnicode_AsUTF8(value.get()) : nullptr;
    if (!text) PyErr_Clear();
    return text && std::strcmp(text, expected) == 0;
}

}  // namespace

bool defined_by(PyObject* function, const char* module, const char* qualname) {
    return PyFunction_Check(function) && text_equals(function, module_attr, module) &&
           text_equals(function, qualname_attr, qualname);
}

}  // namespace norla::spillq
