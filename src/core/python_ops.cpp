/*
 * Each operation calls the C API function that the same Python expression runs, wrapping the new
 * reference in a Ref, so an empty Ref always means the interpreter's exception is set. Subscripts
 * build their keys as objects first (an int, a slice, a tuple of slice and key), so __getitem__
 * receives exactly what obj[...] would pass it. Each step that depends on an earlier one returns
 * an empty Ref at once when that one failed, leaving its exception in place.
 */
#include "core/python_ops.hpp"

namespace norla::ops {

namespace {

// A slice as the compiler builds it for `start:stop:step` (absent parts None).
Ref slice(PyObject* start, PyObject* stop, PyObject* step) {
    // PySlice_New stores None for each part passed as nullptr, so slice(nullptr, nullptr, nullptr)
    // is the key of a bare `:`.
    return Ref::steal(PySlice_New(start, stop, step));
}

}  // namespace

Ref int_object(Py_ssize_t value) { return Ref::steal(PyLong_FromSsize_t(value)); }

Ref float_object(double value) { return Ref::steal(PyFloat_FromDouble(value)); }

Ref add(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Add(a, b)); }

Ref subtract(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Subtract(a, b)); }

Ref multiply(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Multiply(a, b)); }

Ref divide(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_TrueDivide(a, b)); }

int compare(PyObject* a, PyObject* b, int op) {
    // The comparison's own result reduced to its truth value, as `if` does
    // (numpy's bool scalar, or the error of an array's ambiguous truth).
    Ref result = Ref::steal(PyObject_RichCompare(a, b, op));
    return result ? PyObject_IsTrue(result.get()) : -1;
}

Ref compare_values(PyObject* a, PyObject* b, int op) {
    return Ref::steal(PyObject_RichCompare(a, b, op));
}

Ref max_of(PyObject* first, PyObject* second) {
    // Compared as second > first, the operand order the built-in uses: with first NaN and second
    // 1.0 the test is false, so NaN comes back, as max(nan, 1.0) gives.
    const int second_wins = compare(second, first, Py_GT);
    if (second_wins < 0) return Ref();
    // The chosen operand is borrowed with a new reference, so the caller owns the result whichever
    // operand it is.
    return Ref::borrow(second_wins ? second : first);
}

Ref min_of(PyObject* first, PyObject* second) {
    const int second_wins = compare(second, first, Py_LT);
    if (second_wins < 0) return Ref();
    return Ref::borrow(second_wins ? second : first);
}

Ref to_float(PyObject* value) { return Ref::steal(PyNumber_Float(value)); }

int is_instance(PyObject* value, PyTypeObject* type) {
    return PyObject_IsInstance(value, reinterpret_cast<PyObject*>(type));
}

Ref item(PyObject* obj, PyObject* key) { return Ref::steal(PyObject_GetItem(obj, key)); }

Ref item_at(PyObject* obj, Py_ssize_t index) {
    Ref key = int_object(index);
    return key ? item(obj, key.get()) : Ref();
}

Ref column(PyObject* obj, PyObject* key) {
    Ref all = slice(nullptr, nullptr, nullptr);
    // The key is the tuple (slice(None, None, None), key), the very object obj[:, key] hands to
    // __getitem__.
    Ref pair = all ? tuple_of({all.get(), key}) : Ref();
    return pair ? item(obj, pair.get()) : Ref();
}

Ref column_at(PyObject* obj, Py_ssize_t k) {
    Ref key = int_object(k);
    return key ? column(obj, key.get()) : Ref();
}

Ref slice_from(Py_ssize_t start) {
    Ref first = int_object(start);
    return first ? slice(first.get(), nullptr, nullptr) : Ref();
}

Ref slice_to(PyObject* stop) { return slice(nullptr, stop, nullptr); }

Ref reversed(PyObject* obj) {
    Ref step = int_object(-1);
    // The key is slice(None, None, -1), so a numpy array returns a reversed view and a list a
    // reversed copy.
    Ref key = step ? slice(nullptr, nullptr, step.get()) : Ref();
    return key ? item(obj, key.get()) : Ref();
}

Ref list_of(std::initializer_list<PyObject*> items) {
    // PyList_New leaves every slot NULL; each one is filled below before the list is returned, so
    // no caller ever sees an empty slot.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return Ref();
    Py_ssize_t k = 0;
    for (PyObject* element : items) {
        // SET_ITEM steals a reference, so one is added for each element and the caller keeps its
        // own.
        Py_INCREF(element);
        PyList_SET_ITEM(list.get(), k++, element);
    }
    return list;
}

Ref tuple_of(std::initializer_list<PyObject*> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return Ref();
    Py_ssize_t k = 0;
    for (PyObject* element : items) {
        Py_INCREF(element);
        PyTuple_SET_ITEM(tuple.get(), k++, element);
    }
    return tuple;
}

}  // namespace norla::ops
