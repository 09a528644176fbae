// When put gives the GIL up so that other threads get their turn. put runs
// no bytecode, so a thread calling it in a loop holds the GIL until the
// interpreter's switch interval runs out, and other threads run only then.
#pragma once

namespace norla::spillq {

// What a put did that matters to the threads waiting for the GIL.
struct PutOutcome {
    bool woke_consumer = false;  // released a thread waiting in not_empty
    bool threw_away = false;     // the queue was full: producers outpace consumers
};

// Counts a discard; true at every few discards while other threads exist.
bool discard_completes_a_turn();

// Whether this put, after releasing the queue's lock, lets other threads
// run: after waking a consumer, whose next step needs the GIL, and now and
// then under a flood. Inline: a put into a queue with room only tests two
// flags.
inline bool owes_other_threads_a_turn(const PutOutcome& outcome) {
    return outcome.woke_consumer || (outcome.threw_away && discard_completes_a_turn());
}

// Releases the GIL, yields the processor and takes the GIL back. Touches no
// Python object.
void let_other_threads_run();

}  // namespace norla::spillq
