/*
 * Storage for the kernels' vector-width limit; 0 leaves them unlimited.
 */
#include "core/kernel_limits.hpp"

namespace norla::kernel_limits {

unsigned widest_vector = 0;

}  // namespace norla::kernel_limits
