// Named event counters for the test suite, built only with
// NORLA_TEST_PROBES (development and CI, never a wheel) and read through
// norla_sdk._coretest.probe_counts(): tests learn which path a call took
// without timing it. Elsewhere counting compiles to nothing.
#pragma once

#include "core/ref.hpp"

namespace norla::test_probes {

#ifdef NORLA_TEST_PROBES
// Counts one event of `name` (a string literal; the GIL is held).
void count(const char* name);
// {name: count} of every event counted so far, as a new dict.
PyObject* counts();
#else
inline void count(const char*) {}
#endif

}  // namespace norla::test_probes
