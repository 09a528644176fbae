// A native function object that looks, binds and introspects like a Python
// function: name, qualified name, module, docstring, defaults, string
// annotations (and from 3.14 on their __annotate__), __dict__, method
// binding, inspect.signature, copy and pickle.
#pragma once

#include "core/conversions.hpp"
#include "core/ref.hpp"

#include <cstddef>

namespace norla {

enum class ParamKind { PositionalOrKeyword, KeywordOnly };

struct Param {
    const char* name;
    ParamKind kind = ParamKind::PositionalOrKeyword;
    const char* annotation = nullptr;  // stored as text; nullptr: none
    Conversion conversion = Conversion::None;
};

constexpr std::size_t kMaxParams = 8;

struct FunctionObject;

// The arguments of one call, bound to the parameters in declaration order,
// defaults filled in and conversions applied (borrowed references).
struct Call {
    FunctionObject* function;
    PyObject* const* args;
    std::size_t count;

    PyObject* arg(std::size_t i) const noexcept { return args[i]; }
    // The module namespace this function was defined in.
    PyObject* globals() const noexcept;
};

// Implementation of a function body: a new reference, or nullptr with a
// Python exception set. Bodies raise no C++ exception (the caller turns a
// stray one into SystemError) and are not noexcept: the forced unwind that
// ends a daemon thread at interpreter exit must be able to pass through.
using Body = PyObject* (*)(const Call&);

struct FunctionSpec {
    const char* name;
    const char* qualname;
    const char* doc;  // nullptr: __doc__ is None
    const Param* params;
    std::size_t param_count;
    Body body;
    const char* return_annotation;
    ResultCheck result_check;

    // The parameter count comes from the array itself, so it cannot disagree
    // with it.
    template <std::size_t N>
    constexpr FunctionSpec(const char* name, const char* qualname, const char* doc, const Param (&params)[N], Body body,
                           const char* return_annotation = nullptr, ResultCheck result_check = ResultCheck::None)
        : name(name), qualname(qualname), doc(doc), params(params), param_count(N), body(body),
          return_annotation(return_annotation), result_check(result_check) {
        static_assert(N <= kMaxParams, "too many parameters for a native function");
    }

    // A function without parameters.
    constexpr FunctionSpec(const char* name, const char* qualname, const char* doc, Body body,
                           const char* return_annotation = nullptr, ResultCheck result_check = ResultCheck::None)
        : name(name), qualname(qualname), doc(doc), params(nullptr), param_count(0), body(body),
          return_annotation(return_annotation), result_check(result_check) {}
};

// Creates a function object of module `module` (its __name__ becomes the
// function's __module__, its dict the namespace used for global lookups).
// `defaults` is a tuple for the trailing positional parameters (or nullptr);
// `kwdefaults` a dict for keyword-only parameters (or nullptr).
Ref make_function(const FunctionSpec& spec, PyObject* module, PyObject* defaults = nullptr,
                  PyObject* kwdefaults = nullptr);

// Same, with an explicit __module__ value and namespace (used for methods of
// classes created inside a module body).
Ref make_function_in(const FunctionSpec& spec, PyObject* module_name, PyObject* globals,
                     PyObject* defaults = nullptr, PyObject* kwdefaults = nullptr);

// True when `object` is a native function whose body is `body`, defined in
// the namespace `globals`: calling `body` directly then does what calling
// the object does (a module's kernel may skip a call through its namespace).
bool is_native_function(PyObject* object, Body body, PyObject* globals);

}  // namespace norla
