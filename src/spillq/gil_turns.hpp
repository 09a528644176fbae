// When put gives the GIL up so that other threads get their turn. put runs
// no bytecode, so a thread calling it in a loop holds the GIL until the
// interpreter's switch interval runs out, and other threads run only then.
#pragma once

namespace norla::spillq {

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

// Counts a discard and tells whether a turn is due: at every few discards
// while other threads exist. Inline: put counts every discard.
inline bool count_discard() {
    return ++discards_since_turn >= kDiscardsPerTurn && turn_is_due();
}

// Whether a put, after releasing the queue's lock, lets other threads run:
// after waking a consumer (`woke_consumer`: released a thread waiting in
// not_empty), whose next step needs the GIL, and now and then under a
// flood (`threw_away`: the queue was full, producers outpace consumers).
// Inline: a put into a queue with room only tests two flags.
inline bool owes_other_threads_a_turn(bool woke_consumer, bool threw_away) {
    return woke_consumer || (threw_away && count_discard());
}

// Releases the GIL, yields the processor and takes the GIL back. Touches no
// Python object.
void let_other_threads_run();

}  // namespace norla::spillq
