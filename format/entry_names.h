// The entry names that the stub makes no path of, and why. The stub asks
// about the name it has decoded, as UTF-16 code units; kestra-pack asks
// about the same name before it builds, so that a package that builds also
// unzips.
//
// Win32-free and without the heap: a function over a zero-terminated
// sequence of 16-bit code units of any character type.
#pragma once

#include <stddef.h>

enum EntryNameVerdict : unsigned {
    NAME_SAFE = 0,
    NAME_EMPTY,            // it would name the target folder itself
    NAME_OUTSIDE,          // a ".." part, a colon (a drive or a stream), a leading double separator
    NAME_DEVICE,           // a part that Windows opens as a device, such as CON or LPT1
    NAME_DOTS_AND_BLANKS,  // a part of dots and blanks only, other than "."
};

// The two characters that separate the parts of a name or a path.
inline bool isPathSeparator(unsigned c) {
    return c == '/' || c == '\\';
}

namespace entry_names_detail {

template <typename Unit>
bool equalsIgnoringCase(const Unit* a, size_t length, const char* b) {
    for (size_t i = 0; i < length; ++i) {
        unsigned c = a[i];
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (!b[i] || c != (unsigned char)b[i]) return false;
    }
    return b[length] == 0;
}

// The digits that number a COM or LPT port: 1 to 9, and the superscripts
// one, two and three, which Windows takes as 1 to 3.
inline bool isPortDigit(unsigned c) {
    return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM1-9 and LPT1-9 open a
// device whatever extension follows, and Windows ignores trailing blanks
// before it.
template <typename Unit>
bool isDeviceName(const Unit* part, size_t length) {
    size_t base = 0;
    while (base < length && part[base] != '.') ++base;
    while (base > 0 && part[base - 1] == ' ') --base;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices)
        if (equalsIgnoringCase(part, base, device)) return true;
    if (base == 4 && isPortDigit(part[3]))
        return equalsIgnoringCase(part, 3, "COM") || equalsIgnoringCase(part, 3, "LPT");
    return false;
}

}  // namespace entry_names_detail

// The verdict on a decoded entry name, which ends at its first zero unit.
// A colon anywhere and a leading double separator count first; then the
// parts between separators are looked at in order, and the first one that
// is not safe decides. The same name on its own gives the verdict of one
// part (kestra-pack finds the part it names that way).
template <typename Unit>
EntryNameVerdict entryNameVerdict(const Unit* name) {
    if (!name[0]) return NAME_EMPTY;
    // The one leading separator is dropped when the name is joined; a second
    // one would make the path absolute or a network path.
    if (isPathSeparator(name[0]) && isPathSeparator(name[1])) return NAME_OUTSIDE;
    for (const Unit* p = name; *p; ++p)
        if (*p == ':') return NAME_OUTSIDE;
    // Windows drops trailing dots and blanks, so a part of nothing else
    // would name its parent or some other folder; "." alone stays where it is.
    const Unit* start = name;
    size_t dots = 0, others = 0;
    for (const Unit* p = name;; ++p) {
        unsigned c = *p;
        if (c == 0 || isPathSeparator(c)) {
            size_t length = (size_t)(p - start);
            if (others) {
                if (entry_names_detail::isDeviceName(start, length)) return NAME_DEVICE;
            } else if (length != dots || dots > 2) {
                return NAME_DOTS_AND_BLANKS;
            } else if (dots == 2) {
                return NAME_OUTSIDE;
            }
            if (c == 0) return NAME_SAFE;
            start = p + 1;
            dots = others = 0;
        } else if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            ++others;
        }
    }
}
