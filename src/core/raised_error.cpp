/*
 * Moves the thread's current exception into a RaisedError and back again, using the single
 * exception object the C API deals in from 3.12, and the type, value and traceback triple before
 * it.
 */
#include "core/raised_error.hpp"

namespace norla {

RaisedError RaisedError::take() {
    RaisedError error;
#if PY_VERSION_HEX >= 0x030C0000
    error.value_ = Ref::steal(PyErr_GetRaisedException());
    if (error.value_) {
        // From 3.12 no type is stored beside the exception: it is read off the object, and the
        // traceback off its __traceback__.
        error.type_ = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(error.value_.get())));
        error.traceback_ = Ref::steal(PyException_GetTraceback(error.value_.get()));
    }
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalising turns the value into an exception instance; attaching the traceback keeps it on
    // that object, as the 3.12 path has it.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    error.type_ = Ref::steal(type);
    error.value_ = Ref::steal(value);
    error.traceback_ = Ref::steal(traceback);
#endif
    return error;
}

void RaisedError::restore() {
#if PY_VERSION_HEX >= 0x030C0000
    // Only the exception object is raised from 3.12, so the other two references are dropped to
    // leave the holder empty.
    type_ = Ref();
    traceback_ = Ref();
    PyErr_SetRaisedException(value_.release());
#else
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
#endif
}

void raise_as_is(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(Ref::borrow(exception).release());
#else
    // The triple is rebuilt from the instance; PyErr_Restore steals all three references,
    // including the new one from PyException_GetTraceback.
    PyErr_Restore(Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception))).release(),
                  Ref::borrow(exception).release(), PyException_GetTraceback(exception));
#endif
}

void raise_from_current(PyObject* type, const char* message) {
    RaisedError cause = RaisedError::take();
    Ref replacement = Ref::steal(PyObject_CallFunction(type, "s", message));
    if (!replacement) return;  // that failure is the exception now
    if (cause.value()) {
        // SetCause and SetContext each steal a reference, hence one borrow per call.
        PyException_SetCause(replacement.get(), Ref::borrow(cause.value()).release());
        PyException_SetContext(replacement.get(), Ref::borrow(cause.value()).release());
    }
    // Raised as is: raising it anew would replace the context just set.
    raise_as_is(replacement.get());
}

}  // namespace norla
