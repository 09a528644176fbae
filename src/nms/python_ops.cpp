/*
 * Wrappers over the CPython C API that express each Python operation the NMS steps need as one
 * call returning a Ref. A failing call yields an empty Ref with the Python error left set, so
 * callers chain steps with a null check each. Slices and key tuples are built the way Python
 * subscripts build them, so item, column and reversed reproduce a[1:], a[:, k] and a[::-1]. numpy
 * functions are fetched by name through the calling module's globals at each use.
 */
#include "nms/python_ops.hpp"

#include "core/namespace.hpp"

namespace norla::python_ops {

namespace {

// The global under which the module body binds numpy.
Name np_name("np");

// A slice as the compiler builds it for `start:stop:step` (absent parts None).
Ref slice(PyObject* start, PyObject* stop, PyObject* step) noexcept {
    // PySlice_New treats each null part as None.
    return Ref::steal(PySlice_New(start, stop, step));
}

}  // namespace

Ref int_object(Py_ssize_t value) noexcept { return Ref::steal(PyLong_FromSsize_t(value)); }

Ref float_object(double value) noexcept { return Ref::steal(PyFloat_FromDouble(value)); }

Ref add(PyObject* a, PyObject* b) noexcept { return Ref::steal(PyNumber_Add(a, b)); }

Ref subtract(PyObject* a, PyObject* b) noexcept { return Ref::steal(PyNumber_Subtract(a, b)); }

Ref multiply(PyObject* a, PyObject* b) noexcept { return Ref::steal(PyNumber_Multiply(a, b)); }

Ref divide(PyObject* a, PyObject* b) noexcept { return Ref::steal(PyNumber_TrueDivide(a, b)); }

int compare(PyObject* a, PyObject* b, int op) noexcept {
    // The comparison's own result reduced to its truth value, as `if` does
    // (numpy's bool scalar, or the error of an array's ambiguous truth).
    Ref result = Ref::steal(PyObject_RichCompare(a, b, op));
    // -1 covers both a failed comparison and a result whose truth value raises.
    return result ? PyObject_IsTrue(result.get()) : -1;
}

Ref compare_values(PyObject* a, PyObject* b, int op) noexcept {
    return Ref::steal(PyObject_RichCompare(a, b, op));
}

Ref max_of(PyObject* first, PyObject* second) noexcept {
    // Only a strictly greater second wins, so on equal values the first argument is returned.
    const int second_wins = compare(second, first, Py_GT);
    if (second_wins < 0) return Ref();
    // The result is one of the two argument objects, not a new value.
    return Ref::borrow(second_wins ? second : first);
}

Ref min_of(PyObject* first, PyObject* second) noexcept {
    // Only a strictly smaller second wins; ties keep the first argument.
    const int second_wins = compare(second, first, Py_LT);
    if (second_wins < 0) return Ref();
    return Ref::borrow(second_wins ? second : first);
}

Ref to_float(PyObject* value) noexcept { return Ref::steal(PyNumber_Float(value)); }

int is_instance(PyObject* value, PyTypeObject* type) noexcept {
    return PyObject_IsInstance(value, reinterpret_cast<PyObject*>(type));
}

Ref item(PyObject* obj, PyObject* key) noexcept { return Ref::steal(PyObject_GetItem(obj, key)); }

Ref item_at(PyObject* obj, Py_ssize_t index) noexcept {
    Ref key = int_object(index);
    return key ? item(obj, key.get()) : Ref();
}

Ref column(PyObject* obj, PyObject* key) noexcept {
    Ref all = slice(nullptr, nullptr, nullptr);
    // The key (slice(None), key) is what a[:, key] hands to __getitem__; for k = 2 this selects
    // a[:, 2].
    Ref pair = all ? tuple_of({all.get(), key}) : Ref();
    return pair ? item(obj, pair.get()) : Ref();
}

Ref column_at(PyObject* obj, Py_ssize_t k) noexcept {
    Ref key = int_object(k);
    return key ? column(obj, key.get()) : Ref();
}

Ref slice_from(Py_ssize_t start) noexcept {
    Ref first = int_object(start);
    return first ? slice(first.get(), nullptr, nullptr) : Ref();
}

Ref slice_to(PyObject* stop) noexcept { return slice(nullptr, stop, nullptr); }

Ref reversed(PyObject* obj) noexcept {
    Ref step = int_object(-1);
    // slice(None, None, -1) is the key of a[::-1].
    Ref key = step ? slice(nullptr, nullptr, step.get()) : Ref();
    return key ? item(obj, key.get()) : Ref();
}

Ref list_of(std::initializer_list<PyObject*> items) noexcept {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return Ref();
    Py_ssize_t k = 0;
    for (PyObject* element : items) {
        // PyList_SET_ITEM takes over a reference, so each element is increfed first and the caller
        // keeps its own.
        Py_INCREF(element);
        PyList_SET_ITEM(list.get(), k++, element);
    }
    return list;
}

Ref tuple_of(std::initializer_list<PyObject*> items) noexcept {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) return Ref();
    Py_ssize_t k = 0;
    for (PyObject* element : items) {
        // PyTuple_SET_ITEM also takes over a reference, hence the incref before storing.
        Py_INCREF(element);
        PyTuple_SET_ITEM(tuple.get(), k++, element);
    }
    return tuple;
}

Ref numpy_function(const Call& call, Name& name) noexcept {
    // A missing np global or attribute leaves the error set and an empty Ref.
    Ref np = lookup_global(call.globals(), np_name);
    return np ? get_attr(np.get(), name) : Ref();
}

}  // namespace norla::python_ops
