// Bounded text operations on UTF-16 text: every copy, append and format into
// a fixed buffer goes through these. Sizes count UTF-16 units. Each takes
// the destination's full size, always leaves it zero-terminated (when the
// size is not 0) and reports whether the whole text fitted.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "platform/win32api.h"

bool textCopy(WCHAR* destination, size_t size, const WCHAR* source);
bool textCopyN(WCHAR* destination, size_t size, const WCHAR* source, size_t count);
bool textAppend(WCHAR* destination, size_t size, const WCHAR* source);

// Formats in the manner of wsprintfW, supporting what the catalogue uses:
// %s (a wide text), %d, %u, %x, %lx, %ld, %lu, a zero flag and a width (as
// in %08lx), and %%. "l" means 32 bits, as on Windows. Output that does not
// fit is cut.
bool textFormat(WCHAR* destination, size_t size, const WCHAR* format, ...);
bool textFormatV(WCHAR* destination, size_t size, const WCHAR* format, va_list args);

size_t textLength(const WCHAR* text);

// Overwrites bytes that held a secret; the writes go through a volatile
// pointer so that the compiler cannot drop them as dead stores.
void wipeBytes(void* bytes, size_t size);
