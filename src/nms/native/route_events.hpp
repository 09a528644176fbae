// The value of a native route that ran, reported as an event under the
// route's name (see core/events.hpp).
#pragma once

#include "core/events.hpp"

namespace norla::nms::native {

inline PyObject* ran(const char* route, PyObject* result) {
    events::report(route);
    return result;
}

}  // namespace norla::nms::native
