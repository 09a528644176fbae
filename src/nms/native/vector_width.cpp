#include "nms/native/vector_width.hpp"

#include "core/kernel_limits.hpp"

namespace norla::nms::native {

namespace {

unsigned chosen = 16;

}  // namespace

void choose_vector_width() {
#if defined(__x86_64__)
    // GCC's reading of CPUID, which also checks that the system saves the
    // wider registers (XCR0).
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        chosen = 64;
    else if (__builtin_cpu_supports("avx2"))
        chosen = 32;
#endif
}

unsigned scan_vector_bytes() {
    const unsigned limit = kernel_limits::widest_vector;
    return limit != 0 && limit < chosen ? limit : chosen;
}

}  // namespace norla::nms::native
