#include "base/numbers.h"

uint64_t divideWide(uint64_t dividend, uint64_t divisor) {
    // Long division one bit per step: the dividend shifts out into the
    // rest at the top while the quotient's bits shift in at the bottom.
    // Called a few times per 64 KiB written, never in a hot loop.
    uint64_t rest = 0;
    for (int bit = 0; bit < 64; ++bit) {
        rest = rest << 1 | dividend >> 63;
        dividend <<= 1;
        if (rest >= divisor) {
            rest -= divisor;
            dividend |= 1;
        }
    }
    return dividend;
}
