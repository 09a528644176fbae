// The native function type: storage of the Python-visible metadata, calls,
// method binding and the protocols that code around functions relies on.
#include "core/function_object.hpp"

#include "core/boundary.hpp"
#include "core/call_depth.hpp"
#include "core/function_annotations.hpp"
#include "core/static_type.hpp"
#include "core/string_field.hpp"

#include <cstddef>
#include <structmember.h>

namespace norla {

// Borrowed: the function object holds its own reference to the namespace, so it stays alive while
// the call runs.
PyObject* Call::globals() const noexcept { return function->globals; }

namespace {

NORLA_BOUNDARY PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                                             PyObject* kwnames) {
    auto* fn = reinterpret_cast<FunctionObject*>(callable);
    try {
        // Binding is part of the call's level: a conversion runs the
        // argument's __int__, __float__ or __bool__, which may call here
        // again, and must do so under the depth count and the stack check.
        CallDepth depth;
        if (!depth.entered()) return nullptr;
        // bound owns the bound argument references for the whole body call, and raw passes the
        // body borrowed pointers to them in declaration order.
        Ref bound[kMaxParams];
        if (!bind_arguments(fn, args, nargsf, kwnames, bound)) return nullptr;
        PyObject* raw[kMaxParams] = {};
        for (std::size_t i = 0; i < fn->spec->param_count; ++i) raw[i] = bound[i].get();
        Call call{fn, raw, fn->spec->param_count};
        Ref result = Ref::steal(fn->spec->body(call));
        if (!result) return nullptr;
        // The result still passes through the spec's result_check before the caller gets it.
        return check_result(std::move(result), fn->spec->result_check).release();
    }
    NORLA_LET_FORCED_UNWIND_PASS
    catch (...) {
        report_stray_exception(PyExc_SystemError, "unexpected internal failure");
        return nullptr;
    }
}

// Visits every owned object field. function_clear must list the same fields, so a new owning field
// belongs in both. From 3.14 annotate can be bound to this very function, a cycle the collector
// finds through here.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(fn->param_names);
    Py_VISIT(fn->name);
    Py_VISIT(fn->qualname);
    Py_VISIT(fn->module_name);
    Py_VISIT(fn->doc);
    Py_VISIT(fn->defaults);
    Py_VISIT(fn->kwdefaults);
    Py_VISIT(fn->annotations);
    Py_VISIT(fn->annotate);
    Py_VISIT(fn->dict);
    Py_VISIT(fn->globals);
    return 0;
}

int function_clear(PyObject* self) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(fn->param_names);
    Py_CLEAR(fn->name);
    Py_CLEAR(fn->qualname);
    Py_CLEAR(fn->module_name);
    Py_CLEAR(fn->doc);
    Py_CLEAR(fn->defaults);
    Py_CLEAR(fn->kwdefaults);
    Py_CLEAR(fn->annotations);
    Py_CLEAR(fn->annotate);
    Py_CLEAR(fn->dict);
    Py_CLEAR(fn->globals);
    return 0;
}

void function_dealloc(PyObject* self) {
    // Untracked first, so a collection cannot traverse the object while its fields are being
    // cleared. Weak references are cleared while the fields are still whole, since their callbacks
    // may run.
    PyObject_GC_UnTrack(self);
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    if (fn->weakrefs) PyObject_ClearWeakRefs(self);
    function_clear(self);
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", fn->qualname, self);
}

// Reading the function through an instance gives a bound method, as for a
// Python function stored in a class.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    // With no instance (access through the class, or a None instance) the function itself comes
    // back, as for a plain Python function.
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    // Calling the bound method passes obj as the first argument.
    return PyMethod_New(self, obj);
}

PyObject* get_name(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_INCREF(fn->name);
    return fn->name;
}

int set_name(PyObject* self, PyObject* value, void*) {
    return set_string_field(&reinterpret_cast<FunctionObject*>(self)->name, value, "__name__");
}

PyObject* get_qualname(PyObject* self, void*) {
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_INCREF(fn->qualname);
    return fn->qualname;
}

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_string_field(&reinterpret_cast<FunctionObject*>(self)->qualname, value, "__qualname__");
}

// inspect.signature() reads this: the parameters with their kinds, defaults
// and string annotations, built from the same data the calls use.
PyObject* get_signature(PyObject* self, void*) {
    // inspect's classes are Python code, which may read this again.
    CallDepth depth;
    if (!depth.entered()) return nullptr;
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    // Static, so these are built on the first read and reused after.
    static Name inspect_name("inspect"), parameter_name("Parameter"), signature_name("Signature"),
        empty_name("empty"), kind_pos("POSITIONAL_OR_KEYWORD"), kind_kw("KEYWORD_ONLY"), default_kw("default"),
        annotation_kw("annotation"), return_kw("return_annotation"), return_key("return");
    // Each attribute fetch below runs only if the one before it succeeded, so the single check of
    // keyword_only catches a failure anywhere in the chain.
    Ref inspect = Ref::steal(PyImport_Import(inspect_name.get()));
    if (!inspect) return nullptr;
    Ref parameter = Ref::steal(PyObject_GetAttr(inspect.get(), parameter_name.get()));
    Ref signature = Ref::steal(parameter ? PyObject_GetAttr(inspect.get(), signature_name.get()) : nullptr);
    Ref empty = Ref::steal(signature ? PyObject_GetAttr(parameter.get(), empty_name.get()) : nullptr);
    Ref positional = Ref::steal(empty ? PyObject_GetAttr(parameter.get(), kind_pos.get()) : nullptr);
    Ref keyword_only = Ref::steal(positional ? PyObject_GetAttr(parameter.get(), kind_kw.get()) : nullptr);
    if (!keyword_only) return nullptr;

    // Before 3.14 this is the stored dict; from 3.14 it may be made now through __annotate__,
    // which can run Python code.
    PyObject* annotations = current_annotations(fn);
    if (!annotations) return nullptr;
    const FunctionSpec& spec = *fn->spec;
    const std::size_t ndefaults =
        fn->defaults == Py_None ? 0 : static_cast<std::size_t>(PyTuple_GET_SIZE(fn->defaults));
    // Defaults belong to the last positional parameters: with 3 positional parameters and 1
    // default, first_default is 2 and parameter 2 takes defaults[0].
    const std::size_t first_default = fn->positional_count - ndefaults;
    Ref params = Ref::steal(PyList_New(0));
    Ref kwnames = Ref::steal(PyTuple_Pack(2, default_kw.get(), annotation_kw.get()));
    if (!params || !kwnames) return nullptr;
    for (std::size_t i = 0; i < spec.param_count; ++i) {
        PyObject* pname = PyTuple_GET_ITEM(fn->param_names, static_cast<Py_ssize_t>(i));
        // A parameter with no default or no annotation gets inspect.Parameter.empty in that place.
        Ref fallback = empty;
        Ref default_value = fallback;
        if (i < fn->positional_count) {
            if (i >= first_default)
                default_value = Ref::borrow(PyTuple_GET_ITEM(fn->defaults, static_cast<Py_ssize_t>(i - first_default)));
        } else if (fn->kwdefaults != Py_None) {
            PyObject* found = PyDict_GetItemWithError(fn->kwdefaults, pname);
            if (found) default_value = Ref::borrow(found);
            else if (PyErr_Occurred()) return nullptr;
        }
        Ref annotation = fallback;
        PyObject* found = PyDict_GetItemWithError(annotations, pname);
        if (found) annotation = Ref::borrow(found);
        else if (PyErr_Occurred()) return nullptr;
        // Parameters before positional_count are POSITIONAL_OR_KEYWORD and the rest are
        // KEYWORD_ONLY.
        PyObject* kind = i < fn->positional_count ? positional.get() : keyword_only.get();
        PyObject* call_args[] = {pname, kind, default_value.get(), annotation.get()};
        // Two positional arguments (name, kind), with the last two as the keywords default and
        // annotation, so this is Parameter(name, kind, default=..., annotation=...).
        Ref param = Ref::steal(PyObject_Vectorcall(parameter.get(), call_args, 2, kwnames.get()));
        if (!param || PyList_Append(params.get(), param.get()) < 0) return nullptr;
    }
    Ref return_annotation = empty;
    PyObject* found = PyDict_GetItemWithError(annotations, return_key.get());
    if (found) return_annotation = Ref::borrow(found);
    else if (PyErr_Occurred()) return nullptr;
    Ref sig_kwnames = Ref::steal(PyTuple_Pack(1, return_kw.get()));
    if (!sig_kwnames) return nullptr;
    PyObject* sig_args[] = {params.get(), return_annotation.get()};
    // Signature(params, return_annotation=...): one positional argument and one keyword.
    return PyObject_Vectorcall(signature.get(), sig_args, 1, sig_kwnames.get());
}

// copy and pickle treat the function as a global: by reference through
// __module__ and __qualname__, as they do for Python functions.
PyObject* function_reduce(PyObject* self, PyObject*) {
    // Returning a str rather than a tuple is what selects the by-name route.
    auto* fn = reinterpret_cast<FunctionObject*>(self);
    Py_INCREF(fn->qualname);
    return fn->qualname;
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// T_OBJECT reads a null field as None. __module__ and __doc__ stay writable and the rest are
// read-only. Before 3.14 __annotations__ is a plain read-only member; from 3.14 it moves to the
// getset table.
PyMemberDef function_members[] = {
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(FunctionObject, module_name), 0, nullptr},
    {const_cast<char*>("__doc__"), T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {const_cast<char*>("__defaults__"), T_OBJECT, offsetof(FunctionObject, defaults), READONLY, nullptr},
    {const_cast<char*>("__kwdefaults__"), T_OBJECT, offsetof(FunctionObject, kwdefaults), READONLY, nullptr},
#if PY_VERSION_HEX < 0x030E0000
    {const_cast<char*>("__annotations__"), T_OBJECT, offsetof(FunctionObject, annotations), READONLY, nullptr},
#endif
    {const_cast<char*>("__globals__"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// __dict__ uses the generic dict accessors, which work through tp_dictoffset and make the dict on
// first use.
PyGetSetDef function_getset[] = {
    {const_cast<char*>("__name__"), get_name, set_name, nullptr, nullptr},
    {const_cast<char*>("__qualname__"), get_qualname, set_qualname, nullptr, nullptr},
    {const_cast<char*>("__signature__"), get_signature, nullptr, nullptr, nullptr},
    {const_cast<char*>("__dict__"), PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
#if PY_VERSION_HEX >= 0x030E0000
    {const_cast<char*>("__annotations__"), get_annotations, set_annotations, nullptr, nullptr},
    {const_cast<char*>("__annotate__"), get_annotate, set_annotate, nullptr, nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject make_type() {
    PyTypeObject type = blank_type();
    type.tp_name = "norla_sdk.function";
    type.tp_basicsize = sizeof(FunctionObject);
    type.tp_dealloc = function_dealloc;
    // tp_call goes through PyVectorcall_Call to the vectorcall pointer stored in each object, so
    // both call routes run function_vectorcall.
    type.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    type.tp_repr = function_repr;
    type.tp_call = PyVectorcall_Call;
    type.tp_getattro = PyObject_GenericGetAttr;
    type.tp_setattro = PyObject_GenericSetAttr;
    // METHOD_DESCRIPTOR lets the interpreter call obj.f(...) as f(obj, ...) without making the
    // bound method that function_descr_get would return, so the two must agree.
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    type.tp_traverse = function_traverse;
    type.tp_clear = function_clear;
    type.tp_weaklistoffset = offsetof(FunctionObject, weakrefs);
    type.tp_methods = function_methods;
    type.tp_members = function_members;
    type.tp_getset = function_getset;
    type.tp_descr_get = function_descr_get;
    type.tp_dictoffset = offsetof(FunctionObject, dict);
    return type;
}

// Filled in at static initialisation; function_type() passes it through ready_type before handing
// it out.
PyTypeObject function_type_object = make_type();

PyTypeObject* function_type() { return ready_type(function_type_object); }

}  // namespace

bool is_native_function(PyObject* object, Body body, PyObject* globals) {
    // Only the exact type counts, so a subclass instance is never taken, and both the body and the
    // namespace must match.
    if (Py_TYPE(object) != function_type()) return false;
    const auto* fn = reinterpret_cast<const FunctionObject*>(object);
    return fn->spec->body == body && fn->globals == globals;
}

Ref make_function_in(const FunctionSpec& spec, PyObject* module_name, PyObject* globals, PyObject* defaults,
                     PyObject* kwdefaults) {
    PyTypeObject* type = function_type();
    if (!type) return Ref();

    std::size_t positional = 0;
    // Counts the leading positional-or-keyword parameters: for (a, b, *, c) positional is 2,
    // because the loop stops at the first keyword-only one.
    while (positional < spec.param_count && spec.params[positional].kind == ParamKind::PositionalOrKeyword)
        ++positional;

    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.param_count)));
    if (!names) return Ref();
    for (std::size_t i = 0; i < spec.param_count; ++i) {
        // PyTuple_SET_ITEM takes over pname. If a later name fails, the partly filled tuple is
        // still freed correctly, since its unset slots are null.
        PyObject* pname = PyUnicode_InternFromString(spec.params[i].name);
        if (!pname) return Ref();
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), pname);
    }
#if PY_VERSION_HEX < 0x030E0000
    Ref annotations = declared_annotations(spec, names.get());
    if (!annotations) return Ref();
#endif
    Ref name = Ref::steal(PyUnicode_FromString(spec.name));
    Ref qualname = Ref::steal(PyUnicode_FromString(spec.qualname));
    Ref doc = spec.doc ? Ref::steal(PyUnicode_FromString(spec.doc)) : Ref::borrow(Py_None);
    // Everything is made before the object is allocated, so a failure here only drops the Refs and
    // no half-built object exists.
    if (!name || !qualname || !doc) return Ref();

    FunctionObject* fn = PyObject_GC_New(FunctionObject, type);
    if (!fn) return Ref();
    // Every field is set before PyObject_GC_Track, so the collector never traverses uninitialised
    // pointers.
    fn->vectorcall = function_vectorcall;
    fn->spec = &spec;
    fn->positional_count = positional;
    fn->param_names = names.release();
    fn->name = name.release();
    fn->qualname = qualname.release();
    // Ref::borrow(...).release() takes a new reference that the object owns; module_name and
    // globals are only borrowed from the caller.
    fn->module_name = Ref::borrow(module_name).release();
    fn->doc = doc.release();
    // A missing defaults tuple or kwdefaults dict is stored as None, which get_signature and the
    // __defaults__ member expect.
    fn->defaults = Ref::borrow(defaults ? defaults : Py_None).release();
    fn->kwdefaults = Ref::borrow(kwdefaults ? kwdefaults : Py_None).release();
#if PY_VERSION_HEX < 0x030E0000
    fn->annotations = annotations.release();
#else
    fn->annotations = nullptr;  // made from __annotate__ on first use
#endif
    fn->annotate = nullptr;
    fn->dict = nullptr;
    fn->globals = Ref::borrow(globals).release();
    fn->weakrefs = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(fn));
    // From here the Ref owns the object. If attaching __annotate__ fails, dropping it runs
    // function_dealloc, whose clear handles the fields still null.
    Ref function = Ref::steal(reinterpret_cast<PyObject*>(fn));
#if PY_VERSION_HEX >= 0x030E0000
    if (!attach_annotate(fn)) return Ref();
#endif
    return function;
}

Ref make_function(const FunctionSpec& spec, PyObject* module, PyObject* defaults, PyObject* kwdefaults) {
    // PyModule_GetDict gives a borrowed dict, and make_function_in takes its own reference to it.
    PyObject* globals = PyModule_GetDict(module);
    if (!globals) return Ref();
    // The module's __name__ at creation time becomes __module__; renaming the module later does
    // not change it.
    Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
    if (!module_name) return Ref();
    return make_function_in(spec, module_name.get(), globals, defaults, kwdefaults);
}

}  // namespace norla
