// Entries whose names Windows takes as one file or folder are refused when
// building, naming both; names that only look alike are kept.
#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

using kpack::detail::ZipArchive;
using kpack::detail::ZipEntry;

constexpr uint16_t UTF8 = 0x800;

// Empty stored entries of these names; bit 11 on every name that is not
// ASCII, unless `ansi`.
kpack::Bytes archiveOf(const std::vector<std::string>& names, bool ansi = false) {
    ZipArchive archive;
    for (const std::string& name : names) {
        ZipEntry e;
        e.name = name;
        for (unsigned char c : name)
            if (c >= 0x80 && !ansi) e.flags = UTF8;
        archive.entries.push_back(e);
    }
    return kpack::detail::writeZip(archive, 0).bytes;
}

// The refusal, or "" when the package was built.
std::string buildError(const kpack::Bytes& zip, bool ansi = false) {
    kpack::Options options;
    if (ansi) options.nameCodePage = 0;
    try {
        kpack::buildPackage(kestra_test::syntheticStub(), zip, options);
    } catch (const kpack::Error& e) {
        return e.what();
    }
    return "";
}

const char WHY[] = " on Windows, which tells no upper and lower case apart in names and drops trailing dots and "
                   "blanks; rename one of them";

TEST(NameCollisions, NamesWindowsTakesAsOneAreRefusedNamingBoth) {
    struct Case {
        std::string first, second;
        const char* clash;  // what the message says the two would be or need
    };
    const Case cases[] = {
        {"data/readme.txt", "DATA/README.TXT", "be the same file"},
        {"a.txt", "a.txt", "be the same file"},
        {"x.txt.", "x.txt", "be the same file"},
        {"x.txt", "x.txt . .", "be the same file"},
        {"x.txt ", "x.txt", "be the same file"},
        {"dir /a", "dir/a", "be the same file"},
        {"Data/x", "data./X", "be the same file"},
        {"docs\\a.txt", "Docs/A.TXT", "be the same file"},
        {"/top.txt", "top.txt", "be the same file"},
        {"./a.txt", "a.txt", "be the same file"},
        {"Ärger.txt", "ärger.txt", "be the same file"},
        {"Жук/Ёж.txt", "жук/ёж.txt", "be the same file"},
        {"ΣΟΦΙΑ", "σοφια", "be the same file"},
        {"λόγος", "ΛΌΓΟΣ", "be the same file"},
        {"Ÿ and Œ", "ÿ and œ", "be the same file"},
        {"Ｆｕｌｌ", "ｆｕｌｌ", "be the same file"},
        {"Docs/", "docs/", "be the same folder"},
        {"docs", "Docs/", "be a file and a folder of the same name"},
        {"Docs./", "docs", "be a folder and a file of the same name"},
        {"readme", "README/a.txt", "need a file and a folder of the same name"},
        {"Sub/a.txt", "sub", "need a folder and a file of the same name"},
        {"a/B/c.txt", "A/b.", "need a folder and a file of the same name"},
    };
    for (const Case& c : cases) {
        std::string expected = "entries \"" + c.first + "\" and \"" + c.second + "\" would " + c.clash + WHY;
        // Other entries around them change nothing.
        EXPECT_EQ(buildError(archiveOf({"other.txt", c.first, "more/", c.second, "last.txt"})), expected);
    }
    // Names in an unknown code page: ASCII letters still have no case.
    EXPECT_EQ(buildError(archiveOf({"READ\xE9", "read\xE9"}, true), true),
              std::string("entries \"READ\\xe9\" and \"read\\xe9\" would be the same file") + WHY);
}

TEST(NameCollisions, NamesThatOnlyLookAlikeAreKept) {
    EXPECT_EQ(buildError(archiveOf({
                  "a.b", "a..b", "a. b", "a .b", "readme.txt", "readme.txt.bak", ".readme.txt", "a b", "ab",
                  "e.txt", "é.txt", "strasse", "straße",
                  // Two spellings of one folder: its files land together, none over another.
                  "Data/x.txt", "data/y.txt",
              })),
              "");
    // Bytes of an unknown code page are compared as they are: in one code
    // page they may be a letter and its capital, in another not.
    EXPECT_EQ(buildError(archiveOf({"\xC4.txt", "\xE4.txt"}, true), true), "");
}

class NameCollisionsFromTheCommand : public Scratch {
protected:
    CommandResult pack(const std::string& input) {
        kpack::writeFile(path("stub.exe"), kestra_test::syntheticStub());
        return runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() + " build --stub stub.exe -o out.exe " +
                          input);
    }
};

TEST_F(NameCollisionsFromTheCommand, RefusedFromAFolderAndFromAnArchive) {
    // Linux tells these apart; Windows would not.
    writeText(path("tree/Readme.txt"), "one");
    writeText(path("tree/README.TXT"), "two");
    CommandResult r = pack("--from tree");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.output, std::string("kestra-pack: entries \"README.TXT\" and \"Readme.txt\" would be the same file") +
                            WHY + "\n");
    EXPECT_FALSE(fs::exists(path("out.exe")));

    kpack::writeFile(path("in.zip"), archiveOf({"setup/", "setup./run.exe", "Setup/Run.exe"}));
    r = pack("--zip in.zip");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("entries \"setup./run.exe\" and \"Setup/Run.exe\" would be the same file"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(path("out.exe")));
}

}  // namespace
}  // namespace builder_test
