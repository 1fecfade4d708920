#include "builder/name_collisions.h"

#include <cstdint>
#include <unordered_map>

#include "builder/code_pages.h"
#include "builder/stored_names.h"
#include "format/entry_names.h"

namespace kpack::detail {
namespace {

// Windows compares names by the simple uppercase mapping of Unicode, held in
// the file system as a table of 16-bit characters. These are its pairs in
// the scripts a name is likely to be written in: Latin (ASCII, Latin-1,
// Extended-A and -B, IPA, Extended Additional), Greek (and Greek Extended),
// Cyrillic (and its Supplement), Armenian, Roman numerals, circled and
// fullwidth letters. A lowercase letter is taken only where it and its
// uppercase map to each other, and final sigma besides (to sigma's capital):
// no letter becomes an ASCII one, so dotless i and long s stay themselves.
// Each row maps [first, last], every `step`-th character, by adding `delta`.
struct UppercaseRun {
    char16_t first, last;
    uint8_t step;
    int32_t delta;
};
constexpr UppercaseRun UPPERCASE_RUNS[] = {
    {0x0061, 0x007A, 1, -32},
    {0x00E0, 0x00F6, 1, -32},
    {0x00F8, 0x00FE, 1, -32},
    {0x00FF, 0x00FF, 1, 121},
    {0x0101, 0x012F, 2, -1},
    {0x0133, 0x0137, 2, -1},
    {0x013A, 0x0148, 2, -1},
    {0x014B, 0x0177, 2, -1},
    {0x017A, 0x017E, 2, -1},
    {0x0180, 0x0180, 1, 195},
    {0x0183, 0x0185, 2, -1},
    {0x0188, 0x0188, 1, -1},
    {0x018C, 0x018C, 1, -1},
    {0x0192, 0x0192, 1, -1},
    {0x0195, 0x0195, 1, 97},
    {0x0199, 0x0199, 1, -1},
    {0x019A, 0x019A, 1, 163},
    {0x019E, 0x019E, 1, 130},
    {0x01A1, 0x01A5, 2, -1},
    {0x01A8, 0x01A8, 1, -1},
    {0x01AD, 0x01AD, 1, -1},
    {0x01B0, 0x01B0, 1, -1},
    {0x01B4, 0x01B6, 2, -1},
    {0x01B9, 0x01B9, 1, -1},
    {0x01BD, 0x01BD, 1, -1},
    {0x01BF, 0x01BF, 1, 56},
    {0x01C6, 0x01C6, 1, -2},
    {0x01C9, 0x01C9, 1, -2},
    {0x01CC, 0x01CC, 1, -2},
    {0x01CE, 0x01DC, 2, -1},
    {0x01DD, 0x01DD, 1, -79},
    {0x01DF, 0x01EF, 2, -1},
    {0x01F3, 0x01F3, 1, -2},
    {0x01F5, 0x01F5, 1, -1},
    {0x01F9, 0x021F, 2, -1},
    {0x0223, 0x0233, 2, -1},
    {0x023C, 0x023C, 1, -1},
    {0x0242, 0x0242, 1, -1},
    {0x0247, 0x024F, 2, -1},
    {0x0253, 0x0253, 1, -210},
    {0x0254, 0x0254, 1, -206},
    {0x0256, 0x0257, 1, -205},
    {0x0259, 0x0259, 1, -202},
    {0x025B, 0x025B, 1, -203},
    {0x0260, 0x0260, 1, -205},
    {0x0263, 0x0263, 1, -207},
    {0x0268, 0x0268, 1, -209},
    {0x0269, 0x0269, 1, -211},
    {0x026F, 0x026F, 1, -211},
    {0x0272, 0x0272, 1, -213},
    {0x0275, 0x0275, 1, -214},
    {0x0280, 0x0280, 1, -218},
    {0x0283, 0x0283, 1, -218},
    {0x0288, 0x0288, 1, -218},
    {0x0289, 0x0289, 1, -69},
    {0x028A, 0x028B, 1, -217},
    {0x028C, 0x028C, 1, -71},
    {0x0292, 0x0292, 1, -219},
    {0x0371, 0x0373, 2, -1},
    {0x0377, 0x0377, 1, -1},
    {0x037B, 0x037D, 1, 130},
    {0x03AC, 0x03AC, 1, -38},
    {0x03AD, 0x03AF, 1, -37},
    {0x03B1, 0x03C1, 1, -32},
    {0x03C2, 0x03C2, 1, -31},
    {0x03C3, 0x03CB, 1, -32},
    {0x03CC, 0x03CC, 1, -64},
    {0x03CD, 0x03CE, 1, -63},
    {0x03D7, 0x03D7, 1, -8},
    {0x03D9, 0x03EF, 2, -1},
    {0x03F2, 0x03F2, 1, 7},
    {0x03F3, 0x03F3, 1, -116},
    {0x03F8, 0x03F8, 1, -1},
    {0x03FB, 0x03FB, 1, -1},
    {0x0430, 0x044F, 1, -32},
    {0x0450, 0x045F, 1, -80},
    {0x0461, 0x0481, 2, -1},
    {0x048B, 0x04BF, 2, -1},
    {0x04C2, 0x04CE, 2, -1},
    {0x04CF, 0x04CF, 1, -15},
    {0x04D1, 0x052F, 2, -1},
    {0x0561, 0x0586, 1, -48},
    {0x1E01, 0x1E95, 2, -1},
    {0x1EA1, 0x1EFF, 2, -1},
    {0x1F00, 0x1F07, 1, 8},
    {0x1F10, 0x1F15, 1, 8},
    {0x1F20, 0x1F27, 1, 8},
    {0x1F30, 0x1F37, 1, 8},
    {0x1F40, 0x1F45, 1, 8},
    {0x1F51, 0x1F57, 2, 8},
    {0x1F60, 0x1F67, 1, 8},
    {0x1F70, 0x1F71, 1, 74},
    {0x1F72, 0x1F75, 1, 86},
    {0x1F76, 0x1F77, 1, 100},
    {0x1F78, 0x1F79, 1, 128},
    {0x1F7A, 0x1F7B, 1, 112},
    {0x1F7C, 0x1F7D, 1, 126},
    {0x1FB0, 0x1FB1, 1, 8},
    {0x1FD0, 0x1FD1, 1, 8},
    {0x1FE0, 0x1FE1, 1, 8},
    {0x1FE5, 0x1FE5, 1, 7},
    {0x2170, 0x217F, 1, -16},
    {0x2184, 0x2184, 1, -1},
    {0x24D0, 0x24E9, 1, -26},
    {0xFF41, 0xFF5A, 1, -32},
};


// What Windows makes of a name: its parts without trailing dots and blanks,
// each in uppercase, without the empty parts and the "." parts that a path
// passes over. `folder`: the name ends with a separator.
struct WindowsName {
    std::vector<std::u32string> parts;
    bool folder = false;
};

WindowsName windowsName(const std::string& stored, bool utf8) {
    // The stub's name ends at a zero byte.
    std::u32string name = nameCharacters(stored.substr(0, stored.find('\0')), utf8);
    WindowsName out;
    out.folder = !name.empty() && isPathSeparator(name.back());
    std::u32string part;
    auto endPart = [&]() {
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        if (!part.empty()) out.parts.push_back(part);
        part.clear();
    };
    for (char32_t c : name) {
        if (isPathSeparator(c)) {
            endPart();
            continue;
        }
        // Bytes of an unknown code page: ASCII letters only.
        part += (utf8 || c < 0x80) ? windowsUppercase(c) : c;
    }
    endPart();
    return out;
}

std::u32string joined(const std::vector<std::u32string>& parts, size_t count) {
    std::u32string path;
    for (size_t i = 0; i < count; ++i) path += (i ? U"/" : U"") + parts[i];
    return path;
}

}  // namespace

char32_t windowsUppercase(char32_t c) {
    if (c > 0xFFFF) return c;
    for (const UppercaseRun& run : UPPERCASE_RUNS) {
        if (c < run.first) break;
        if (c <= run.last && (c - run.first) % run.step == 0) return (char32_t)((int32_t)c + run.delta);
    }
    return c;
}

void refuseCollidingNames(const std::vector<ZipEntry>& entries) {
    auto shown = [&](size_t i) {
        const std::string& name = entries[i].name;
        return "\"" + (isValidUtf8(name) ? name : escapedBytes(name)) + "\"";
    };
    auto clash = [&](size_t a, size_t b, const std::string& what) {
        return Error("entries " + shown(a) + " and " + shown(b) + " would " + what +
                     " on Windows, which tells no upper and lower case apart in names and drops trailing dots and "
                     "blanks; rename one of them");
    };
    // Every name as Windows sees it, and every folder that a name lies in,
    // with the first entry of each. The tables hold a hash and where the
    // path comes from, not the path: an archive of many entries would
    // otherwise keep every name a second time, four bytes a letter. A
    // path is derived again only when its hash is found.
    struct Seen {
        size_t index;   // the entry
        size_t count;   // how many of its name's parts
    };
    std::unordered_multimap<uint64_t, Seen> named, folders;
    auto hashOf = [](const std::u32string& path) {
        uint64_t h = 0xCBF29CE484222325u;  // FNV-1a
        for (char32_t c : path) h = (h ^ (uint64_t)c) * 0x100000001B3u;
        return h;
    };
    // The files of a folder mostly follow each other, so the folder's
    // first entry is looked up again and again: its name is kept.
    size_t derivedIndex = SIZE_MAX;
    WindowsName derived;
    auto find = [&](const std::unordered_multimap<uint64_t, Seen>& table, const std::u32string& path,
                    uint64_t hash) -> const Seen* {
        auto [first, last] = table.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (it->second.index != derivedIndex) {
                const ZipEntry& e = entries[it->second.index];
                derived = windowsName(e.name, (e.flags & FLAG_UTF8_NAME) != 0);
                derivedIndex = it->second.index;
            }
            if (joined(derived.parts, it->second.count) == path) return &it->second;
        }
        return nullptr;
    };
    std::vector<bool> isFolder(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        WindowsName name = windowsName(entries[i].name, (entries[i].flags & FLAG_UTF8_NAME) != 0);
        isFolder[i] = name.folder;
        // A name of "." parts alone is the target folder itself.
        if (name.parts.empty()) continue;
        std::u32string path = joined(name.parts, name.parts.size());
        uint64_t hash = hashOf(path);
        if (const Seen* same = find(named, path, hash)) {
            size_t before = same->index;
            if (isFolder[before] == name.folder)
                throw clash(before, i, name.folder ? "be the same folder" : "be the same file");
            throw clash(before, i, isFolder[before] ? "be a folder and a file of the same name"
                                                    : "be a file and a folder of the same name");
        }
        const Seen* holder = find(folders, path, hash);
        if (!name.folder && holder) throw clash(holder->index, i, "need a folder and a file of the same name");
        named.emplace(hash, Seen{i, name.parts.size()});
        for (size_t count = 1; count < name.parts.size(); ++count) {
            std::u32string folder = joined(name.parts, count);
            uint64_t folderHash = hashOf(folder);
            const Seen* file = find(named, folder, folderHash);
            if (file && !isFolder[file->index]) throw clash(file->index, i, "need a file and a folder of the same name");
            if (!find(folders, folder, folderHash)) folders.emplace(folderHash, Seen{i, count});
        }
    }
}

}  // namespace kpack::detail
