// The names the stub makes no path of, as one table that runs against both
// sides: the stub's check before it joins a path, and the packager's refusal
// with the reason it gives. A package that builds must also unzip.
#include <gtest/gtest.h>

#include <string>

#include "builder/entry_names.h"
#include "builder/package_builder.h"
#include "engine/folders.h"

namespace {

enum Verdict { SAFE, OUTSIDE, DEVICE, DOTS, EMPTY };

struct NameCase {
    std::string name;  // the decoded name, written here in UTF-8
    Verdict verdict;
    const char* part;  // DEVICE: the part the packager names
};

const NameCase kCases[] = {
    // A way out of the target folder: "..", a colon (a drive or a stream),
    // a leading double separator.
    {"..", OUTSIDE},
    {"../x", OUTSIDE},
    {"a/../b", OUTSIDE},
    {"a\\..\\b", OUTSIDE},
    {"../evil.txt", OUTSIDE},
    {"docs/../../evil.txt", OUTSIDE},
    {"docs\\..\\..\\evil.txt", OUTSIDE},
    {"café/../x", OUTSIDE},
    {"C:x", OUTSIDE},
    {"c:/x", OUTSIDE},
    {"C:/evil.txt", OUTSIDE},
    {"c:evil.txt", OUTSIDE},
    {"a.txt:stream", OUTSIDE},
    {"世界:x", OUTSIDE},
    {"//srv/x", OUTSIDE},
    {"\\\\srv\\x", OUTSIDE},
    {"/\\x", OUTSIDE},
    {"//server/share/evil.txt", OUTSIDE},
    {"\\\\server\\evil.txt", OUTSIDE},
    {"\\/evil.txt", OUTSIDE},
    // A colon anywhere counts before a device or dots found earlier.
    {"CON/a:b", OUTSIDE},
    {".../x:y", OUTSIDE},
    // ".." decides before a device after it.
    {"a/../CON", OUTSIDE},
    // Parts of dots and blanks only, which Windows trims to another name.
    {"...", DOTS},
    {"x/.../y", DOTS},
    {"a/.../b.txt", DOTS},
    {".. /x", DOTS},
    {"a/ ./b", DOTS},
    {" /x", DOTS},
    {"a/  ", DOTS},
    {". ", DOTS},
    // Devices, whatever extension follows and with blanks before it.
    {"CON", DEVICE, "CON"},
    {"con.txt", DEVICE, "con.txt"},
    {"a/Nul.tar.gz", DEVICE, "Nul.tar.gz"},
    {"docs/aux.txt", DEVICE, "aux.txt"},
    {"LPT1", DEVICE, "LPT1"},
    {"com9.log", DEVICE, "com9.log"},
    {"AUX ", DEVICE, "AUX "},
    {"prn .x/y", DEVICE, "prn .x"},
    {"dir/CoM3/", DEVICE, "CoM3"},
    {"CONIN$", DEVICE, "CONIN$"},
    {"conout$.log", DEVICE, "conout$.log"},
    {"a/Clock$", DEVICE, "Clock$"},
    {"Clock$/x.txt", DEVICE, "Clock$"},
    {"COM¹", DEVICE, "COM¹"},
    {"lpt².txt", DEVICE, "lpt².txt"},
    {"lpt² .txt", DEVICE, "lpt² .txt"},
    {"Com³ /", DEVICE, "Com³ "},
    {"x/CON/../y", DEVICE, "CON"},
    // Nothing at all; the name ends at a zero.
    {"", EMPTY},
    {std::string("\0x.txt", 6), EMPTY},
    // Names that stay inside and name files.
    {".hidden", SAFE},
    {"a..b", SAFE},
    {"a..b/x.txt", SAFE},
    {"..a", SAFE},
    {"..a/b", SAFE},
    {"..hidden/x.txt", SAFE},
    {"a..", SAFE},
    {"x../y", SAFE},
    {"./x", SAFE},
    {"x/./y", SAFE},
    {"/docs/a.txt", SAFE},
    {"/top.txt", SAFE},
    {"docs/", SAFE},
    {"a//b", SAFE},
    {"a b/c d.txt", SAFE},
    {std::string("a.txt\0/../x", 11), SAFE},
    {"CONSOLE.txt", SAFE},
    {"COM10", SAFE},
    {"LPT0", SAFE},
    {"NULL", SAFE},
    {"aux_x", SAFE},
    {"con_x/y", SAFE},
    {"con_x/y.txt", SAFE},
    {"CONIN", SAFE},
    {"clock", SAFE},
    {"CLOCK$x", SAFE},
    {"COM´", SAFE},
    {"LPT¼", SAFE},
    {"COM¹¹", SAFE},
    {"Übergröße/ölfarbe.txt", SAFE},
    {"世界.txt", SAFE},
    // Fullwidth full stops, solidus, reverse solidus and colon are letters
    // of a name, not dots, separators or a drive.
    {"．．＼．．＼x.txt", SAFE},
    {"．．／x", SAFE},
    {"Ｃ：x", SAFE},
};

// UTF-8 as the wide text the stub works with; the name ends at a zero, as
// the stub's stored name does.
std::u16string wide(const std::string& utf8) {
    WCHAR buffer[600];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer, 600);
    return n > 0 ? std::u16string(buffer) : u"(too long)";
}

// The packager's refusal of a name; empty when it takes it.
std::string packagerRefusal(const std::string& name, bool utf8) {
    try {
        kpack::detail::checkEntryName(name, utf8);
        return "";
    } catch (const kpack::Error& e) {
        return e.what();
    }
}

std::string expectedRefusal(const NameCase& c, const std::string& shown) {
    switch (c.verdict) {
    case SAFE: return "";
    case OUTSIDE: return "entry \"" + shown + "\" would be written outside the target folder";
    case DEVICE: return "entry \"" + shown + "\" names a device (" + c.part + "), which the stub refuses";
    case DOTS: return "entry \"" + shown + "\" has a name part of dots and blanks only, which the stub refuses";
    case EMPTY: return "an entry has an empty name, which the stub refuses";
    }
    return "?";
}

// What each refusal says, whatever the name.
const char* const kReasons[] = {"", "would be written outside the target folder", "names a device",
                                "has a name part of dots and blanks only", "an entry has an empty name"};

// The name in Windows-1252, as an ANSI name would be stored; empty when a
// character has no place there.
std::string inWindows1252(const std::u16string& units, bool* fits) {
    std::string bytes;
    *fits = true;
    for (char16_t u : units) {
        if (u >= 0x100 || (u >= 0x80 && u < 0xA0)) *fits = false;
        bytes += (char)u;
    }
    return bytes;
}

TEST(EntryNameRules, TheStubAndThePackagerDecideAlike) {
    for (const NameCase& c : kCases) {
        std::string shown = c.name.substr(0, c.name.find('\0'));
        std::u16string units = wide(c.name);
        EXPECT_EQ(isUnsafeEntryName(units.c_str()), c.verdict != SAFE) << "stub: " << shown;
        EXPECT_EQ(packagerRefusal(c.name, true), expectedRefusal(c, shown)) << "packager, UTF-8: " << shown;
        // Stored as ANSI, the name gets the same verdict where the stub's
        // code page (Windows-1252 here) holds it.
        bool fits = false;
        std::string ansi = inWindows1252(units, &fits);
        if (fits) {
            std::string refusal = packagerRefusal(ansi, false);
            if (c.verdict == SAFE) EXPECT_EQ(refusal, "") << "packager, ANSI: " << shown;
            else EXPECT_NE(refusal.find(kReasons[c.verdict]), std::string::npos) << "packager, ANSI: " << refusal;
        }
    }
}

}  // namespace
