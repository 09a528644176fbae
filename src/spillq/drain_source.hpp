// The element source drain_fast hands to its dest_factory: an iterator that
// behaves like the generator expression
//     (self.queue.popleft() for _ in range(n))
// written inside SpillQueue.drain_fast: named "genexpr", at most n steps,
// self.queue read afresh at each step, finished after an error, and the
// generator methods send, throw and close.
#pragma once

#include "core/ref.hpp"

namespace norla::spillq {

// Readies the type; false with an exception set on failure.
bool ready_drain_source_type();

norla::Ref make_drain_source(PyObject* queue_instance, Py_ssize_t count);

}  // namespace norla::spillq
