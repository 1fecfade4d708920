// Names in any language: how the packager makes every entry name UTF-8 with
// bit 11 for the stub, and stores the configuration texts in a code page
// (UTF-8 unless told otherwise), the default folder with its variables.
#include "builder/binary.h"
#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

using kpack::NameSource;
using kpack::detail::ZipArchive;
using kpack::detail::ZipEntry;

// Checks how the packager encodes entry names and configuration texts. Each table test builds a
// small ZIP with archiveOf, packages it onto the synthetic stub with package, and reads it back
// through inspectPackage to compare the decoded name, bit 11 and the naming source. In the cases
// here, names come out as UTF-8 with bit 11 set unless they are plain ASCII or ansi keeps them as
// stored, and names that cannot be taken are refused with a message naming the entry. The later
// tests cover the caption's code page and 64-byte limit, the %NAME% rule for the default folder,
// and the same rules through zipFolder and the command-line tool.
constexpr uint16_t UTF8 = 0x800;
// Version-made-by values as the ZIP format defines them: the high byte is the host system (0 for
// DOS, 3 for Unix) and the low byte the spec version. The cases show that a Unix origin lets an
// unflagged name be taken as UTF-8 (UnixUtf8), while the same bytes from DOS are read in the code
// page.
constexpr uint16_t MADE_ON_DOS = 20;
constexpr uint16_t MADE_ON_UNIX = 0x031E;

// A Unicode Path extra field naming `name`, for a stored name whose CRC-32
// is `crcOf`'s.
kpack::Bytes unicodePath(const std::string& name, const std::string& crcOf) {
    // Field layout: header ID 0x7075, a data size of 5 plus the name bytes (one version byte and a
    // four-byte CRC), version 1, the CRC-32 of `crcOf`, then the UTF-8 name. Passing a `crcOf`
    // that differs from the stored name builds a field that does not match its entry.
    kpack::Bytes field;
    kpack::detail::put16(field, 0x7075);
    kpack::detail::put16(field, (uint16_t)(5 + name.size()));
    field.push_back(1);
    kpack::detail::put32(field, kpack::detail::crc32Of((const uint8_t*)crcOf.data(), crcOf.size()));
    kpack::detail::putText(field, name);
    return field;
}

// One empty stored entry, as an archiver would write it.
struct Stored {
    // Raw name bytes exactly as the archive holds them, in whatever encoding the case needs.
    std::string name;
    uint16_t flags = 0;
    uint16_t madeBy = MADE_ON_DOS;
    // Written only into the central header's extra field (centralExtra), not into the local
    // header.
    kpack::Bytes extra;
};

// Builds an in-memory ZIP of empty entries with writeZip and returns its bytes; entries keep their
// order and raw names, so the packager sees the bytes an archiver could have written.
kpack::Bytes archiveOf(const std::vector<Stored>& entries) {
    ZipArchive archive;
    for (const Stored& s : entries) {
        ZipEntry e;
        e.name = s.name;
        e.flags = s.flags;
        e.versionMadeBy = s.madeBy;
        e.centralExtra = s.extra;
        archive.entries.push_back(e);
    }
    return kpack::detail::writeZip(archive, 0).bytes;
}

// An empty error is how the tests tell success; otherwise error holds the message of the
// kpack::Error thrown while building or inspecting.
struct Packaged {
    std::string error;
    kpack::Inspection inspection;
};

// Catches only kpack::Error, so any other exception still fails the test instead of turning into
// an expected message.
Packaged package(const kpack::Bytes& zip, kpack::Options options = {}) {
    Packaged out;
    try {
        out.inspection = kpack::inspectPackage(kpack::buildPackage(kestra_test::syntheticStub(), zip, options));
    } catch (const kpack::Error& e) {
        out.error = e.what();
    }
    return out;
}

// Each case gives one stored entry and the name code page, then expects the packaged name, bit 11
// and the naming source; nameCodePage 0 is the ansi case.
TEST(EntryNames, EveryConventionBecomesUtf8WithBit11) {
    // 0x82 is é in code page 437, so this name decodes to café.txt.
    const std::string cafe437 = "caf\x82.txt";
    struct Case {
        const char* what;
        Stored stored;
        unsigned nameCodePage;
        std::string name;  // as packaged
        bool flagged;
        NameSource source;
    };
    // Trace of the wrong-CRC case: the field's CRC is taken over "other", not over the stored
    // bytes, so the field is passed over and caf\x82.txt is read in code page 437 as café.txt. The
    // question-mark case shows that a matching CRC is enough even when the stored name has lost
    // its characters. From DOS, the UTF-8 bytes C3 A9 are read as the two characters ├⌐.
    const Case cases[] = {
        {"flagged UTF-8 is kept", {"Ωmega.txt", UTF8}, 437, "Ωmega.txt", true, NameSource::Utf8Flag},
        {"plain ASCII is left alone", {"readme.txt"}, 437, "readme.txt", false, NameSource::Ascii},
        {"a matching Unicode Path field gives the name",
         {cafe437, 0, MADE_ON_DOS, unicodePath("世界.txt", cafe437)}, 437, "世界.txt", true, NameSource::UnicodePath},
        {"a Unicode Path field also names a stored name of question marks",
         {"??.txt", 0, MADE_ON_DOS, unicodePath("世界.txt", "??.txt")}, 437, "世界.txt", true, NameSource::UnicodePath},
        {"a Unicode Path field with a wrong CRC is ignored",
         {cafe437, 0, MADE_ON_DOS, unicodePath("世界.txt", "other")}, 437, "café.txt", true, NameSource::CodePage},
        {"UTF-8 written on Unix gets the flag", {"Übergröße/ölfarbe.txt", 0, MADE_ON_UNIX}, 437,
         "Übergröße/ölfarbe.txt", true, NameSource::UnixUtf8},
        {"a name from Unix that is not UTF-8 is read in the code page", {cafe437, 0, MADE_ON_UNIX}, 437, "café.txt",
         true, NameSource::CodePage},
        {"a DOS name is read in code page 437", {"\x9A" "bergr\x94\xE1" "e/\x94lfarbe.txt"}, 437,
         "Übergröße/ölfarbe.txt", true, NameSource::CodePage},
        {"UTF-8 bytes from DOS are code page 437 all the same", {"caf\xC3\xA9.txt"}, 437, "caf├⌐.txt", true,
         NameSource::CodePage},
        {"another code page", {"\xEAmega.txt"}, 1253, "κmega.txt", true, NameSource::CodePage},
        {"ansi keeps the name as stored", {"caf\xE9.txt"}, 0, "caf\xE9.txt", false, NameSource::Ansi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kpack::Options options;
        options.nameCodePage = c.nameCodePage;
        kpack::Bytes zip = archiveOf({c.stored});
        Packaged p = package(zip, options);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.inspection.entries.size(), 1u);
        const kpack::InspectedEntry& e = p.inspection.entries[0];
        EXPECT_EQ(e.name, c.name);
        // Only the ASCII and ansi cases stay unflagged; each converted or flagged name carries bit
        // 11.
        EXPECT_EQ((e.flags & UTF8) != 0, c.flagged);
        EXPECT_EQ(e.naming, c.source);
        // The conversion must leave every other check passing.
        EXPECT_TRUE(p.inspection.passed);
    }
}

// The rewritten name and flag must agree in both headers: \x82t\x82.txt in code page 437 becomes
// été.txt in each.
TEST(EntryNames, TheFlagAndTheNameAreTheSameInTheLocalAndTheCentralHeader) {
    kpack::Bytes zip = archiveOf({{"\x82t\x82.txt"}});
    kpack::Bytes pkg = kpack::buildPackage(kestra_test::syntheticStub(), zip, {});
    size_t local = find(pkg, "PK\x03\x04");
    size_t central = find(pkg, "PK\x01\x02");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    // Offsets follow the ZIP format: flags at 6 in a local header and 8 in a central one, name
    // length at 26 and 28, name bytes from 30 and 46.
    EXPECT_EQ(le16(pkg, local + 6) & UTF8, UTF8);
    EXPECT_EQ(le16(pkg, central + 8) & UTF8, UTF8);
    EXPECT_EQ(std::string(pkg.begin() + local + 30, pkg.begin() + local + 30 + le16(pkg, local + 26)), "été.txt");
    EXPECT_EQ(std::string(pkg.begin() + central + 46, pkg.begin() + central + 46 + le16(pkg, central + 28)), "été.txt");
}

// Each refused name must be named in the error, with bytes that cannot be shown escaped as \xNN.
TEST(EntryNames, NamesThatCannotBeTakenAreRefusedNamingThem) {
    struct Case {
        Stored stored;
        std::string message;
    };
    // Length case: each 0x82 is one byte in code page 437 and two in UTF-8, so 150 of them make
    // 300 bytes, over the 200-byte limit. The device and path cases are judged on the decoded
    // name, which is why ¹ and é appear in their messages.
    const Case cases[] = {
        {{"caf\xE9.txt", UTF8},
         "entry \"caf\\xe9.txt\" is marked as having a UTF-8 name (general-purpose bit 11), but its name is not valid "
         "UTF-8"},
        {{"\xED\xA0\x80.txt", UTF8}, "entry \"\\xed\\xa0\\x80.txt\" is marked as having a UTF-8 name"},
        // 150 bytes in code page 437, 300 as UTF-8.
        {{std::string(150, '\x82')}, "its name takes 300 bytes; at most 200 fit"},
        // A device name and a way out, once decoded.
        {{"COM¹.txt", UTF8}, "names a device (COM¹.txt)"},
        {{"a/../\x82", 0, MADE_ON_DOS}, "entry \"a/../é\" would be written outside the target folder"},
    };
    for (const Case& c : cases) {
        Packaged p = package(archiveOf({c.stored}));
        EXPECT_NE(p.error.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << p.error;
    }
    // Exactly 200 bytes as UTF-8 is taken.
    Packaged fits = package(archiveOf({{std::string(100, '\x82')}}));
    // 100 bytes of 0x82 decode to exactly 200 UTF-8 bytes, the largest length accepted.
    EXPECT_EQ(fits.error, "");
}

// Each case sets the caption and, when codePage is nonzero, the code page; an empty `stored` means
// the build must be refused with `message`, otherwise texts[3], the caption's slot, must hold
// exactly the stored bytes.
TEST(ConfigurationTexts, AreStoredInTheCodePageAndRefusedWhenItLacksACharacter) {
    struct Case {
        unsigned codePage;  // 0: not given
        std::string caption;
        std::string stored;  // empty: refused
        std::string message;
    };
    // 世 takes three bytes in UTF-8 and two in code page 932: 22 of them are 66 UTF-8 bytes, and 33
    // are 66 bytes in 932.
    std::string thirtyThree, twentyTwo;
    for (int i = 0; i < 33; ++i) thirtyThree += "世";
    for (int i = 0; i < 22; ++i) twentyTwo += "世";
    // Worked limit: twentyTwo is 66 bytes and refused; dropping its first 3 bytes leaves 21
    // characters (63 bytes), and the added x makes exactly 64, which fits. The input must be valid
    // UTF-8 whatever the target page, so caf\xE9 is refused even with 1252.
    const Case cases[] = {
        // Without --code-page the texts are UTF-8, any language at once.
        {0, "Café – €5 世界 Ωmega", "Café – €5 世界 Ωmega", ""},
        {65001, "Жук", "Жук", ""},
        // 21 characters of three bytes and one of one: 64 bytes.
        {0, twentyTwo.substr(3) + "x", twentyTwo.substr(3) + "x", ""},
        {0, twentyTwo, "", "the caption takes 66 bytes in code page 65001 (UTF-8); at most 64 fit"},
        {0, "caf\xE9", "", "--caption: the text is not valid UTF-8"},
        {1252, "Café – €5", "Caf\xE9 \x96 \x80" "5", ""},
        {1252, "世界", "", "--caption: the character \"世\" (U+4E16) has no place in code page 1252"},
        {932, "世界のカフェ", "\x90\xA2\x8A\x45\x82\xCC\x83\x4A\x83\x74\x83\x46", ""},
        {932, "Ωmega", "\x83\xB6mega", ""},
        {932, "café", "", "--caption: the character \"é\" (U+00E9) has no place in code page 932"},
        // The limit counts the stored bytes: 33 double-byte characters are 66.
        {932, thirtyThree, "", "the caption takes 66 bytes in code page 932; at most 64 fit"},
        {1252, "caf\xE9", "", "--caption: the text is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        kpack::Options options;
        if (c.codePage) options.codePage = c.codePage;
        options.caption = c.caption;
        Packaged p = package(archiveOf({{"a.txt"}}), options);
        if (c.stored.empty()) {
            EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
            continue;
        }
        ASSERT_EQ(p.error, "");
        // With no code page given, the package records 65001.
        EXPECT_EQ(p.inspection.codePage, c.codePage ? c.codePage : 65001u);
        // Texts are kept in block order: folder, an empty text, start message, caption, info text.
        ASSERT_GT(p.inspection.texts.size(), 3u);
        EXPECT_EQ(p.inspection.texts[3], c.stored);
    }
}

// The default folder may name environment variables, which the stub
// expands: the packager checks that every "%" pairs with the next one
// around a name and stores the text as typed.
TEST(ConfigurationTexts, FolderVariablesAreCheckedAndStoredAsTyped) {
    // %HOMEDRIVE%%HOMEPATH% shows the pairing rule: each % pairs with the next, so the %% between
    // them closes one name and opens the next rather than naming an empty variable.
    const std::string accepted[] = {
        "%LOCALAPPDATA%\\Acme",
        "%ProgramFiles(x86)%\\Acme %USERNAME%",
        "%HOMEDRIVE%%HOMEPATH%\\Acme",
        "C:\\%Ünïcode Name%\\Жук",
        "C:\\No variables",
    };
    for (const std::string& folder : accepted) {
        kpack::Options options;
        options.defaultFolder = folder;
        Packaged p = package(archiveOf({{"a.txt"}}), options);
        ASSERT_EQ(p.error, "") << folder;
        ASSERT_FALSE(p.inspection.texts.empty());
        // texts[0] is the folder, stored byte for byte with its variables unexpanded.
        EXPECT_EQ(p.inspection.texts[0], folder);
    }
    const std::string rule = " (write a variable as %NAME%, a name of at least one character without \"=\", \"%\" "
                             "or control characters)";
    // Positions count characters, not bytes: in C:\Übergröße 100% the % is the 17th character
    // though Ü, ö and ß take two bytes each. In %A%\%B%\%C the first four % enclose A and B,
    // leaving the one at character 9 unclosed. Control characters are escaped as \x09 in the
    // message, and U+0085 counts as a control character though it takes two UTF-8 bytes.
    const struct {
        std::string folder;
        std::string message;
    } refused[] = {
        {"%LOCALAPPDATA\\Acme",
         "--folder \"%LOCALAPPDATA\\Acme\": the \"%\" at character 1 opens a variable that no \"%\" closes" + rule},
        {"C:\\Übergröße 100%",
         "--folder \"C:\\Übergröße 100%\": the \"%\" at character 17 opens a variable that no \"%\" closes" + rule},
        {"%A%\\%B%\\%C", "the \"%\" at character 9 opens a variable that no \"%\" closes"},
        {"C:\\%%\\x", "--folder \"C:\\%%\\x\": \"%%\" at character 4 names no variable" + rule},
        {"%A=B%\\x", "--folder \"%A=B%\\x\": the variable name \"A=B\" holds \"=\"" + rule},
        {"%=C:%\\x", "the variable name \"=C:\" holds \"=\""},
        {"%A\tB%", "--folder \"%A\\x09B%\": the variable name \"A\\x09B\" holds a control character (U+0009)"},
        {"%A\u0085B%", "the variable name \"A\u0085B\" holds a control character (U+0085)"},
    };
    for (const auto& c : refused) {
        kpack::Options options;
        options.defaultFolder = c.folder;
        Packaged p = package(archiveOf({{"a.txt"}}), options);
        EXPECT_NE(p.error.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << p.error;
    }
}

// Gives these tests Scratch's path and dir helpers, so real folders can be written for zipFolder.
class NamesFromFolders : public Scratch {};

// zipFolder takes names from the file system as UTF-8: here each non-ASCII name, the folder entry
// included, gets bit 11, and a name that is not valid UTF-8 is refused before any package is
// built.
TEST_F(NamesFromFolders, AreUtf8WithBit11AndInvalidOnesAreRefused) {
    writeText(path("tree/café.txt"), "1");
    writeText(path("tree/Übergröße/ölfarbe.txt"), "2");
    writeText(path("tree/世界.txt"), "3");
    writeText(path("tree/plain.txt"), "4");
    Packaged p = package(kpack::zipFolder(path("tree")));
    ASSERT_EQ(p.error, "");
    std::vector<std::string> names;
    for (const kpack::InspectedEntry& e : p.inspection.entries) {
        names.push_back(e.name);
        EXPECT_EQ((e.flags & UTF8) != 0, e.name != "plain.txt") << e.name;
    }
    // Entries come in byte order, so ASCII names come first and Ü (lead byte 0xC3) before 世
    // (0xE4), with the folder entry ending in / ahead of its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"café.txt", "plain.txt", "Übergröße/", "Übergröße/ölfarbe.txt",
                                               "世界.txt"}));

    writeText(path("bad/caf\xE9.txt"), "x");
    try {
        kpack::zipFolder(path("bad"));
        ADD_FAILURE() << "a name that is not UTF-8 was taken";
    } catch (const kpack::Error& e) {
        // The message escapes the bad byte as \xe9 and names the path under the folder given.
        EXPECT_NE(std::string(e.what()).find("bad/caf\\xe9.txt is not valid UTF-8; rename it"), std::string::npos)
            << e.what();
    }
}

// pack runs in the scratch folder: it builds out.exe from in.zip plus the given arguments and,
// only if that succeeds, inspects it, so the output holds either the report or the build's error.
TEST_F(NamesFromFolders, TheCommandLineOptionsAndWhatInspectSays) {
    kpack::writeFile(path("stub.exe"), kestra_test::syntheticStub());
    // in.zip holds a code page 437 name, a flagged UTF-8 name and a DOS name whose 0xEA reads as Ω
    // in code page 437.
    kpack::writeFile(path("in.zip"), archiveOf({{"caf\x82.txt"}, {"Ωmega.txt", UTF8}, {"\xEA.txt", 0, MADE_ON_DOS}}));
    auto pack = [&](const std::string& arguments) {
        return runCommand("(cd " + shellQuote(dir.string()) + " && " + packTool() +
                          " build --stub stub.exe -o out.exe --zip in.zip " + arguments + " && " + packTool() +
                          " inspect out.exe)");
    };
    // UTF-8 unless told otherwise; the folder exactly as typed.
    CommandResult r = pack("--caption 'Café 世界' --folder '%LOCALAPPDATA%\\Acme'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {
             "code page: 65001 (UTF-8: the texts read right on every machine)\n",
             "text (default folder): \"%LOCALAPPDATA%\\Acme\"\n",
             "text (caption): \"Café 世界\"\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.output;
    // A refused folder ends the build with exit code 1 and a message prefixed with the tool's
    // name.
    r = pack("--folder '%LOCALAPPDATA\\Acme'");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("kestra-pack: --folder \"%LOCALAPPDATA\\Acme\": the \"%\" at character 1 opens"),
              std::string::npos)
        << r.output;

    r = pack("--caption 'Café' --code-page 1252");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {
             "code page: 1252 (the texts read right on machines whose ANSI code page is 1252)\n",
             "text (caption): \"Café\"\n",
             "\"café.txt\"  (UTF-8, converted from code page 437)\n",
             "\"Ωmega.txt\"  (UTF-8, flagged by the archiver)\n",
             "\"Ω.txt\"  (UTF-8, converted from code page 437)\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.output;

    // With ansi the names keep their stored bytes, shown escaped with a warning, while the caption
    // is still converted to code page 932.
    r = pack("--name-code-page ansi --caption '世界' --code-page 932");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {
             "code page: 932 (the texts read right on machines whose ANSI code page is 932)\n",
             "text (caption): \"世界\"\n",
             "\"caf\\x82.txt\"  (kept as stored (ANSI): warning: right only where the unzipping machine's ANSI code "
             "page is the one it was written in)\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.output;

    // Option errors found while reading the arguments (an unknown name code page, a zero or absent
    // code page) exit with 2; a well-formed code page the system cannot convert from exits with 1.
    for (const char* wrong : {"--name-code-page x", "--code-page 0", "--code-page"}) {
        r = pack(wrong);
        EXPECT_EQ(r.exitCode, 2) << wrong << "\n" << r.output;
    }
    r = pack("--name-code-page 9999");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("--name-code-page 9999 is not a code page this system can convert from"), std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace builder_test
