// A native function object that looks, binds and introspects like a Python
// function: name, qualified name, module, docstring, defaults, string
// annotations, __dict__, method binding, inspect.signature, copy and pickle.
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
// Python exception set. Must not throw (the wrapper converts stray C++
// exceptions, but bodies are written not to raise any).
using Body = PyObject* (*)(const Call&);

struct FunctionSpec {
    const char* name;
    const char* qualname;
    const char* doc;  // nullptr: __doc__ is None
    const Param* params;
    std::size_t param_count;
    Body body;
    const char* return_annotation = nullptr;
    Conversion result_check = Conversion::None;  // None or ExactStrOrNone
};

// Creates a function object of module `module` (its __name__ becomes the
// function's __module__, its dict the namespace used for global lookups).
// `defaults` is a tuple for the trailing positional parameters (or nullptr);
// `kwdefaults` a dict for keyword-only parameters (or nullptr).
Ref make_function(const FunctionSpec& spec, PyObject* module, PyObject* defaults = nullptr,
                  PyObject* kwdefaults = nullptr) noexcept;

// Same, with an explicit __module__ value and namespace (used for methods of
// classes created inside a module body).
Ref make_function_in(const FunctionSpec& spec, PyObject* module_name, PyObject* globals,
                     PyObject* defaults = nullptr, PyObject* kwdefaults = nullptr) noexcept;

// The type object, for isinstance-style checks in tests of the core.
PyTypeObject* function_type() noexcept;

}  // namespace norla
