#include "spillq/gil_turns.hpp"

#include "core/ref.hpp"

#include <thread>

namespace norla::spillq {
namespace {

// A flooded queue throws an element away at every put. Giving the GIL up
// at every eighth discard lets consumers (polling ones included, which no
// notification wakes) run within a few puts. At every discard, a producer
// flooding beside idle threads would pay a hand-over (release, yield,
// retake: about as much as a put) each time; at every eighth it pays an
// eighth of that, and consumers measured no worse off.
constexpr unsigned kDiscardsPerTurn = 8;

// Discards since the last turn given, over all queues. Only read and
// written with the GIL held.
unsigned discards_since_turn = 0;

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

bool discard_completes_a_turn() {
    if (++discards_since_turn < kDiscardsPerTurn) return false;
    discards_since_turn = 0;
    return other_threads_exist();
}

void let_other_threads_run() {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::yield();
    Py_END_ALLOW_THREADS
}

}  // namespace norla::spillq
