// The value of a native route that ran, counted under the route's name in
// the test-probe build (see core/test_probes.hpp).
#pragma once

#include "core/test_probes.hpp"

namespace norla::nms::native {

inline PyObject* ran(const char* route, PyObject* result) {
    test_probes::count(route);
    return result;
}

}  // namespace norla::nms::native
