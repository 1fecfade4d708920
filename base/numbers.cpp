#include "base/numbers.h"

uint64_t divideWide(uint64_t dividend, uint32_t divisor) {
    // The high half divides in 32 bits; its remainder (below the divisor)
    // then takes the low half one bit per step, long division with a rest
    // of up to 33 bits (the 33rd in `carry`). Called a few times per
    // 64 KiB written, never in a hot loop.
    uint32_t high = (uint32_t)(dividend >> 32);
    uint32_t low = (uint32_t)dividend;
    uint32_t quotient = 0;
    uint32_t rest = high % divisor;
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t carry = rest >> 31;
        rest = rest << 1 | low >> 31;
        low <<= 1;
        quotient <<= 1;
        if (carry || rest >= divisor) {
            rest -= divisor;
            quotient |= 1;
        }
    }
    return (uint64_t)(high / divisor) << 32 | quotient;
}
