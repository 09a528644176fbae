#include "spillq/gil_turns.hpp"

#include "core/unstable_interfaces.hpp"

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

}  // namespace

bool discard_completes_a_turn() {
    if (++discards_since_turn < kDiscardsPerTurn) return false;
    discards_since_turn = 0;
    // Another thread state in this interpreter: some thread may be waiting
    // for the GIL.
    return unstable::other_thread_states_exist();
}

void let_other_threads_run() {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::yield();
    Py_END_ALLOW_THREADS
}

}  // namespace norla::spillq
