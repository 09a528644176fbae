// The widest vectors the processor offers the score scan, chosen once at
// import from the processor's own report: on x86-64 64 bytes (AVX-512F),
// 32 (AVX2) or 16 (SSE2, the baseline); elsewhere 16, which the compiler
// maps onto NEON on aarch64 and onto scalar VFP code on armhf.
#pragma once

namespace norla::nms::native {

// Asks the processor; called by the module body.
void choose_vector_width();

// The width chosen, within the test-probe module's limit.
unsigned scan_vector_bytes();

}  // namespace norla::nms::native
