// Named events for the test suite: the package's code reports them through
// count(), and nothing hears them unless the test-probe module
// (norla_sdk._coretest, built for development and CI, never in a wheel) has
// installed its listener. A wheel pays one load and branch per event, and
// the probe module set beside an installed wheel (as on the boards) still
// tells the tests which path a call took, without timing it.
#pragma once

#include "core/ref.hpp"

namespace norla::test_probes {

// Hears one event of `name` (a string literal; the GIL is held).
using Listener = void (*)(const char* name);
extern Listener listener;

inline void count(const char* name) {
    if (listener) listener(name);
}

}  // namespace norla::test_probes
