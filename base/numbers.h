// Arithmetic the system needs beyond 32 bits, without the compiler's
// 64-bit division routines (the stub links no C runtime of its own).
#pragma once

#include <stdint.h>

// dividend / divisor, rounded down; divisor must not be 0 and lies below
// 2^63.
uint64_t divideWide(uint64_t dividend, uint64_t divisor);
