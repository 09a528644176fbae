#include "spillq/gil_turns.hpp"

#include "core/unstable_interfaces.hpp"

#include <thread>

namespace norla::spillq {

unsigned discards_since_turn = 0;

bool turn_is_due() {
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
