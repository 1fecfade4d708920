#include "builder/stored_names.h"

#include <cstdio>

#include "builder/binary.h"
#include "builder/code_pages.h"
#include "format/entry_names.h"

namespace kpack::detail {
namespace {

// The packager's own record of how a name was taken (EXTRA_KESTRA_NAMING),
// in the central directory only, which the stub never reads: the
// NameSource and a code page.
constexpr unsigned HOST_UNIX = 3;
constexpr unsigned HOST_MACOS = 19;

// The first extra field of `id` in a block of extra fields, as offset and
// length of its data; false when there is none.
bool findExtra(const Bytes& extra, uint16_t id, size_t* offset, size_t* length) {
    size_t p = 0;
    while (p + EXTRA_FIELD_HEADER_SIZE <= extra.size()) {
        uint16_t fieldId = get16(extra, p + EXTRA_OFF_ID);
        size_t fieldLength = get16(extra, p + EXTRA_OFF_SIZE);
        if (p + EXTRA_FIELD_HEADER_SIZE + fieldLength > extra.size()) return false;
        if (fieldId == id) {
            *offset = p + EXTRA_FIELD_HEADER_SIZE;
            *length = fieldLength;
            return true;
        }
        p += EXTRA_FIELD_HEADER_SIZE + fieldLength;
    }
    return false;
}

void removeExtra(Bytes& extra, uint16_t id) {
    size_t offset, length;
    while (findExtra(extra, id, &offset, &length))
        extra.erase(extra.begin() + (offset - EXTRA_FIELD_HEADER_SIZE), extra.begin() + (offset + length));
}

// The UTF-8 name of a Unicode Path field (version 1) whose CRC-32 is that
// of the stored name; empty when there is no such field.
std::string unicodePathName(const Bytes& extra, const std::string& stored) {
    size_t offset, length;
    if (!findExtra(extra, EXTRA_UNICODE_PATH, &offset, &length) || length < 5 || extra[offset] != 1) return "";
    uint32_t crc = get32(extra, offset + 1);
    if (crc != crc32Of((const uint8_t*)stored.data(), stored.size())) return "";
    std::string name(extra.begin() + offset + 5, extra.begin() + offset + length);
    return isValidUtf8(name) ? name : "";
}

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

// A name as the code units the stub decodes it to: a valid UTF-8 name of
// bit 11 from UTF-8, any other name one unit a byte (the characters that
// decide are ASCII, and the superscript digits of Windows-1252).
std::u16string nameUnits(const std::string& name, bool utf8) {
    std::u16string units;
    for (char32_t code : nameCharacters(name, utf8)) {
        if (code >= 0x10000) {
            units += (char16_t)(0xD800 + ((code - 0x10000) >> 10));
            units += (char16_t)(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += (char16_t)code;
        }
    }
    return units;
}

}  // namespace

// Names that are not UTF-8 (yet) are shown byte by byte.
static std::string quoted(const std::string& name) {
    return "\"" + (isValidUtf8(name) ? name : escapedBytes(name)) + "\"";
}

void checkNameLength(const std::string& name) {
    if (name.size() > SFX_NAME_MAX)
        throw Error("entry " + quoted(name) + ": its name takes " + std::to_string(name.size()) + " bytes; at most " +
                    std::to_string(SFX_NAME_MAX) + " fit");
}

void checkEntryName(const std::string& stored, bool utf8) {
    checkNameLength(stored);
    // The stub's name ends at a zero byte.
    const std::string name = stored.substr(0, stored.find('\0'));
    switch (entryNameVerdict(nameUnits(name, utf8).c_str())) {
    case NAME_SAFE:
        return;
    case NAME_EMPTY:
        throw Error("an entry has an empty name, which the stub refuses");
    case NAME_OUTSIDE:
        throw Error("entry " + quoted(name) + " would be written outside the target folder");
    case NAME_DOTS_AND_BLANKS:
        throw Error("entry " + quoted(name) + " has a name part of dots and blanks only, which the stub refuses");
    case NAME_DEVICE:
        break;
    }
    // The part that names the device: the first one that does on its own.
    std::string part;
    for (size_t start = 0, end = 0; start <= name.size(); start = end + 1) {
        for (end = start; end < name.size() && !isPathSeparator((unsigned char)name[end]);) ++end;
        part = name.substr(start, end - start);
        if (entryNameVerdict(nameUnits(part, utf8).c_str()) == NAME_DEVICE) break;
    }
    throw Error("entry " + quoted(name) + " names a device (" + part + "), which the stub refuses");
}

std::string escapedBytes(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    return out;
}

NameSource normaliseName(ZipEntry& e, unsigned nameCodePage) {
    const std::string stored = e.name;
    NameSource source = NameSource::Ascii;
    unsigned codePage = 0;
    if (e.flags & FLAG_UTF8_NAME) {
        if (!isValidUtf8(stored))
            throw Error("entry " + inQuotes(escapedBytes(stored)) +
                        " is marked as having a UTF-8 name (general-purpose bit 11), but its name is not valid UTF-8");
        if (!isAscii(stored)) source = NameSource::Utf8Flag;
    } else {
        // A matching Unicode Path field is taken even for a stored name of
        // plain ASCII: archivers put '?' there for what the old code page lacks.
        unsigned madeOn = e.versionMadeBy >> 8;
        std::string fromField = unicodePathName(e.centralExtra, stored);
        if (fromField.empty()) fromField = unicodePathName(e.localExtra, stored);
        if (!fromField.empty() && fromField != stored) {
            e.name = fromField;
            source = NameSource::UnicodePath;
        } else if (isAscii(stored)) {
            source = NameSource::Ascii;
        } else if ((madeOn == HOST_UNIX || madeOn == HOST_MACOS) && isValidUtf8(stored)) {
            source = NameSource::UnixUtf8;
        } else if (nameCodePage == 0) {
            source = NameSource::Ansi;
        } else {
            std::optional<std::string> converted = codePageToUtf8(stored, nameCodePage);
            if (!converted)
                throw Error("entry " + inQuotes(escapedBytes(stored)) + ": its name cannot be read in code page " +
                            std::to_string(nameCodePage) + " (choose another --name-code-page)");
            e.name = *converted;
            source = NameSource::CodePage;
            codePage = nameCodePage;
        }
        if (source != NameSource::Ansi && source != NameSource::Ascii) e.flags |= FLAG_UTF8_NAME;
    }
    checkEntryName(e.name, (e.flags & FLAG_UTF8_NAME) != 0);
    if (source == NameSource::Ascii) return source;
    // A Unicode Path field no longer matches a name that changed.
    if (e.name != stored) {
        removeExtra(e.localExtra, EXTRA_UNICODE_PATH);
        removeExtra(e.centralExtra, EXTRA_UNICODE_PATH);
    }
    removeExtra(e.centralExtra, EXTRA_KESTRA_NAMING);
    put16(e.centralExtra, EXTRA_KESTRA_NAMING);
    put16(e.centralExtra, 3);
    e.centralExtra.push_back((uint8_t)source);
    put16(e.centralExtra, (uint16_t)codePage);
    return source;
}

void readNaming(const Bytes& centralExtra, NameSource* source, unsigned* codePage) {
    size_t offset, length;
    *source = NameSource::Ascii;
    *codePage = 0;
    if (!findExtra(centralExtra, EXTRA_KESTRA_NAMING, &offset, &length) || length < 3) return;
    if (centralExtra[offset] > (uint8_t)NameSource::Ansi) return;
    *source = (NameSource)centralExtra[offset];
    *codePage = get16(centralExtra, offset + 1);
}

std::string describeNaming(NameSource source, unsigned codePage) {
    switch (source) {
    case NameSource::Ascii: return "";
    case NameSource::Utf8Flag: return "UTF-8, flagged by the archiver";
    case NameSource::UnicodePath: return "UTF-8, from its Unicode Path field";
    case NameSource::UnixUtf8: return "UTF-8, as written on Unix or macOS";
    case NameSource::CodePage: return "UTF-8, converted from code page " + std::to_string(codePage);
    case NameSource::Ansi:
        return "kept as stored (ANSI): warning: right only where the unzipping machine's ANSI code page is the "
               "one it was written in";
    }
    return "";
}

}  // namespace kpack::detail
