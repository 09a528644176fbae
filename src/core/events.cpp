/*
 * Defines the listener that report() reads; null means no listener.
 */
#include "core/events.hpp"

namespace norla::events {

Listener listener = nullptr;

}  // namespace norla::events
