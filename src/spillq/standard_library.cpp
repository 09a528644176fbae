#include "spillq/standard_library.hpp"

#include "core/namespace.hpp"

#include <cstring>

namespace spillq {
namespace {

norla::Name module_attr("__module__"), qualname_attr("__qualname__");

bool text_equals(PyObject* obj, norla::Name& attribute, const char* expected) noexcept {
    norla::Ref value = norla::get_attr(obj, attribute);
    const char* text = value && PyUnicode_Check(value.get()) ? PyUnicode_AsUTF8(value.get()) : nullptr;
    if (!text) PyErr_Clear();
    return text && std::strcmp(text, expected) == 0;
}

}  // namespace

bool defined_by(PyObject* function, const char* module, const char* qualname) noexcept {
    return PyFunction_Check(function) && text_equals(function, module_attr, module) &&
           text_equals(function, qualname_attr, qualname);
}

void keep(PyObject*& slot, PyObject* value) noexcept {
    Py_XINCREF(value);
    Py_XSETREF(slot, value);
}

PyObject* type_attribute(PyTypeObject* type, norla::Name& name) noexcept {
    PyObject* key = name.get();
    if (!key) {
        PyErr_Clear();
        return nullptr;
    }
    return _PyType_Lookup(type, key);
}

}  // namespace spillq
