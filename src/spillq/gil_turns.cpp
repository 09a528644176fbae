#include "spillq/gil_turns.hpp"

#include "core/ref.hpp"

#include <thread>

namespace norla::spillq {
namespace {

// Another thread state exists in this interpreter, so some thread may be
// waiting for the GIL. The list is read without the runtime's head lock: a
// thread state being created or deleted at this moment only decides whether
// this one turn is given, and no other thread's state is dereferenced.
bool other_threads_exist() {
    PyThreadState* current = PyThreadState_Get();
    PyInterpreterState* interpreter = PyThreadState_GetInterpreter(current);
    return PyInterpreterState_ThreadHead(interpreter) != current || PyThreadState_Next(current) != nullptr;
}

}  // namespace

unsigned discards_since_turn = 0;

bool turn_is_due() {
    discards_since_turn = 0;
    return other_threads_exist();
}

void let_other_threads_run() {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::yield();
    Py_END_ALLOW_THREADS
}

}  // namespace norla::spillq
