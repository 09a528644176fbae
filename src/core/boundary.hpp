// Where C++ code meets the interpreter: no C++ exception may cross into it,
// except the forced unwind with which the C library ends a daemon thread that
// asks for the GIL while the interpreter shuts down. That unwind must pass
// (catching it without rethrowing aborts the process), and nothing may touch
// the interpreter on its way out.
#pragma once

#include "core/ref.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#define NORLA_LET_FORCED_UNWIND_PASS \
    catch (abi::__forced_unwind&) {  \
        throw;                       \
    }
// Marks a function with that handler. The C++ runtime hands a foreign
// exception, as the forced unwind is, to its handler as a null object, which
// UndefinedBehaviorSanitizer reports as a reference bound to null (and the
// sanitizer build stops there); the reference is never used.
#define NORLA_BOUNDARY __attribute__((no_sanitize("null")))
#else
#define NORLA_LET_FORCED_UNWIND_PASS
#define NORLA_BOUNDARY
#endif

namespace norla {

// For `catch (...)` at a boundary: keeps a Python exception that is already
// set, else raises `type(message)`.
inline void report_stray_exception(PyObject* type, const char* message) {
    if (!PyErr_Occurred()) PyErr_SetString(type, message);
}

}  // namespace norla
