// Limits on the kernels' own choices, which only the test-probe module
// (norla_sdk._coretest) sets: the test suite then runs every choice the
// machine has, where a kernel alone would always take the best one.
#pragma once

namespace norla::kernel_limits {

// The widest vectors, in bytes, a kernel may use; 0: no limit.
extern unsigned widest_vector;

}  // namespace norla::kernel_limits
