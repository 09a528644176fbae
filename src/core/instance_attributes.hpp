// Instance attributes read and written as generic attribute access does,
// straight through the instance's __dict__ where that is provably the same:
// the type uses generic attribute access and resolves none of the names (no
// descriptor, no class attribute), so `obj.name` is the dict's entry or an
// AttributeError, and `obj.name = value` stores into the dict.
#pragma once

#include "core/type_facts.hpp"

#include <cstddef>

namespace norla {

// Inline: the queue's put calls these several times per item.

// The instance's __dict__ when it has one that is exactly a dict, else
// empty; no exception is left set (callers then take the general route).
inline Ref exact_instance_dict(PyObject* obj) {
    Ref dict = Ref::steal(PyObject_GenericGetDict(obj, nullptr));
    if (dict && PyDict_CheckExact(dict.get())) return dict;
    PyErr_Clear();
    return Ref();
}

// The same dict borrowed: the instance keeps its own reference to it, so the
// pointer is good until Python code runs (which may replace __dict__).
inline PyObject* borrowed_instance_dict(PyObject* obj) { return exact_instance_dict(obj).get(); }

// The borrowed value of `name` in `dict`, or nullptr when it is absent or
// the lookup failed; no exception is left set.
inline PyObject* dict_entry(PyObject* dict, Name& name) {
    PyObject* key = name.get();
    PyObject* value = key ? PyDict_GetItemWithError(dict, key) : nullptr;
    if (!value) PyErr_Clear();
    return value;
}

// `plain` says whether the names the caller reads are plain for a type.
// Each read and write checks it at that moment: code that ran in between
// (a finaliser, a logger) may have changed the type or replaced __dict__.
Ref read_instance_attribute(PyObject* obj, Name& name, TypeFacts& plain);
int write_instance_attribute(PyObject* obj, Name& name, PyObject* value, TypeFacts& plain);

// For a TypeFacts check: generic attribute access (get and set) and none of
// the `count` names in `names` on the type.
bool type_leaves_to_instance(PyTypeObject* type, Name* const* names, std::size_t count);

}  // namespace norla
