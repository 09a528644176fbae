// Annotations of the native function type: the declared text as a dict, and
// from 3.14 on the __annotate__/__annotations__ pair of Python functions,
// which functools.wraps, annotationlib and typing read.
#include "core/function_annotations.hpp"

#include "core/unstable_interfaces.hpp"

#include <cstddef>

namespace norla {

Ref declared_annotations(const FunctionSpec& spec, PyObject* param_names) {
    Ref annotations = Ref::steal(PyDict_New());
    if (!annotations) return Ref();
    for (std::size_t i = 0; i < spec.param_count; ++i) {
        if (!spec.params[i].annotation) continue;
        Ref text = Ref::steal(PyUnicode_FromString(spec.params[i].annotation));
        PyObject* pname = PyTuple_GET_ITEM(param_names, static_cast<Py_ssize_t>(i));
        if (!text || PyDict_SetItem(annotations.get(), pname, text.get()) < 0) return Ref();
    }
    if (spec.return_annotation) {
        static Name return_key("return");
        Ref text = Ref::steal(PyUnicode_FromString(spec.return_annotation));
        if (!text || !return_key.get() || PyDict_SetItem(annotations.get(), return_key.get(), text.get()) < 0)
            return Ref();
    }
    return annotations;
}

#if PY_VERSION_HEX < 0x030E0000

PyObject* current_annotations(FunctionObject* fn) { return fn->annotations; }

#else

namespace {

FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

// __annotate__(format, /) of a native function. The annotations are text, and
// for text every format has the same answer: a Python function annotated
// with strings gives those strings as values, as forward references and as
// source. The compiler's __annotate__ answers VALUE only and leaves the other
// formats to annotationlib, which re-runs its bytecode under fake globals;
// there is no bytecode here, so this one answers them all itself. A new dict
// each call, from the declaration, whatever was done to __annotations__.
PyObject* annotate_declared(PyObject* self, PyObject* format) {
    int overflow = 0;
    const long requested = PyLong_AsLongAndOverflow(format, &overflow);
    if (requested == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || requested < unstable::kAnnotateValueFormat || requested > unstable::kAnnotateStringFormat) {
        PyErr_SetNone(PyExc_NotImplementedError);
        return nullptr;
    }
    FunctionObject* fn = as_function(self);
    return declared_annotations(*fn->spec, fn->param_names).release();
}

PyMethodDef annotate_method = {
    "__annotate__", annotate_declared, METH_O,
    "__annotate__($self, format, /)\n--\n\nThe function's annotations in the given annotationlib.Format."};

bool declares_annotations(const FunctionSpec& spec) {
    if (spec.return_annotation) return true;
    for (std::size_t i = 0; i < spec.param_count; ++i)
        if (spec.params[i].annotation) return true;
    return false;
}

}  // namespace

bool attach_annotate(FunctionObject* fn) {
    if (!declares_annotations(*fn->spec)) return true;
    // Bound to the function (a cycle the collector sees through both
    // traversals) so that it reads the declaration of whichever function it
    // came from.
    fn->annotate = PyCFunction_NewEx(&annotate_method, reinterpret_cast<PyObject*>(fn), fn->module_name);
    return fn->annotate != nullptr;
}

PyObject* current_annotations(FunctionObject* fn) {
    if (fn->annotations) return fn->annotations;
    Ref made;
    if (fn->annotate) {
        Ref value_format = Ref::steal(PyLong_FromLong(unstable::kAnnotateValueFormat));
        if (!value_format) return nullptr;
        // The callable may be anyone's: hold it across the call, which can
        // replace it.
        Ref annotate = Ref::borrow(fn->annotate);
        made = Ref::steal(PyObject_CallOneArg(annotate.get(), value_format.get()));
        if (!made) return nullptr;
        if (!PyDict_Check(made.get())) {
            // The interpreter's own message for a Python function.
            unstable::raise_annotate_not_dict(made.get());
            return nullptr;
        }
    } else {
        made = Ref::steal(PyDict_New());
        if (!made) return nullptr;
    }
    // As for a Python function, the dict just made wins over one that the
    // call itself may have stored.
    Py_XSETREF(fn->annotations, made.release());
    return fn->annotations;
}

PyObject* get_annotate(PyObject* self, void*) {
    PyObject* annotate = as_function(self)->annotate;
    return Ref::borrow(annotate ? annotate : Py_None).release();
}

int set_annotate(PyObject* self, PyObject* value, void*) {
    FunctionObject* fn = as_function(self);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ cannot be deleted");
        return -1;
    }
    if (value == Py_None) {
        // Annotations already made stay, as they do on a Python function.
        Py_CLEAR(fn->annotate);
        return 0;
    }
    if (!PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ must be callable or None");
        return -1;
    }
    Py_XSETREF(fn->annotate, Ref::borrow(value).release());
    Py_CLEAR(fn->annotations);
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    return Ref::borrow(current_annotations(as_function(self))).release();
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    FunctionObject* fn = as_function(self);
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(fn->annotations, Ref::borrow(value).release());
    Py_CLEAR(fn->annotate);
    return 0;
}

#endif

}  // namespace norla
