// The exception in flight, taken off the thread so that other code (an
// __exit__ method, say) can run, and put back or replaced afterwards.
#pragma once

#include "core/ref.hpp"

namespace norla {

class RaisedError {
public:
    // Takes the current exception (one must be set), normalised, with its
    // traceback attached to the exception object.
    static RaisedError take();

    PyObject* type() const noexcept { return type_.get(); }
    PyObject* value() const noexcept { return value_.get(); }
    // The traceback, or None when the exception has none.
    PyObject* traceback() const noexcept { return traceback_ ? traceback_.get() : Py_None; }

    // Raises it again as it was taken; the holder is empty afterwards.
    void restore();

private:
    Ref type_, value_, traceback_;
};

// Raises the exception instance `exception` as it stands (its traceback
// kept, no __context__ added).
void raise_as_is(PyObject* exception);

// Replaces the current exception by RuntimeError(message) raised from it
// (both __cause__ and __context__), as a generator reports a StopIteration
// that escaped its body.
void raise_from_current(PyObject* type, const char* message);

}  // namespace norla
