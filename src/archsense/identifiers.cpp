/*
 * Resolves architecture identifiers at call time, each function looking up ModelArchitecture in
 * the given globals afresh, so a rebound class or attribute is seen by the next call.
 * valid_architectures walks dir() of that class and collects every attribute value whose name does
 * not start with "_", while lowered and as_text give the interpreter's own str.lower and format
 * results.
 */
#include "archsense/identifiers.hpp"

#include "core/calls.hpp"
#include "core/globals.hpp"

namespace norla::archsense {

namespace {

Name model_architecture_name("ModelArchitecture"), lower_name("lower"), startswith_name("startswith"),
    underscore("_");

// name.startswith("_"): 1, 0, or -1 with an exception set. dir() of a class
// gives plain strings; anything else (from a custom __dir__) is asked itself.
int is_private(PyObject* name) {
    PyObject* prefix = underscore.get();
    if (!prefix) return -1;
    // An exact str takes the C fast path; direction -1 makes the match test the start of the
    // string.
    if (PyUnicode_CheckExact(name)) return static_cast<int>(PyUnicode_Tailmatch(name, prefix, 0, PY_SSIZE_T_MAX, -1));
    Ref answer = norla::call_method(name, startswith_name, {prefix});
    return answer ? PyObject_IsTrue(answer.get()) : -1;
}

}  // namespace

Ref architecture_value(PyObject* globals, Name& attribute) {
    Ref holder = norla::lookup_global(globals, model_architecture_name);
    return holder ? norla::get_attr(holder.get(), attribute) : Ref();
}

Ref valid_architectures(PyObject* globals) {
    Ref holder = norla::lookup_global(globals, model_architecture_name);
    Ref names = Ref::steal(holder ? PyObject_Dir(holder.get()) : nullptr);
    Ref iterator = Ref::steal(names ? PyObject_GetIter(names.get()) : nullptr);
    Ref values = Ref::steal(iterator ? PyList_New(0) : nullptr);
    if (!values) return Ref();
    // PyIter_Next gives null both at the end and on error; the PyErr_Occurred check after the loop
    // tells the two apart.
    while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
        int skip = is_private(name.get());
        if (skip < 0) return Ref();
        if (skip) continue;
        Ref value = Ref::steal(PyObject_GetAttr(holder.get(), name.get()));
        if (!value || PyList_Append(values.get(), value.get()) < 0) return Ref();
    }
    if (PyErr_Occurred()) return Ref();
    return values;
}

Ref lowered(PyObject* text) { return norla::call_method(text, lower_name, {}); }

Ref as_text(PyObject* value) { return Ref::steal(PyObject_Format(value, nullptr)); }

}  // namespace norla::archsense
