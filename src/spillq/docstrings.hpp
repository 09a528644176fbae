// Docstrings of the class and its methods, byte for byte (UTF-8).
#pragma once

namespace norla::spillq {

inline constexpr const char kSpillQueueDoc[] = "\n    thread safe rolling queue\n    ";

// The dash is U+2013 and the times sign U+00D7; each escape ends its own
// literal so that the digits after it are not read as more hex digits.
inline constexpr const char kDrainFastDoc[] =
    "\n"
    "        Bulk-move up to *max_items* items out of *self* under its\n"
    "        internal mutex.  10\xE2\x80\x93"
    "30\xC3\x97"
    " faster than calling `get_nowait()` in a loop\n"
    "        because the lock is taken only once.\n"
    "\n"
    "        *adjust_unfinished* keeps `queue.join()` semantics intact.\n"
    "        ";

}  // namespace norla::spillq
