// Named events of the package's code: which route a call took, which sort
// ordered its candidates, which cache answered. report() hands each to the
// listener, if one is installed: only the test-probe module
// (norla_sdk._coretest, built for development and CI, never in a wheel)
// installs one, so the test suite learns which path a call took without
// timing it, on a board too (the probe module set beside an installed
// wheel). Without a listener an event costs one load and branch.
#pragma once

#include "core/ref.hpp"

namespace norla::events {

// Hears one event of `name` (a string literal; the GIL is held).
using Listener = void (*)(const char* name);
extern Listener listener;

inline void report(const char* name) {
    if (listener) listener(name);
}

}  // namespace norla::events
