#include "startup/numbers.h"

uint64_t divideWide(uint64_t dividend, uint32_t divisor) {
    // Long division, one bit of the quotient per step: called a few times
    // per 64 KiB written, never in a hot loop.
    uint64_t quotient = 0;
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | (dividend >> bit & 1);
        quotient <<= 1;
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1;
        }
    }
    return quotient;
}
