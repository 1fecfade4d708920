/*
 * Applies the packager's resource options to the stub's resource list and reads them back from a
 * finished package. packageResources first runs every check in checkResourceOptions. It then
 * rewrites the value of the manifest's level attribute and edits or creates the version resource,
 * which is parsed into a VersionNode tree, changed and written out again. Finally it replaces all
 * icon and group-icon resources with ones built from the given icon file. describeResources runs
 * the reverse path, filling an Inspection from the first manifest, version and group-icon resource
 * it meets. Texts pass through the UTF-8 and UTF-16 converters here because version strings are
 * stored as UTF-16.
 */
#include "builder/package_resources.h"

#include <algorithm>
#include <cstdio>

#include "builder/binary.h"
#include "resources/resource_numbers.h"

namespace kpack::detail {
namespace {

// These are the only values --elevation accepts, compared exactly and with case.
const char* const LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};
constexpr uint16_t DEFAULT_LANGUAGE = 0x0409;
constexpr uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
// The number of bytes in the fixed version part at the start of the root node's value: newVersion
// fills this many and parseVersionResource refuses fewer.
constexpr size_t FIXED_SIZE = 52;

// ---- texts -------------------------------------------------------------------

// UTF-8 to UTF-16; throws naming `what` when the text is not valid UTF-8.
std::u16string utf16(const std::string& text, const std::string& what) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
        // and 11110xxx gives 4. A continuation byte, or any byte from 0xF8 up, gives 0 and is
        // refused.
        unsigned length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!length || i + length > text.size()) throw Error(what + " is not valid UTF-8");
        // 0x7F >> length keeps the payload bits of the lead byte: for length 2 that is 0x1F (five
        // bits), and for length 4 it is 0x07.
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (unsigned k = 1; k < length; ++k) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80) throw Error(what + " is not valid UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // smallest[length] rejects overlong forms: for example, C0 80 decodes to 0 with length 2,
        // which is below 0x80. Surrogates, values past 0x10FFFF and a decoded zero are refused as
        // well, so no converted text can carry an embedded zero.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0)
            throw Error(what + " is not valid UTF-8");
        // A code point above 0xFFFF becomes a surrogate pair. For example, 0x1F600 minus 0x10000
        // is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += (char16_t)(0xD800 + (code >> 10));
            out += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            out += (char16_t)code;
        }
        i += length;
    }
    return out;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A pair is combined only when a high surrogate is directly followed by a low one. Any
        // other surrogate falls through and is written as a three-byte sequence.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Widens each byte on its own. Every key passed here is an ASCII literal.
std::u16string ascii16(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

struct VersionText {
    const char* option;
    const char* key;
    // Points to the Options member that holds the text, so editVersion and checkResourceOptions
    // can loop over all three options alike.
    std::string Options::*field;
};
const VersionText VERSION_TEXTS[] = {
    {"--product-name", "ProductName", &Options::productName},
    {"--company", "CompanyName", &Options::company},
    {"--description", "FileDescription", &Options::description},
};

// A version text that starts with one to four numbers from 0 to 65535 joined
// by dots ("1.2.0.5", "1.2.3-rc1"): those numbers, the missing ones 0, as the
// two 32-bit halves of a fixed version. What follows them (not a dot or a
// digit) stays only in the version strings.
bool parseVersion(const std::string& text, uint32_t& high, uint32_t& low) {
    uint32_t parts[4] = {};
    size_t count = 0, at = 0;
    while (true) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // The checks refuse a fifth number (count == 4), an empty number as in "1..2" or ".5", and
        // more than five digits. The digit limit keeps stoul away from out-of-range text; 65536 to
        // 99999 are caught on the next line.
        if (count == 4 || end == at || end - at > 5) return false;
        parts[count] = (uint32_t)std::stoul(text.substr(at, end - at));
        if (parts[count++] > 0xFFFF) return false;
        // Any character other than a dot ends the numbers: "1.2.3-rc1" stops at '-' with parts 1,
        // 2, 3 and 0. A trailing dot, as in "1.2.", loops once more and fails on the empty number.
        if (end == text.size() || text[end] != '.') break;
        at = end + 1;
    }
    // For example, "1.2.3-rc1" gives high 0x00010002 and low 0x00030000.
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
    return true;
}

std::string versionText(uint32_t high, uint32_t low) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
    return text;
}

// ---- the version resource ---------------------------------------------------------

// One node of a version resource: a key, a value (text or bytes) and
// children, each aligned to four bytes.
struct VersionNode {
    std::u16string key;
    uint16_t type = 1;  // 1 text, 0 binary
    Bytes value;        // a text's UTF-16 with its terminating zero
    // Children are read and written back in file order.
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of four: 6 becomes 8, and 8 stays 8.
size_t align4(size_t v) { return (v + 3) & ~(size_t)3; }

// Reads the node at `at`, bounded by its parent's end `limit`. The node is a 16-bit total length,
// a 16-bit value length and a 16-bit type, then a zero-terminated UTF-16 key, padding, the value
// and the children, each on a four-byte boundary. Recursion past depth 4 is refused, which bounds
// the work done on damaged input.
VersionNode parseNode(const Bytes& b, size_t at, size_t limit, int depth) {
    if (depth > 4) throw Error("the version resource is nested too deeply");
    need(b, at, 6, "the version resource");
    size_t length = get16(b, at), valueLength = get16(b, at + 2);
    VersionNode node;
    node.type = get16(b, at + 4);
    size_t end = at + length;
    if (length < 6 || end > limit) throw Error("the version resource is damaged");
    size_t p = at + 6;
    while (true) {
        if (p + 2 > end) throw Error("the version resource is damaged");
        char16_t c = get16(b, p);
        p += 2;
        if (!c) break;
        node.key += c;
    }
    p = align4(p);
    // A text value's length counts UTF-16 units, so it is doubled to get bytes; a binary value's
    // length counts bytes. A value longer than the node is cut to what remains instead of being
    // refused.
    size_t valueBytes = node.type == 1 ? 2 * valueLength : valueLength;
    if (p + valueBytes > end) valueBytes = p < end ? end - p : 0;
    if (valueBytes) node.value.assign(b.begin() + p, b.begin() + p + valueBytes);
    p = align4(p + valueBytes);
    while (p < end) {
        VersionNode child = parseNode(b, p, end, depth + 1);
        // Advances by the child's own length, read again at p; parseNode has already checked that
        // length against end. align4 then skips the padding before the next sibling.
        p = align4(p + get16(b, p));
        node.children.push_back(std::move(child));
    }
    return node;
}

// Writes the length as 0 and patches it once the key, value, padding and children are all in
// place. Padding comes before each child but not after the last one, so the length ends exactly at
// the node's last byte.
Bytes writeNode(const VersionNode& node) {
    Bytes out;
    put16(out, 0);
    // A text value's length is stored in UTF-16 units, counting its terminating zero. For example,
    // textValue of "Ab" is 6 bytes and is stored as 3.
    put16(out, (uint16_t)(node.type == 1 ? node.value.size() / 2 : node.value.size()));
    put16(out, node.type);
    for (char16_t c : node.key) put16(out, c);
    put16(out, 0);
    out.resize(align4(out.size()), 0);
    putBytes(out, node.value.data(), node.value.size());
    for (const VersionNode& child : node.children) {
        out.resize(align4(out.size()), 0);
        Bytes written = writeNode(child);
        putBytes(out, written.data(), written.size());
    }
    // The length field is 16 bits, so a larger node cannot be written.
    if (out.size() > 0xFFFF) throw Error("the version resource would be larger than 64 KiB");
    set16(out, 0, (uint16_t)out.size());
    return out;
}

Bytes textValue(const std::u16string& text) {
    Bytes value;
    for (char16_t c : text) put16(value, c);
    put16(value, 0);
    return value;
}

std::u16string valueText(const VersionNode& node) {
    std::u16string text;
    // Reads little-endian units up to the first zero or the end of the value; an odd trailing byte
    // is ignored.
    for (size_t i = 0; i + 1 < node.value.size(); i += 2) {
        char16_t c = (char16_t)(node.value[i] | node.value[i + 1] << 8);
        if (!c) break;
        text += c;
    }
    return text;
}

// Returns a pointer into node.children. A later push_back or insert on that list can invalidate
// it, which is why editVersion adds its blocks first.
VersionNode* child(VersionNode& node, const char* key) {
    for (VersionNode& c : node.children)
        if (c.key == ascii16(key)) return &c;
    return nullptr;
}

// Builds the root for a stub without a version resource: the fixed part with its signature and the
// values below set, and all other bytes zero. The version numbers stay 0 unless a parsable
// --product-version fills them in editVersion.
VersionNode newVersion() {
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    root.type = 0;
    root.value.assign(FIXED_SIZE, 0);
    set32(root.value, 0, FIXED_SIGNATURE);
    set32(root.value, 4, 0x10000);
    set32(root.value, 24, 0x3F);  // flags mask
    set32(root.value, 32, 4);     // VOS__WINDOWS32
    set32(root.value, 36, 1);     // VFT_APP
    return root;
}

VersionNode parseVersionResource(const Bytes& data) {
    VersionNode root = parseNode(data, 0, data.size(), 0);
    if (root.value.size() < FIXED_SIZE || get32(root.value, 0) != FIXED_SIGNATURE)
        throw Error("the version resource has no fixed version part");
    return root;
}

// Replaces the value of an existing key in place, keeping its position, or appends a new text
// entry at the table's end.
void setString(VersionNode& table, const char* key, const std::u16string& text) {
    VersionNode* existing = child(table, key);
    if (!existing) {
        table.children.push_back({ascii16(key), 1, {}, {}});
        existing = &table.children.back();
    }
    existing->type = 1;
    existing->value = textValue(text);
}

Bytes editVersion(const Bytes* stubVersion, const Options& o) {
    VersionNode root = stubVersion ? parseVersionResource(*stubVersion) : newVersion();
    // Both blocks are added before a pointer into the list is taken.
    if (!child(root, "VarFileInfo")) {
        VersionNode translation{u"Translation", 0, {}, {}};
        put16(translation.value, DEFAULT_LANGUAGE);
        put16(translation.value, 1200);
        root.children.push_back({u"VarFileInfo", 1, {}, {translation}});
    }
    // A StringFileInfo that has to be added goes first among the root's children, while an added
    // VarFileInfo goes last.
    if (!child(root, "StringFileInfo")) root.children.insert(root.children.begin(), {u"StringFileInfo", 1, {}, {}});
    VersionNode* strings = child(root, "StringFileInfo");
    // The key is the hex of DEFAULT_LANGUAGE (0409) followed by the hex of 1200 (04B0), the two
    // values written into Translation above.
    if (strings->children.empty()) strings->children.push_back({u"040904B0", 1, {}, {}});
    // Every existing string table gets the same texts, so a stub with several tables carries them
    // in each one.
    for (VersionNode& table : strings->children) {
        for (const VersionText& t : VERSION_TEXTS)
            if (!(o.*t.field).empty()) setString(table, t.key, utf16(o.*t.field, t.option));
        if (!o.productVersion.empty()) {
            setString(table, "ProductVersion", utf16(o.productVersion, "--product-version"));
            // FileVersion and ProductVersion receive the full text, suffix included; the fixed
            // part below gets only the numbers.
            setString(table, "FileVersion", utf16(o.productVersion, "--product-version"));
        }
    }
    uint32_t high, low;
    // Offsets 8 to 15 hold the file version and 16 to 23 the product version, each as high then
    // low half, as describeResources reads them. Both get the same numbers. A text that does not
    // parse leaves the fixed part unchanged.
    if (!o.productVersion.empty() && parseVersion(o.productVersion, high, low)) {
        set32(root.value, 8, high);
        set32(root.value, 12, low);
        set32(root.value, 16, high);
        set32(root.value, 20, low);
    }
    return writeNode(root);
}

// ---- the manifest -----------------------------------------------------------------

// Where the level's value lies in a manifest: [first, last).
bool findLevel(const std::string& manifest, size_t& first, size_t& last) {
    // Searches only the first requestedExecutionLevel element, up to its first '>'. An occurrence
    // of "level" counts only when whitespace comes before it and '=' comes after it (whitespace
    // allowed), so text such as "mylevel" is passed over.
    size_t element = manifest.find("<requestedExecutionLevel");
    if (element == std::string::npos) return false;
    size_t close = manifest.find('>', element);
    size_t at = element;
    while (true) {
        at = manifest.find("level", at + 1);
        if (at == std::string::npos || at > close) return false;
        // The attribute itself, not the end of the element's name.
        if (manifest[at - 1] != ' ' && manifest[at - 1] != '\t' && manifest[at - 1] != '\n' && manifest[at - 1] != '\r')
            continue;
        size_t p = at + 5;
        while (p < close && (manifest[p] == ' ' || manifest[p] == '\t' || manifest[p] == '\n' || manifest[p] == '\r')) ++p;
        if (p >= close || manifest[p] != '=') continue;
        ++p;
        while (p < close && (manifest[p] == ' ' || manifest[p] == '\t' || manifest[p] == '\n' || manifest[p] == '\r')) ++p;
        // The value must be quoted, and the next quote of the same kind closes it. An unquoted
        // value or a missing closing quote ends the search with no result.
        if (p >= close || (manifest[p] != '"' && manifest[p] != '\'')) return false;
        size_t end = manifest.find(manifest[p], p + 1);
        if (end == std::string::npos || end > close) return false;
        first = p + 1;
        last = end;
        return true;
    }
}

Bytes editManifest(const Bytes& manifest, const std::string& level) {
    std::string text(manifest.begin(), manifest.end());
    size_t first, last;
    if (!findLevel(text, first, last))
        throw Error("the stub's manifest has no requestedExecutionLevel with a level to set");
    // Only the text between the quotes is replaced; the rest of the manifest keeps its exact
    // bytes.
    text.replace(first, last - first, level);
    return Bytes(text.begin(), text.end());
}

// ---- the icon ----------------------------------------------------------------------

struct IconImage {
    // A directory byte of 0 is read as 256.
    unsigned width = 0, height = 0;  // in pixels
    uint8_t colors = 0;
    uint16_t planes = 0, bitCount = 0;
    Bytes data;
};

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(const Bytes& data) { return data.size() >= 8 && std::equal(PNG_SIGNATURE, PNG_SIGNATURE + 8, data.begin()); }

uint32_t be32(const Bytes& b, size_t at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

// Checks an .ico file and returns its images. Each entry in the directory is 16 bytes, after a
// 6-byte header. Each image must be non-empty, lie past the directory and within the file, and be
// either a PNG whose header gives the entry's size or an uncompressed bitmap whose header matches
// the entry.
std::vector<IconImage> parseIcon(const Bytes& file) {
    const std::string prefix = "the icon file ";
    if (file.size() < 6) throw Error(prefix + "is too short to be an icon (" + std::to_string(file.size()) + " bytes)");
    if (get16(file, 0) != 0 || (get16(file, 2) != 1 && get16(file, 2) != 2))
        throw Error(prefix + "is not an icon: it does not begin with an icon directory");
    if (get16(file, 2) == 2) throw Error(prefix + "is a cursor, not an icon");
    unsigned count = get16(file, 4);
    if (count == 0) throw Error(prefix + "holds no images");
    if (!fits(file, 6, 16ull * count))
        throw Error(prefix + "is cut short: its directory of " + std::to_string(count) + " images runs past its end");
    std::vector<IconImage> images;
    for (unsigned i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        IconImage image;
        image.width = file[e] ? file[e] : 256;
        image.height = file[e + 1] ? file[e + 1] : 256;
        image.colors = file[e + 2];
        image.planes = get16(file, e + 4);
        image.bitCount = get16(file, e + 6);
        uint32_t size = get32(file, e + 8), offset = get32(file, e + 12);
        std::string label = "image " + std::to_string(i + 1) + " (" + std::to_string(image.width) + "x" +
                            std::to_string(image.height) + ") ";
        if (size == 0) throw Error(prefix + label + "is empty");
        if (!fits(file, offset, size)) throw Error(prefix + "is cut short: " + label + "runs past its end");
        if (offset < 6 + 16ull * count) throw Error(prefix + label + "overlaps the icon directory");
        image.data.assign(file.begin() + offset, file.begin() + offset + size);
        const Bytes& d = image.data;
        if (isPng(d)) {
            if (d.size() < 33 || be32(d, 12) != 0x49484452)  // "IHDR"
                throw Error(prefix + label + "is a PNG image without its header");
            if (be32(d, 16) != image.width || be32(d, 20) != image.height)
                throw Error(prefix + label + "is a PNG image of " + std::to_string(be32(d, 16)) + "x" +
                            std::to_string(be32(d, 20)) + " pixels");
            image.planes = 1;
            // A PNG image keeps a nonzero bit count from the directory and otherwise gets 32.
            if (!image.bitCount) image.bitCount = 32;
        } else {
            if (d.size() < 40 || get32(d, 0) < 40 || get32(d, 0) > d.size())
                throw Error(prefix + label + "is neither a PNG image nor a bitmap");
            int32_t width = (int32_t)get32(d, 4), height = (int32_t)get32(d, 8);
            uint16_t bits = get16(d, 14);
            // An icon bitmap's height covers both the colour image and the AND mask, so it is
            // twice the entry's height: a 32x32 entry needs a 32x64 bitmap.
            if (width != (int32_t)image.width || height != 2 * (int32_t)image.height)
                throw Error(prefix + label + "holds a bitmap of " + std::to_string(width) + "x" +
                            std::to_string(height / 2) + " pixels");
            if (get16(d, 12) != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
                throw Error(prefix + label + "has a bitmap of " + std::to_string(bits) + " bits per pixel");
            if (get32(d, 16) != 0) throw Error(prefix + label + "has a compressed bitmap");
            // Palette entries are 4 bytes each. A colour count of zero means 1 << bits, so an
            // 8-bit bitmap has 256 entries, or 1024 bytes.
            uint64_t palette = bits <= 8 ? 4ull * (get32(d, 32) ? get32(d, 32) : 1u << bits) : 0;
            // Rows are padded to 32 bits. At 32 pixels and 24 bits, a colour row is 96 bytes and a
            // mask row is 4, so a 32x32 bitmap with a 40-byte header needs 40 + (96 + 4) * 32 =
            // 3240 bytes.
            uint64_t xorRow = ((uint64_t)width * bits + 31) / 32 * 4, andRow = ((uint64_t)width + 31) / 32 * 4;
            uint64_t needed = get32(d, 0) + palette + (xorRow + andRow) * image.height;
            if (d.size() < needed)
                throw Error(prefix + label + "is cut short: " + std::to_string(d.size()) + " bytes of the " +
                            std::to_string(needed) + " its bitmap needs");
            image.planes = 1;
            // The bitmap's own bit count replaces the directory's, and the group icon then records
            // it.
            image.bitCount = bits;
        }
        images.push_back(std::move(image));
    }
    return images;
}

// A named type never matches a numbered one.
bool isType(const Resource& r, uint16_t type) { return !r.type.named && r.type.number == type; }

// The limit counts UTF-16 units, so a character above 0xFFFF takes two. Invalid UTF-8 is refused
// with the option's name.
void checkText(const std::string& text, const char* option, size_t limit) {
    if (text.empty()) return;
    std::u16string wide = utf16(text, option);
    if (wide.size() > limit)
        throw Error(std::string(option) + " is " + std::to_string(wide.size()) + " characters long; at most " +
                    std::to_string(limit) + " fit");
}

}  // namespace

// True when any of the six options that packageResources acts on is set.
bool changesResources(const Options& o) {
    return !o.elevation.empty() || !o.productName.empty() || !o.productVersion.empty() || !o.company.empty() ||
           !o.description.empty() || !o.icon.empty();
}

// Runs every check packageResources needs before any resource is changed, so a bad option fails
// with nothing edited. The icon is parsed here only to be checked, and the result is dropped.
void checkResourceOptions(const Options& o) {
    if (!o.elevation.empty() && std::find(std::begin(LEVELS), std::end(LEVELS), o.elevation) == std::end(LEVELS))
        throw Error("--elevation takes asInvoker, highestAvailable or requireAdministrator, not \"" + o.elevation + "\"");
    for (const VersionText& t : VERSION_TEXTS) checkText(o.*t.field, t.option, VERSION_TEXT_LIMIT);
    uint32_t high, low;
    if (!o.productVersion.empty() && !parseVersion(o.productVersion, high, low))
        throw Error("--product-version takes four numbers from 0 to 65535, or fewer with a suffix, as in 1.2.0.5 or 1.2.3-rc1, not \"" + o.productVersion +
                    "\"");
    if (!o.icon.empty()) parseIcon(o.icon);
}

// Takes the list by value and returns the edited copy. The manifest is edited first, then the
// version, then the icons.
std::vector<Resource> packageResources(std::vector<Resource> resources, const Options& o) {
    checkResourceOptions(o);
    if (!o.elevation.empty()) {
        auto manifest = std::find_if(resources.begin(), resources.end(),
                                     [](const Resource& r) { return isType(r, RT_MANIFEST_TYPE); });
        if (manifest == resources.end()) throw Error("the stub has no manifest to set the elevation level in");
        manifest->data = editManifest(manifest->data, o.elevation);
    }
    if (!o.productName.empty() || !o.productVersion.empty() || !o.company.empty() || !o.description.empty()) {
        auto version = std::find_if(resources.begin(), resources.end(),
                                    [](const Resource& r) { return isType(r, RT_VERSION_TYPE); });
        if (version == resources.end()) {
            Resource added;
            added.type.number = RT_VERSION_TYPE;
            added.name.number = RESOURCE_VERSION;
            added.language = DEFAULT_LANGUAGE;
            added.data = editVersion(nullptr, o);
            resources.push_back(std::move(added));
        } else {
            version->data = editVersion(&version->data, o);
        }
    }
    if (!o.icon.empty()) {
        std::vector<IconImage> images = parseIcon(o.icon);
        // The group keeps the name and language of the stub's first one.
        Resource group;
        group.type.number = RT_GROUP_ICON_TYPE;
        group.name.number = RESOURCE_ICON;
        group.language = DEFAULT_LANGUAGE;
        auto first = std::find_if(resources.begin(), resources.end(),
                                  [](const Resource& r) { return isType(r, RT_GROUP_ICON_TYPE); });
        if (first != resources.end()) {
            group.name = first->name;
            group.language = first->language;
        }
        // Every icon image and group is removed, including those of other groups. The new images
        // are added in order, and the group is added after them.
        std::erase_if(resources, [](const Resource& r) {
            return isType(r, RT_ICON_TYPE) || isType(r, RT_GROUP_ICON_TYPE);
        });
        put16(group.data, 0);
        put16(group.data, 1);
        put16(group.data, (uint16_t)images.size());
        // Images are numbered from 1 in file order, and each 14-byte group entry ends with that
        // number. A width or height of 256 wraps to 0 in its byte.
        for (size_t i = 0; i < images.size(); ++i) {
            const IconImage& image = images[i];
            group.data.push_back((uint8_t)(image.width & 0xFF));
            group.data.push_back((uint8_t)(image.height & 0xFF));
            group.data.push_back(image.colors);
            group.data.push_back(0);
            put16(group.data, image.planes);
            put16(group.data, image.bitCount);
            put32(group.data, (uint32_t)image.data.size());
            put16(group.data, (uint16_t)(i + 1));
            Resource icon;
            icon.type.number = RT_ICON_TYPE;
            icon.name.number = (uint16_t)(i + 1);
            icon.language = group.language;
            icon.data = image.data;
            resources.push_back(std::move(icon));
        }
        resources.push_back(std::move(group));
    }
    return resources;
}

// Reports only the first resource of each kind, because each branch is skipped once its Inspection
// field is filled. Version numbers come from the fixed part, and strings only from the first
// string table.
void describeResources(const Bytes& package, Inspection& in) {
    PeImage pe = parsePe(package);
    std::vector<Resource> resources = readResources(package, pe);
    for (const Resource& r : resources) {
        if (isType(r, RT_MANIFEST_TYPE) && in.elevation.empty()) {
            std::string text(r.data.begin(), r.data.end());
            size_t first, last;
            // A manifest without a quoted level attribute is reported with a marker text, not as
            // an error.
            in.elevation = findLevel(text, first, last) ? text.substr(first, last - first) : "(none in the manifest)";
        } else if (isType(r, RT_VERSION_TYPE) && in.versionStrings.empty()) {
            VersionNode root = parseVersionResource(r.data);
            in.fileVersion = versionText(get32(root.value, 8), get32(root.value, 12));
            in.productVersion = versionText(get32(root.value, 16), get32(root.value, 20));
            VersionNode* strings = child(root, "StringFileInfo");
            if (strings && !strings->children.empty())
                for (const VersionNode& s : strings->children.front().children)
                    in.versionStrings.push_back({utf8(s.key), utf8(valueText(s))});
        } else if (isType(r, RT_GROUP_ICON_TYPE) && in.iconSizes.empty()) {
            need(r.data, 0, 6, "the group icon");
            unsigned count = get16(r.data, 4);
            // Group entries are 14 bytes, against 16 in an .ico directory, because each ends with
            // a 16-bit image number instead of a 32-bit offset.
            need(r.data, 6, 14ull * count, "the group icon");
            for (unsigned i = 0; i < count; ++i) {
                size_t e = 6 + 14 * i;
                unsigned width = r.data[e] ? r.data[e] : 256, height = r.data[e + 1] ? r.data[e + 1] : 256;
                uint16_t id = get16(r.data, e + 12);
                auto image = std::find_if(resources.begin(), resources.end(), [&](const Resource& x) {
                    return isType(x, RT_ICON_TYPE) && !x.name.named && x.name.number == id;
                });
                if (image == resources.end())
                    throw Error("the group icon names an icon image " + std::to_string(id) + " that is missing");
                std::string size = std::to_string(width) + "x" + std::to_string(height);
                // A PNG image reports its format; any other reports the bit count stored in its
                // group entry, as in "32x32 8-bit".
                size += isPng(image->data) ? " PNG" : " " + std::to_string(get16(r.data, e + 6)) + "-bit";
                in.iconSizes.push_back(size);
            }
        }
    }
}

}  // namespace kpack::detail
