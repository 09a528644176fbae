// Argument binding with the same checks, in the same order and with the same
// messages as the interpreter's own function calls.
#include "core/function_object.hpp"
#include "core/unstable_interfaces.hpp"

namespace norla {
namespace {

// The function as call errors name it.
Ref display_name(FunctionObject* fn) {
    // kCallErrorsNameTheQualname selects at compile time whether messages use the function's
    // qualname or its spec name; the qualname is borrowed from the function object.
    if constexpr (unstable::kCallErrorsNameTheQualname) return Ref::borrow(fn->qualname);
    return Ref::steal(PyUnicode_FromString(fn->spec->name));
}

std::size_t default_count(FunctionObject* fn) {
    // A defaults of None means no parameter has a default.
    return fn->defaults == Py_None ? 0 : static_cast<std::size_t>(PyTuple_GET_SIZE(fn->defaults));
}

// Raises the interpreter's TypeError for surplus positionals. Example: two positional parameters,
// one with a default, three given yields "f() takes from 1 to 2 positional arguments but 3 were
// given"; with no defaults and one keyword-only argument passed, it reads "takes 2 positional
// arguments but 3 positional arguments (and 1 keyword-only argument) were given". A failed string
// build returns with that error set instead.
void too_many_positional(FunctionObject* fn, std::size_t given, const Ref (&bound)[kMaxParams]) {
    Ref name = display_name(fn);
    if (!name) return;
    std::size_t count = fn->positional_count;
    std::size_t kwonly_given = 0;
    for (std::size_t i = count; i < fn->spec->param_count; ++i) {
        if (bound[i]) ++kwonly_given;
    }
    std::size_t defaults = default_count(fn);
    Ref sig;
    bool plural;
    if (defaults) {
        plural = true;
        sig = Ref::steal(PyUnicode_FromFormat("from %zd to %zd", static_cast<Py_ssize_t>(count - defaults),
                                              static_cast<Py_ssize_t>(count)));
    } else {
        plural = count != 1;
        sig = Ref::steal(PyUnicode_FromFormat("%zd", static_cast<Py_ssize_t>(count)));
    }
    if (!sig) return;
    Ref kwonly_sig;
    if (kwonly_given) {
        kwonly_sig = Ref::steal(PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                                     given != 1 ? "s" : "", static_cast<Py_ssize_t>(kwonly_given),
                                                     kwonly_given != 1 ? "s" : ""));
    } else {
        kwonly_sig = Ref::steal(PyUnicode_FromString(""));
    }
    if (!kwonly_sig) return;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given", name.get(), sig.get(),
                 plural ? "s" : "", static_cast<Py_ssize_t>(given), kwonly_sig.get(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" as the interpreter lists them.
void missing_arguments(FunctionObject* fn, const char* kind, std::size_t start, std::size_t end,
                       const Ref (&bound)[kMaxParams]) {
    Ref name = display_name(fn);
    Ref names = Ref::steal(PyList_New(0));
    if (!name || !names) return;
    for (std::size_t i = start; i < end; ++i) {
        if (bound[i]) continue;
        // The repr of the parameter name supplies the quotes around it.
        Ref repr = Ref::steal(PyObject_Repr(PyTuple_GET_ITEM(fn->param_names, static_cast<Py_ssize_t>(i))));
        if (!repr || PyList_Append(names.get(), repr.get()) < 0) return;
    }
    Py_ssize_t len = PyList_GET_SIZE(names.get());
    Ref listed;
    if (len == 1) {
        // Borrowed: the names list keeps the repr alive until the message is formatted.
        listed = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    } else if (len == 2) {
        listed = Ref::steal(
            PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names.get(), 0), PyList_GET_ITEM(names.get(), 1)));
    } else {
        // Example with three names: head_items is ['a'], tail is ", 'b', and 'c'", and joining
        // then concatenating gives "'a', 'b', and 'c'".
        Ref tail = Ref::steal(PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(names.get(), len - 2),
                                                   PyList_GET_ITEM(names.get(), len - 1)));
        Ref head_items = Ref::steal(PyList_GetSlice(names.get(), 0, len - 2));
        Ref comma = Ref::steal(PyUnicode_FromString(", "));
        if (!tail || !head_items || !comma) return;
        Ref head = Ref::steal(PyUnicode_Join(comma.get(), head_items.get()));
        if (!head) return;
        listed = Ref::steal(PyUnicode_Concat(head.get(), tail.get()));
    }
    if (!listed) return;
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", name.get(), static_cast<int>(len),
                 kind, len == 1 ? "" : "s", listed.get());
}

// Position of keyword `key` among the parameters, or -1.
Py_ssize_t find_parameter(FunctionObject* fn, PyObject* key, bool* failed) {
    // Identity is tried first across all names, then equality, so an equal but distinct key string
    // still matches; a failing comparison sets *failed so the caller can tell an error from a
    // plain miss.
    Py_ssize_t count = PyTuple_GET_SIZE(fn->param_names);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyTuple_GET_ITEM(fn->param_names, i) == key) return i;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        int eq = PyObject_RichCompareBool(key, PyTuple_GET_ITEM(fn->param_names, i), Py_EQ);
        if (eq < 0) {
            *failed = true;
            return -1;
        }
        if (eq) return i;
    }
    return -1;
}

}  // namespace

// Fills bound[0..param_count) from the vectorcall arguments, then defaults, then converts. Errors
// are raised in this order: non-string, unknown or repeated keyword, too many positionals, missing
// positionals, missing keyword-only, then the first failed conversion. Returns false with that
// error set.
bool bind_arguments(FunctionObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
                    Ref (&bound)[kMaxParams]) {
    const FunctionSpec& spec = *fn->spec;
    const std::size_t nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    const std::size_t npos = fn->positional_count;

    // Positionals beyond npos are not stored; they only count in the too-many check below, which
    // runs after the keywords are matched.
    for (std::size_t i = 0; i < nargs && i < npos; ++i) bound[i] = Ref::borrow(args[i]);

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            // Only a C caller gets here: the interpreter checks a **mapping
            // itself, and a Python function then names itself as here.
            Ref name = display_name(fn);
            if (name) PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", name.get());
            return false;
        }
        bool failed = false;
        Py_ssize_t j = find_parameter(fn, key, &failed);
        if (failed) return false;
        if (j < 0) {
            Ref name = display_name(fn);
            if (name) PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", name.get(), key);
            return false;
        }
        // A slot already set was filled by a positional argument or an earlier keyword.
        if (bound[j]) {
            Ref name = display_name(fn);
            if (name) PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", name.get(), key);
            return false;
        }
        // In the vectorcall layout the keyword values follow the nargs positional values.
        bound[j] = Ref::borrow(args[nargs + static_cast<std::size_t>(k)]);
    }

    if (nargs > npos) {
        too_many_positional(fn, nargs, bound);
        return false;
    }

    if (nargs < npos) {
        const std::size_t ndefaults = default_count(fn);
        // Defaults belong to the last ndefaults positional parameters. Example: npos 3 with two
        // defaults gives required 1, and position 2 takes defaults[1].
        const std::size_t required = npos - ndefaults;
        for (std::size_t i = nargs; i < required; ++i) {
            if (!bound[i]) {
                // A gap among the required positions may have been filled by keyword;
                // missing_arguments lists every still-unbound one from position 0 in a single
                // message.
                missing_arguments(fn, "positional", 0, required, bound);
                return false;
            }
        }
        for (std::size_t i = required; i < npos; ++i) {
            if (!bound[i]) bound[i] = Ref::borrow(PyTuple_GET_ITEM(fn->defaults, static_cast<Py_ssize_t>(i - required)));
        }
    }

    bool kwonly_missing = false;
    for (std::size_t i = npos; i < spec.param_count; ++i) {
        if (bound[i]) continue;
        // A keyword-only name absent from kwdefaults, with no error set, is missing; every missing
        // one is collected before the single message is raised.
        if (fn->kwdefaults != Py_None) {
            PyObject* value =
                PyDict_GetItemWithError(fn->kwdefaults, PyTuple_GET_ITEM(fn->param_names, static_cast<Py_ssize_t>(i)));
            if (value) {
                bound[i] = Ref::borrow(value);
                continue;
            }
            if (PyErr_Occurred()) return false;
        }
        kwonly_missing = true;
    }
    if (kwonly_missing) {
        missing_arguments(fn, "keyword-only", npos, spec.param_count, bound);
        return false;
    }

    // Conversions run in parameter order, so the first bad argument is named.
    for (std::size_t i = 0; i < spec.param_count; ++i) {
        const Param& param = spec.params[i];
        // is_converted leaves arguments that already meet the conversion as they are; otherwise
        // convert_argument replaces the slot, and a null result ends binding with its error.
        if (is_converted(bound[i].get(), param.conversion)) continue;
        bound[i] = convert_argument(bound[i].get(), param.conversion, param.name);
        if (!bound[i]) return false;
    }
    return true;
}

}  // namespace norla
