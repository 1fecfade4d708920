// Conversions between the ANSI code page, UTF-8 and UTF-16. The ANSI code
// page is Windows-1252 whatever setCodePage says (that setting only decides
// which bytes CharNextA takes as lead bytes). Without WC_NO_BEST_FIT_CHARS,
// the fullwidth forms of ASCII become their ASCII look-alikes, as Windows'
// best-fit mapping does.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/desktop.h"

namespace {

// Windows-1252 from 0x80 to 0x9F; the five bytes the page leaves undefined
// map to the C1 controls, as on Windows.
const char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t from1252(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : c; }

// The 1252 byte for a UTF-16 unit, or -1.
int to1252(char16_t c, bool bestFit) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == c) return 0x80 + i;
    if (bestFit && c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
    return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// Returns false at the first invalid sequence when `strict`, else puts
// U+FFFD for it.
bool decodeUtf8(const unsigned char* p, size_t length, bool strict, std::u16string* out) {
    size_t i = 0;
    while (i < length) {
        unsigned c = p[i];
        unsigned need = 0;
        uint32_t code = 0, minimum = 0;
        if (c < 0x80) {
            out->push_back((char16_t)c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, code = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, code = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, code = c & 0x07, minimum = 0x10000;
        }
        bool ok = need > 0 && i + need < length;
        for (unsigned k = 1; ok && k <= need; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (ok && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
        if (!ok) {
            if (strict) return false;
            out->push_back(0xFFFD);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back((char16_t)(0xD800 + (code >> 10)));
            out->push_back((char16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back((char16_t)code);
        }
        i += need + 1;
    }
    return true;
}

// Copies a result into the caller's buffer as the two calls do: the size
// needed when `size` is 0, else the count written, or 0 when it does not fit.
template <typename Unit>
int copyResult(const std::basic_string<Unit>& result, Unit* buffer, int size) {
    if (size == 0) return (int)result.size();
    if (!buffer || size < 0) return 0;
    size_t n = std::min(result.size(), (size_t)size);
    std::memcpy(buffer, result.data(), n * sizeof(Unit));
    return result.size() <= (size_t)size ? (int)result.size() : 0;
}

}  // namespace

namespace host::detail {

bool utf8FromWide(LPCWSTR wide, size_t length, std::string* text) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            *text += (char)c;
        } else if (c < 0x800) {
            *text += (char)(0xC0 | (c >> 6));
            *text += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *text += (char)(0xE0 | (c >> 12));
            *text += (char)(0x80 | ((c >> 6) & 0x3F));
            *text += (char)(0x80 | (c & 0x3F));
        } else {
            *text += (char)(0xF0 | (c >> 18));
            *text += (char)(0x80 | ((c >> 12) & 0x3F));
            *text += (char)(0x80 | ((c >> 6) & 0x3F));
            *text += (char)(0x80 | (c & 0x3F));
        }
    }
    return true;
}

}  // namespace host::detail

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideSize) {
    if (!text || (codePage != CP_ACP && codePage != 1252 && codePage != CP_UTF8)) return 0;
    size_t count = length < 0 ? std::strlen(text) + 1 : (size_t)length;
    const unsigned char* bytes = (const unsigned char*)text;
    std::u16string result;
    if (codePage == CP_UTF8) {
        if (!decodeUtf8(bytes, count, (flags & MB_ERR_INVALID_CHARS) != 0, &result)) return 0;
    } else {
        for (size_t i = 0; i < count; ++i) result.push_back(from1252(bytes[i]));
    }
    return copyResult<char16_t>(result, wide, wideSize);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int size,
                        LPCSTR defaultChar, BOOL* usedDefault) {
    if (!wide || (codePage != CP_ACP && codePage != 1252 && codePage != CP_UTF8)) return 0;
    size_t count = 0;
    if (length < 0) {
        while (wide[count]) ++count;
        ++count;
    } else {
        count = (size_t)length;
    }
    std::string result;
    if (codePage == CP_UTF8) {
        // Lone surrogates become U+FFFD, as on Windows.
        for (size_t i = 0; i < count; ++i) {
            size_t pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 &&
                                  wide[i + 1] <= 0xDFFF
                              ? 2
                              : 1;
            if (!host::detail::utf8FromWide(wide + i, pair, &result)) result += "\xEF\xBF\xBD";
            i += pair - 1;
        }
    } else {
        char fallback = defaultChar && *defaultChar ? *defaultChar : '?';
        if (usedDefault) *usedDefault = FALSE;
        for (size_t i = 0; i < count; ++i) {
            int c = to1252(wide[i], !(flags & WC_NO_BEST_FIT_CHARS));
            if (c < 0) {
                // A surrogate pair is one character.
                if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 &&
                    wide[i + 1] <= 0xDFFF)
                    ++i;
                c = (unsigned char)fallback;
                if (usedDefault) *usedDefault = TRUE;
            }
            result += (char)c;
        }
    }
    return copyResult<char>(result, text, size);
}
