#include "spillq/mutex_block.hpp"

#include "core/builtin_method.hpp"
#include "core/calls.hpp"
#include "core/module.hpp"
#include "core/raised_error.hpp"
#include "spillq/names.hpp"
#include "spillq/standard_library.hpp"

#include <utility>

namespace norla::spillq {
namespace {

// Kept for the life of the process.
PyObject* lock_type = nullptr;
norla::BuiltinMethod lock_locked;
norla::BuiltinMethod lock_enter;
norla::BuiltinMethod lock_release;

}  // namespace

bool capture_lock_type() {
    Ref lock = norla::import_from("_thread", "LockType");
    if (!lock || !lock_locked.capture(lock.get(), locked_name) || !lock_enter.capture(lock.get(), enter_name) ||
        !lock_release.capture(lock.get(), release_name))
        return false;
    if (PyType_Check(lock.get())) hold_for_process(lock_type, lock.get());
    return true;
}

bool is_standard_lock(PyObject* obj) {
    return lock_type && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == lock_type;
}

int standard_lock_is_held(PyObject* lock) {
    Ref locked = lock_locked.call(lock);
    if (!locked) PyErr_Clear();
    return locked ? locked.get() == Py_True : -1;
}

bool MutexBlock::enter(Ref mutex) {
    if (!mutex) return false;
    mutex_ = std::move(mutex);
    direct_ = is_standard_lock(mutex_.get());
    return direct_ ? bool(lock_enter.call(mutex_.get())) : with_statement().enter(mutex_.get());
}

bool MutexBlock::exit(bool block_ok) {
    if (!direct_) return with_statement().exit(block_ok);
    if (block_ok) return bool(lock_release.call(mutex_.get()));
    // After the block raised: through __exit__, as the with-statement
    // leaves it, so that an error from it chains to the block's.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "with-block failed without an exception");
    RaisedError error = RaisedError::take();
    if (!with_statement().adopt(mutex_.get())) {
        // Not reachable for the lock type, which has __exit__; the lock is
        // released all the same.
        PyErr_Clear();
        lock_release.call(mutex_.get());
        PyErr_Clear();
        error.restore();
        return false;
    }
    error.restore();
    return with_statement().exit(false);
}

}  // namespace norla::spillq
