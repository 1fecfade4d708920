/*
 * Fixed-size UTF-16 buffer helpers: copying, appending, a small printf-style formatter and a byte
 * wipe. textCopy and textAppend both funnel into textCopyN, and textFormat wraps textFormatV. The
 * formatter writes through an Out record that counts units, keeps one unit back for the
 * terminating zero and notes when anything was dropped.
 */
#include "base/text.h"

#include <stdint.h>

size_t textLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

bool textCopyN(WCHAR* destination, size_t size, const WCHAR* source, size_t count) {
    // With no room even for the zero, nothing is written, and only a request for zero units counts
    // as fitted.
    if (size == 0) return count == 0;
    size_t i = 0;
    // Stops at count units, at the source's zero, or one unit short of size so the zero still
    // fits; e.g. size 4 and source "abcdef" copies "abc" and returns false.
    for (; i < count && source[i] && i + 1 < size; ++i) destination[i] = source[i];
    destination[i] = 0;
    // Fitted only when the loop stopped because count was reached or the source ended, not because
    // the room ran out.
    return i == count || !source[i];
}

bool textCopy(WCHAR* destination, size_t size, const WCHAR* source) {
    // A count of all ones means the copy is bounded only by the source's zero and the size.
    return textCopyN(destination, size, source, (size_t)-1);
}

bool textAppend(WCHAR* destination, size_t size, const WCHAR* source) {
    size_t used = 0;
    while (used < size && destination[used]) ++used;
    // With no zero within size, the destination is not a text that can be appended to, so nothing
    // is written.
    if (used == size) return false;
    return textCopy(destination + used, size - used, source);
}

namespace {

struct Out {
    WCHAR* p;
    size_t size;
    size_t used;
    bool fitted;
    void put(WCHAR c) {
        // Characters past the room are dropped but the scan goes on, so fitted records that the
        // output was cut.
        if (used + 1 < size) p[used++] = c;
        else fitted = false;
    }
};

// Digits are gathered least significant first (a 32-bit value needs at most 10 in base 10) and
// then put in reverse. With zero padding the sign comes before the zeros, otherwise after the
// spaces: -42 at width 5 gives "-0042" or "  -42".
void putNumber(Out& out, uint32_t value, bool negative, unsigned base, bool zeroPad, unsigned width) {
    WCHAR digits[12];
    unsigned n = 0;
    do {
        unsigned d = value % base;
        digits[n++] = (WCHAR)(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value);
    unsigned length = n + (negative ? 1 : 0);
    if (negative && zeroPad) out.put('-');
    for (; length < width; ++length) out.put(zeroPad ? '0' : ' ');
    if (negative && !zeroPad) out.put('-');
    while (n) out.put(digits[--n]);
}

}  // namespace

bool textFormatV(WCHAR* destination, size_t size, const WCHAR* format, va_list args) {
    Out out{destination, size, 0, true};
    for (const WCHAR* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool zeroPad = false;
        unsigned width = 0;
        if (*f == '0') {
            zeroPad = true;
            ++f;
        }
        while (*f >= '0' && *f <= '9') width = width * 10 + (unsigned)(*f++ - '0');
        // Every integer conversion reads 32 bits, so an 'l' changes nothing and is skipped.
        if (*f == 'l') ++f;
        switch (*f) {
        case 's': {
            static const WCHAR kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
            const WCHAR* s = va_arg(args, const WCHAR*);
            if (!s) s = kNull;
            size_t len = textLength(s);
            for (; len < width; ++len) out.put(' ');
            while (*s) out.put(*s++);
            break;
        }
        case 'd':
        case 'i': {
            int32_t v = va_arg(args, int32_t);
            bool negative = v < 0;
            // The magnitude is taken in unsigned arithmetic, so INT32_MIN becomes 2147483648
            // without overflow.
            putNumber(out, negative ? (uint32_t)0 - (uint32_t)v : (uint32_t)v, negative, 10, zeroPad, width);
            break;
        }
        case 'u':
            putNumber(out, va_arg(args, uint32_t), false, 10, zeroPad, width);
            break;
        case 'x':
            putNumber(out, va_arg(args, uint32_t), false, 16, zeroPad, width);
            break;
        case '%':
            out.put('%');
            break;
        case 0:
            // Stepping back onto the zero keeps the loop's ++f from moving past the end of the
            // format.
            --f;  // a lone % at the end
            break;
        default:
            out.put(*f);
            break;
        }
    }
    // The zero goes right after the last unit written; out.used stays below size because put
    // always keeps one unit back.
    if (size) destination[out.used < size ? out.used : size - 1] = 0;
    return out.fitted;
}

bool textFormat(WCHAR* destination, size_t size, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    bool fitted = textFormatV(destination, size, format, args);
    va_end(args);
    return fitted;
}

void wipeBytes(void* bytes, size_t size) {
    volatile unsigned char* p = (volatile unsigned char*)bytes;
    while (size--) *p++ = 0;
}
