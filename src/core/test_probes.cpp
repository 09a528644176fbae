/*
 * Storage for the test-probe listener, null until the probe module installs one.
 */
#include "core/test_probes.hpp"

namespace norla::test_probes {

Listener listener = nullptr;

}  // namespace norla::test_probes
