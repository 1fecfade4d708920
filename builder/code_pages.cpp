/*
 * Validates and decodes UTF-8 and converts text between UTF-8 and Windows code pages. sequenceAt
 * is the one validator: isValidUtf8, utf8Itself, codePointOf and the conversion steps all advance
 * through text by the lengths it returns. Code page 65001 never reaches a converter; in both
 * directions the text is only validated and returned as it is. Other code pages go through
 * MultiByteToWideChar and WideCharToMultiByte with UTF-16 in between on Windows, and through iconv
 * elsewhere. Both paths refuse a conversion rather than keep a substituted character.
 */
#include "builder/code_pages.h"

#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace kpack::detail {
namespace {

// The length of the UTF-8 sequence at `p`, or 0 when it is not valid there
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t sequenceAt(const std::string& text, size_t p) {
    unsigned char c = (unsigned char)text[p];
    size_t need;
    uint32_t code, minimum;
    if (c < 0x80) return 1;
    // Starting at 0xC2 rejects the overlong two-byte leads 0xC0 and 0xC1, and `minimum` rejects
    // longer overlong forms. Example: E2 82 AC gives code 0x2 and then 0x82, then 0x20AC, which is
    // at least 0x800, so the length is 3.
    if (c >= 0xC2 && c <= 0xDF) need = 1, code = c & 0x1F, minimum = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, code = c & 0x0F, minimum = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, code = c & 0x07, minimum = 0x10000;
    else return 0;
    // The last continuation byte sits at p + need, so a sequence cut short by the end of the text
    // is invalid.
    if (p + need >= text.size()) return 0;
    for (size_t k = 1; k <= need; ++k) {
        unsigned char t = (unsigned char)text[p + k];
        if ((t & 0xC0) != 0x80) return 0;
        code = (code << 6) | (t & 0x3F);
    }
    // A 0xF4 lead can still reach past U+10FFFF (F4 90 80 80 is 0x110000), so the upper bound is
    // checked on the decoded value.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return need + 1;
}

#ifndef _WIN32
// iconv's names for a Windows code page.
iconv_t openConverter(unsigned codePage, bool toUtf8) {
    // Two spellings are tried in turn, and the first that iconv_open accepts is used; -1 means
    // neither was accepted.
    for (std::string name : {"CP" + std::to_string(codePage), "WINDOWS-" + std::to_string(codePage)}) {
        iconv_t cd = toUtf8 ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
        if (cd != (iconv_t)-1) return cd;
    }
    return (iconv_t)-1;
}

// The whole text through one converter; nothing when a character fails.
std::optional<std::string> convert(unsigned codePage, bool toUtf8, const std::string& text, size_t* failedAt) {
    iconv_t cd = openConverter(codePage, toUtf8);
    if (cd == (iconv_t)-1) return std::nullopt;
    std::string out;
    // The whole text is converted in one call into a buffer of four bytes per input byte plus 16.
    std::vector<char> buffer(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // The call with null input writes out any pending shift state once the input is consumed.
    if (result != (size_t)-1) result = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    iconv_close(cd);
    // iconv counts characters it replaced with a look-alike: none are taken.
    if (result != 0) {
        if (failedAt) *failedAt = text.size() - inLeft;
        return std::nullopt;
    }
    return std::string(buffer.data(), outPtr);
}
#endif

}  // namespace

bool isValidUtf8(const std::string& text) {
    for (size_t p = 0; p < text.size();) {
        size_t n = sequenceAt(text, p);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::u32string nameCharacters(const std::string& name, bool utf8) {
    std::u32string out;
    if (!utf8 || !isValidUtf8(name)) {
        for (unsigned char c : name) out += (char32_t)c;
        return out;
    }
    for (size_t p = 0; p < name.size();) {
        unsigned char lead = (unsigned char)name[p];
        // The text was validated above, so the lead byte alone fixes the length. The mask keeps 5,
        // 4 or 3 payload bits for lengths 2, 3 and 4.
        size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = n == 1 ? lead : lead & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; ++k) code = (code << 6) | ((unsigned char)name[p + k] & 0x3F);
        out += code;
        p += n;
    }
    return out;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string codePointOf(const std::string& character) {
    // For an empty text, character[0] is the string's terminating null and n is 0, which gives
    // "U+0000". An invalid lead keeps its raw byte, so "\xFF" gives "U+00FF".
    uint32_t code = (unsigned char)character[0];
    size_t n = character.empty() ? 0 : sequenceAt(character, 0);
    if (n > 1) {
        // Example: Ω is CE A9. Then n is 2, 0xCE & 0x1F is 0x0E, and (0x0E << 6) | 0x29 is 0x3A9,
        // which prints as "U+03A9".
        code &= 0x3F >> (n - 1);
        for (size_t k = 1; k < n; ++k) code = (code << 6) | ((unsigned char)character[k] & 0x3F);
    }
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", (unsigned)code);
    return text;
}

std::string codePageName(unsigned codePage) {
    return std::to_string(codePage) + (codePage == UTF8_CODE_PAGE ? " (UTF-8)" : "");
}

namespace {

// UTF-8 to and from itself: valid text is taken as it is.
std::optional<std::string> utf8Itself(const std::string& text, std::string* missing) {
    // Only the first invalid byte is reported as missing, not a whole sequence.
    for (size_t p = 0; p < text.size();) {
        size_t n = sequenceAt(text, p);
        if (n == 0) {
            if (missing) *missing = text.substr(p, 1);
            return std::nullopt;
        }
        p += n;
    }
    return text;
}

}  // namespace

#ifdef _WIN32

bool codePageKnown(unsigned codePage) { return IsValidCodePage(codePage) != 0; }

namespace {
std::wstring widen(const std::string& text, unsigned codePage, bool* ok) {
    *ok = true;
    // Returns early because a zero-length conversion returns 0, which would read as failure.
    // MB_ERR_INVALID_CHARS makes invalid bytes fail instead of turning into U+FFFD.
    if (text.empty()) return {};
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0) {
        *ok = false;
        return {};
    }
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), wide.data(), n);
    return wide;
}

std::optional<std::string> narrow(const std::wstring& wide, unsigned codePage) {
    if (wide.empty()) return std::string();
    BOOL usedDefault = FALSE;
    bool utf8 = codePage == CP_UTF8;
    // For CP_UTF8, WideCharToMultiByte takes neither WC_NO_BEST_FIT_CHARS nor a used-default
    // pointer. Other code pages get both, so a best-fit or default character makes the result
    // empty.
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                                utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return std::nullopt;
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), out.data(), n, nullptr,
                        utf8 ? nullptr : &usedDefault);
    if (usedDefault) return std::nullopt;
    return out;
}
}  // namespace

// The bytes pass through UTF-16, and every byte must be valid in the code page.
std::optional<std::string> codePageToUtf8(const std::string& bytes, unsigned codePage) {
    if (codePage == UTF8_CODE_PAGE) return utf8Itself(bytes, nullptr);
    bool ok;
    std::wstring wide = widen(bytes, codePage, &ok);
    if (!ok) return std::nullopt;
    return narrow(wide, CP_UTF8);
}

std::optional<std::string> utf8ToCodePage(const std::string& text, unsigned codePage, std::string* missing) {
    if (codePage == UTF8_CODE_PAGE) return utf8Itself(text, missing);
    // Character by character, to name the first that does not fit.
    std::string out;
    for (size_t p = 0; p < text.size();) {
        size_t n = sequenceAt(text, p);
        // An invalid byte is taken alone. widen then fails on it, so that byte becomes the missing
        // character.
        if (n == 0) n = 1;
        std::string character = text.substr(p, n);
        bool ok;
        std::wstring wide = widen(character, CP_UTF8, &ok);
        std::optional<std::string> stored = ok ? narrow(wide, codePage) : std::nullopt;
        if (!stored) {
            if (missing) *missing = character;
            return std::nullopt;
        }
        out += *stored;
        p += n;
    }
    return out;
}

#else

// Only the direction toward UTF-8 is opened to test the code page.
bool codePageKnown(unsigned codePage) {
    if (codePage == UTF8_CODE_PAGE) return true;
    iconv_t cd = openConverter(codePage, true);
    if (cd == (iconv_t)-1) return false;
    iconv_close(cd);
    return true;
}

std::optional<std::string> codePageToUtf8(const std::string& bytes, unsigned codePage) {
    if (codePage == UTF8_CODE_PAGE) return utf8Itself(bytes, nullptr);
    return convert(codePage, true, bytes, nullptr);
}

std::optional<std::string> utf8ToCodePage(const std::string& text, unsigned codePage, std::string* missing) {
    if (codePage == UTF8_CODE_PAGE) return utf8Itself(text, missing);
    size_t failedAt = 0;
    std::optional<std::string> out = convert(codePage, false, text, &failedAt);
    if (!out && missing) {
        // failedAt points at the first byte of the failing character, so its whole UTF-8 sequence
        // is reported. When iconv consumed all the input, failedAt equals the size and `missing`
        // becomes empty.
        size_t n = failedAt < text.size() ? sequenceAt(text, failedAt) : 0;
        *missing = text.substr(failedAt, n ? n : 1);
    }
    return out;
}

#endif

}  // namespace kpack::detail
