// The watch on the floating-point status that tells when numpy would have
// warned about the arithmetic a kernel did.
#pragma once

#include <cfenv>

namespace norla::nms::native {

// Clears the floating-point status for the kernel's arithmetic and restores
// the caller's status afterwards. clean() is false when some operation
// overflowed, underflowed, divided by zero or was invalid: numpy would then
// have warned (or raised, under np.errstate) where this arithmetic ran.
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

}  // namespace norla::nms::native
