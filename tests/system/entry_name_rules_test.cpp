// The names the stub makes no path of, as one table that runs against both
// sides: whole runs of the stub, which refuse such a name before anything of
// the entry is made, and the packager's refusal with the reason it gives. A
// package that builds must also unzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/stored_names.h"
#include "builder/package_builder.h"
#include "engine/abort_point.h"
#include "base/text.h"
#include "tests/support/engine_scene.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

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
    {"..\\evil.txt", OUTSIDE},
    {"../up/", OUTSIDE},
    {"café/../x", OUTSIDE},
    {"C:x", OUTSIDE},
    {"c:/x", OUTSIDE},
    {"C:/evil.txt", OUTSIDE},
    {"c:evil.txt", OUTSIDE},
    {"c:\\evil.txt", OUTSIDE},
    {"a.txt:stream", OUTSIDE},
    {"世界:x", OUTSIDE},
    {"//srv/x", OUTSIDE},
    {"\\\\srv\\x", OUTSIDE},
    {"/\\x", OUTSIDE},
    {"//server/share/evil.txt", OUTSIDE},
    {"//srv/share/evil", OUTSIDE},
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
    {".../evil.txt", DOTS},
    {". ./evil.txt", DOTS},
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
    {"docs/nul.txt", DEVICE, "nul.txt"},
    {"lpt1/", DEVICE, "lpt1"},
    {"Com2.log", DEVICE, "Com2.log"},
    {"conout$.txt", DEVICE, "conout$.txt"},
    {"docs/CLOCK$", DEVICE, "CLOCK$"},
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
    {"Com³/", DEVICE, "Com³"},
    {"LPT¹ .log", DEVICE, "LPT¹ .log"},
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

// The name in Windows-1252, as an ANSI name would be stored: '?' for a
// character that has no place there, and `fits` false.
std::string inWindows1252(const std::u16string& units, bool* fits) {
    std::string bytes;
    *fits = true;
    for (char16_t u : units) {
        bool lacking = u >= 0x100 || (u >= 0x80 && u < 0xA0);
        if (lacking) *fits = false;
        bytes += lacking ? '?' : (char)u;
    }
    return bytes;
}

class EntryNameRules : public testing::Test {
protected:
    // One run of the stub over an archive of a first entry and then `name`;
    // its exit code.
    int unzip(const std::string& name, bool utf8) {
        prepareEngine();
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(temp.windows("out")).c_str());
        std::filesystem::remove_all(temp.host("out"));
        FixtureEntry entry = storedEntry(name, "x");
        if (utf8) entry.flags |= 0x800;
        writeFile(temp.host("archive.zip"),
                  ZipFixture().local(storedEntry("first.txt", "1")).local(entry).centralDirectory().end().bytes());
        openArchive(temp.host("archive.zip"));
        sfx.header.archiveOffset = 0;
        int code = UnzipRun();
        _lclose(sfx.archiveFile);
        sfx.archiveFile = 0;
        return code;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& box : host::messageBoxes()) texts.push_back(box.text);
        return texts;
    }
    // What the target folder holds; folders end in "/".
    std::vector<std::string> made() const {
        std::vector<std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator(temp.host("out"))) {
            std::string name = std::filesystem::relative(item.path(), temp.host("out")).string();
            found.push_back(item.is_directory() ? name + "/" : name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The stub refuses the name, showing it as decoded, before anything of
    // the entry is made; or makes it without a word.
    void expectStub(const NameCase& c, const std::string& stored, bool utf8, const std::string& shown) {
        int code = unzip(stored, utf8);
        if (c.verdict == SAFE) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(messages(), std::vector<std::string>{});
            return;
        }
        EXPECT_EQ(code, 2);
        EXPECT_EQ(messages(), std::vector<std::string>{"Zip contains the unsafe file name " + shown +
                                                       "; unzip operation cancelled."});
        EXPECT_EQ(made(), std::vector<std::string>{"first.txt"});
    }

    TempFolder temp;
};

TEST_F(EntryNameRules, TheStubAndThePackagerDecideAlike) {
    for (const NameCase& c : kCases) {
        std::string shown = c.name.substr(0, c.name.find('\0'));
        SCOPED_TRACE(shown);
        std::u16string units = wide(c.name);
        bool fits = false;
        std::string ansi = inWindows1252(units, &fits);
        // A flagged UTF-8 name.
        expectStub(c, c.name, true, shown);
        EXPECT_EQ(packagerRefusal(c.name, true), expectedRefusal(c, shown)) << "packager, UTF-8";
        // The same name stored as ANSI, where the stub's code page
        // (Windows-1252 here) holds it.
        if (!fits) continue;
        expectStub(c, ansi, false, shown);
        std::string refusal = packagerRefusal(ansi, false);
        if (c.verdict == SAFE) EXPECT_EQ(refusal, "") << "packager, ANSI";
        else EXPECT_NE(refusal.find(kReasons[c.verdict]), std::string::npos) << "packager, ANSI: " << refusal;
    }
}

}  // namespace
