// Bounded text operations: every copy, append and format into a fixed
// buffer goes through these. Each takes the destination's full size, always
// leaves it zero-terminated (when the size is not 0) and reports whether the
// whole text fitted.
#pragma once

#include <stdarg.h>
#include <stddef.h>

bool textCopy(char* destination, size_t size, const char* source);
bool textCopyN(char* destination, size_t size, const char* source, size_t count);
bool textAppend(char* destination, size_t size, const char* source);

// Formats in the manner of wsprintfA, supporting what the catalogue uses:
// %s, %d, %u, %x, %lx, %ld, %lu, a zero flag and a width (as in %08lx), and %%.
// "l" means 32 bits, as on Windows. Output that does not fit is cut.
bool textFormat(char* destination, size_t size, const char* format, ...);
bool textFormatV(char* destination, size_t size, const char* format, va_list args);

size_t textLength(const char* text);
bool textStartsWith(const char* text, const char* prefix);
