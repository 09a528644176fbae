// The interpreter's own operations, one expression at a time, for code that
// must behave exactly like the same expression written in Python: operators
// dispatch to the operands' types (numpy's promotion, warnings and errors
// included), subscripts build the same keys the compiler would.
//
// Every function takes live (non-null) objects and returns a new reference,
// or an empty Ref with the Python exception set.
#pragma once

#include "core/ref.hpp"

#include <initializer_list>

namespace norla::ops {

Ref int_object(Py_ssize_t value);
Ref float_object(double value);

// a + b, a - b, a * b, a / b (true division)
Ref add(PyObject* a, PyObject* b);
Ref subtract(PyObject* a, PyObject* b);
Ref multiply(PyObject* a, PyObject* b);
Ref divide(PyObject* a, PyObject* b);

// bool(a <op> b), op one of Py_LT ... Py_GE: 1, 0, or -1 with an exception set.
int compare(PyObject* a, PyObject* b, int op);

// a <op> b, the comparison's own result (an array for array operands).
Ref compare_values(PyObject* a, PyObject* b, int op);

// The built-ins max(first, second) and min(first, second): `second` only
// when it compares strictly greater (smaller), so a tie or a NaN keeps
// `first`.
Ref max_of(PyObject* first, PyObject* second);
Ref min_of(PyObject* first, PyObject* second);

// float(value): an exact float comes back unchanged.
Ref to_float(PyObject* value);

// isinstance(value, type) with the interpreter's rules (__class__ included):
// 1, 0, or -1 with an exception set.
int is_instance(PyObject* value, PyTypeObject* type);

// obj[key], and obj[index] with an int index
Ref item(PyObject* obj, PyObject* key);
Ref item_at(PyObject* obj, Py_ssize_t index);

// obj[:, k]: one column of a two-dimensional array.
Ref column_at(PyObject* obj, Py_ssize_t k);
// obj[:, key] for a key that already is an object (an int of the caller's).
Ref column(PyObject* obj, PyObject* key);
// Keys of obj[start:] and obj[:stop], as the compiler builds them.
Ref slice_from(Py_ssize_t start);
Ref slice_to(PyObject* stop);
// obj[::-1]
Ref reversed(PyObject* obj);

// new list [items...]; new tuple (items...)
Ref list_of(std::initializer_list<PyObject*> items);
Ref tuple_of(std::initializer_list<PyObject*> items);

}  // namespace norla::ops
