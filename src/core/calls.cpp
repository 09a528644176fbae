/*
 * Thin wrappers over the vectorcall API. call passes the initializer_list's storage as the
 * argument array, while the other two copy their arguments into a stack array of kMaxCallArgs
 * slots and raise SystemError when it would overflow.
 */
#include "core/calls.hpp"

#include <cstddef>

namespace norla {

namespace {

constexpr std::size_t kMaxCallArgs = 8;

Ref too_many_arguments() {
    PyErr_SetString(PyExc_SystemError, "too many call arguments");
    return Ref();
}

}  // namespace

Ref call(PyObject* callable, std::initializer_list<PyObject*> positional) {
    return Ref::steal(PyObject_Vectorcall(callable, positional.begin(), positional.size(), nullptr));
}

Ref call_with_keywords(PyObject* callable, std::initializer_list<PyObject*> positional,
                       std::initializer_list<std::pair<Name*, PyObject*>> keywords) {
    PyObject* args[kMaxCallArgs];
    // Checked before any write into args: six positional arguments and three keywords make 9 > 8
    // and fail.
    if (positional.size() + keywords.size() > kMaxCallArgs) return too_many_arguments();
    Ref kwnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    if (!kwnames) return Ref();
    std::size_t n = 0;
    for (PyObject* arg : positional) args[n++] = arg;
    Py_ssize_t k = 0;
    for (const auto& keyword : keywords) {
        PyObject* key = keyword.first->get();
        if (!key) return Ref();
        // PyTuple_SET_ITEM steals a reference, so this keeps the Name's own.
        Py_INCREF(key);
        PyTuple_SET_ITEM(kwnames.get(), k++, key);
        args[n++] = keyword.second;
    }
    // nargsf counts only the positional slots; the keyword values follow them in the order of
    // kwnames.
    return Ref::steal(PyObject_Vectorcall(callable, args, positional.size(), kwnames.get()));
}

Ref call_method(PyObject* obj, Name& name, std::initializer_list<PyObject*> positional) {
    PyObject* key = name.get();
    if (!key) return Ref();
    if (positional.size() + 1 > kMaxCallArgs) return too_many_arguments();
    PyObject* args[kMaxCallArgs];
    args[0] = obj;
    std::size_t n = 1;
    for (PyObject* arg : positional) args[n++] = arg;
    return Ref::steal(PyObject_VectorcallMethod(key, args, n, nullptr));
}

}  // namespace norla
