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

// A flooded queue throws an element away at every put. Giving the GIL up
// at every eighth discard lets consumers (polling ones included, which no
// notification wakes) run within a few puts. At every discard, a producer
// flooding beside idle threads would pay a hand-over (release, yield,
// retake: about as much as a put) each time; at every eighth it pays an
// eighth of that, and consumers measured no worse off.
constexpr unsigned kDiscardsPerTurn = 8;

// Discards since the last turn given, over all queues. Only read and
// written with the GIL held.
extern unsigned discards_since_turn;

// Whether another thread state exists, so that some thread may be waiting
// for the GIL; starts the count of discards over.
bool turn_is_due();

// Counts a discard; true at every few discards while other threads exist.
// Inline: put counts every discard.
inline bool discard_completes_a_turn() {
    return ++discards_since_turn >= kDiscardsPerTurn && turn_is_due();
}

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
