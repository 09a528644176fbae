// The watch on the floating-point status that tells when numpy would have
// warned about the arithmetic a kernel did.
#pragma once

#include <cfenv>

#if defined(__x86_64__) && defined(__SSE2_MATH__)
#include <xmmintrin.h>
#endif

namespace norla::nms::native {

// Clears the floating-point status for the kernel's arithmetic and restores
// the caller's status afterwards. clean() is false when some operation
// overflowed, underflowed, divided by zero or was invalid: numpy would then
// have warned (or raised, under np.errstate) where this arithmetic ran.
#if defined(__x86_64__) && defined(__SSE2_MATH__)
// x86-64 does float and double arithmetic in SSE, whose status is MXCSR's
// flags alone: reading and writing that register is far cheaper than the
// C library's calls, which also save and reload the x87 environment.
class FloatingPointWatch {
public:
    FloatingPointWatch() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~kAllFlags); }
    ~FloatingPointWatch() { _mm_setcsr((_mm_getcsr() & ~kAllFlags) | (saved_ & kAllFlags)); }
    FloatingPointWatch(const FloatingPointWatch&) = delete;
    FloatingPointWatch& operator=(const FloatingPointWatch&) = delete;
    bool clean() const { return (_mm_getcsr() & kWarningFlags) == 0; }

private:
    // Invalid, denormal operand, divide by zero, overflow, underflow, inexact.
    static constexpr unsigned kAllFlags = 0x3f;
    static constexpr unsigned kWarningFlags = 0x01 | 0x04 | 0x08 | 0x10;
    unsigned saved_;
};
#else
class FloatingPointWatch {
public:
    FloatingPointWatch() {
        fegetexceptflag(&saved_, FE_ALL_EXCEPT);
        feclearexcept(FE_ALL_EXCEPT);
    }
    ~FloatingPointWatch() { fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    FloatingPointWatch(const FloatingPointWatch&) = delete;
    FloatingPointWatch& operator=(const FloatingPointWatch&) = delete;
    bool clean() const { return fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW) == 0; }

private:
    fexcept_t saved_;
};
#endif

}  // namespace norla::nms::native
