// The record walker over real archives: markers, stray bytes, the central
// directory, the end record, and an archive cut short at every record.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/walker.h"
#include "base/text.h"
#include "tests/support/engine_scene.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

// Text of the one message box expected when the walker finds bytes it does not recognise where a
// record should start, in a single file or in a spanned set.
const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
// Text expected when a central directory record carries a name longer than 200 bytes.
const char kNameTooLong[] =
    "Zip contains filenames longer than are allowed by\nWindows. Kestra Self-Extractor cannot process this\nZip "
    "file.";

// Builds the read-failure text with the failing read's code in angle brackets; for example, code 9
// gives a text ending in "<9>". The path is part of the expected text, so it matches only a
// package opened under that name.
std::string readErrorText(int code) {
    return "Error reading Z:\\pkg\\setup.exe.  Possible cause: bad disk or file transfer error. <" +
           std::to_string(code) + ">";
}

class WalkerTest : public ::testing::Test {
protected:
    // Runs once per test, so tests that loop over cases call prepareEngine again at the start of
    // each case.
    void SetUp() override { prepareEngine(); }

    // Walks `archive` from its first byte; the unwind code, 0 at a normal end.
    int walk(const std::string& archive) {
        // The archive and the out folder both live in the same temporary folder, so cases in one
        // test reuse the same output files.
        writeFile(folder.host("archive.zip"), archive);
        openArchive(folder.host("archive.zip"));
        // The target is copied as wide text into a buffer of PATH_BUFFER characters.
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(folder.windows("out")).c_str());
        // Every case writes over what an earlier case left in out.
        sfx.overwriteAll = TRUE;
        // Clearing the trace here means trace counts taken after the walk see only this walk.
        host::clearTrace();
        // guarded gives the unwind code: 0 when the walk ends normally, 2 in these tests when it
        // stops with a message box.
        return guarded([] { walkArchive(); });
    }

    std::string out(const std::string& name) { return readFile(folder.host("out/" + name)); }
    bool exists(const std::string& name) { return std::filesystem::exists(folder.host("out/" + name)); }

    // Keeps the boxes in order, so a test can require exactly one box by comparing whole lists.
    std::vector<std::string> boxTexts() {
        std::vector<std::string> texts;
        for (const host::MessageBoxRecord& box : host::messageBoxes()) texts.push_back(box.text);
        return texts;
    }

    TempFolder folder;
};

// An end record alone, comment included, ends the walk normally with no files and no box.
TEST_F(WalkerTest, OnlyAnEndRecord) {
    EXPECT_EQ(0, walk(ZipFixture().end("a comment").bytes()));
    EXPECT_EQ(0u, sfx.fileCount);
    EXPECT_TRUE(host::messageBoxes().empty());
}

// A temporary spanning marker before each local entry, before the central directory and before the
// end record is passed over, and both entries are still extracted.
TEST_F(WalkerTest, TemporaryMarkersAreSkippedAtRecordBoundaries) {
    ZipFixture zip;
    zip.tempSpanMarker()
        .local(storedEntry("a.txt", "first"))
        .tempSpanMarker()
        .local(deflatedEntry("b.txt", patternBytes(5000)))
        .tempSpanMarker()
        .centralDirectory()
        .tempSpanMarker()
        .end();
    EXPECT_EQ(0, walk(zip.bytes()));
    EXPECT_TRUE(host::messageBoxes().empty());
    EXPECT_EQ(2u, sfx.fileCount);
    EXPECT_EQ("first", out("a.txt"));
    EXPECT_EQ(digest(patternBytes(5000)), digest(out("b.txt")));
}

TEST_F(WalkerTest, UnknownBytesInASingleFileArchiveAreInvalid) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Zero bytes, a spanning marker that belongs only in a spanned set, and a valid signature
    // pushed one byte out of step.
    const Case cases[] = {
        {"stray bytes before the central directory", std::string("\0\0\0\0", 4)},
        {"spanning marker", std::string("PK\x07\x08", 4)},
        {"a signature out of step", "xPK\x01\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepareEngine();
        ZipFixture zip;
        zip.local(storedEntry("a.txt", "first")).raw(c.bytes).centralDirectory().end();
        // The walk stops at the bad bytes with code 2 and a single invalid-header box.
        EXPECT_EQ(2, walk(zip.bytes()));
        EXPECT_EQ(std::vector<std::string>{kInvalidHeader}, boxTexts());
        EXPECT_EQ("first", out("a.txt")) << "entries before the bad bytes are extracted";
    }
}

TEST_F(WalkerTest, CentralDirectoryNamesAreLimitedTo200Bytes) {
    for (size_t length : {200u, 201u}) {
        SCOPED_TRACE(length);
        prepareEngine();
        ZipFixture zip;
        zip.local(storedEntry("a.txt", "first")).local(storedEntry("b.txt", "second"));
        // The extra central record has no local entry. Its name is checked only as the central
        // directory is read, which happens after both entries are extracted; fileCount and b.txt
        // therefore come out the same for 200 and 201.
        zip.centralDirectory().central(storedEntry(std::string(length, 'n'), "")).end();
        EXPECT_EQ(length == 200 ? 0 : 2, walk(zip.bytes()));
        EXPECT_EQ(length == 200 ? std::vector<std::string>{} : std::vector<std::string>{kNameTooLong},
                  boxTexts());
        EXPECT_EQ(2u, sfx.fileCount);
        EXPECT_EQ("second", out("b.txt"));
    }
}

// The central record is skipped using its extra and comment lengths. The local signature inside
// the comment is never read as a header, so c.txt is not created.
TEST_F(WalkerTest, CentralRecordsAreSkippedWithTheirExtrasAndComments) {
    FixtureEntry odd = storedEntry("c.txt", "x");
    odd.extra = std::string(9, 'e');
    odd.comment = "PK\x03\x04 inside a comment";
    ZipFixture zip;
    zip.local(storedEntry("a.txt", "first")).centralDirectory().central(odd).end();
    EXPECT_EQ(0, walk(zip.bytes()));
    EXPECT_TRUE(host::messageBoxes().empty());
    EXPECT_FALSE(exists("c.txt"));
}

// An archive cut at each of its records fails with that read's code.
TEST_F(WalkerTest, TruncatedArchiveNamesTheFailedRead) {
    ZipFixture zip;
    zip.local(storedEntry("a.txt", patternBytes(3000)));
    // Offset where the central directory begins, just after the single local entry.
    const size_t central = zip.size();
    zip.centralDirectory();
    const size_t end = zip.size();
    zip.end("comment");
    const std::string whole = zip.bytes();
    struct Case {
        const char* where;
        size_t cut;
        int code;  // 0: the walk still ends normally
    };
    // A local header is 30 bytes, including its 4-byte signature, followed by the 5-byte name
    // "a.txt"; a central header is 46 bytes. For example, cut 14 is 10 bytes into the local header
    // past its signature, giving code 4. A cut at a signature gives code 9, and a cut inside the
    // end record's comment still ends normally.
    const Case cases[] = {
        {"inside the first signature", 2, 9},
        {"inside the local header", 4 + 10, 4},
        {"inside the local name", 30 + 2, 1},
        {"inside the entry's data", 30 + 5 + 2500, 2},
        {"before the central directory", central, 9},
        {"inside the central header", central + 4 + 20, 6},
        {"inside the central name", central + 46 + 3, 1},
        {"before the end record", end, 9},
        {"inside the end record", end + 4 + 10, 7},
        {"inside the end record's comment", whole.size() - 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        prepareEngine();
        // A non-zero code means unwind code 2 and one read-error box naming that code.
        EXPECT_EQ(c.code ? 2 : 0, walk(whole.substr(0, c.cut)));
        EXPECT_EQ(c.code ? std::vector<std::string>{readErrorText(c.code)} : std::vector<std::string>{},
                  boxTexts());
    }
}

TEST_F(WalkerTest, TruncatedEncryptionHeaderIsReadErrorFourteen) {
    // Static, so the pointer kept in sfx.password stays valid for the whole walk.
    static char password[] = "pw";
    FixtureEntry e = storedEntry("a.txt", "secret text");
    // Bit 0 of the flags marks the entry as encrypted.
    e.flags = 1;
    // Without a data descriptor, the check byte is the CRC's high byte.
    e.data = encryptTraditional(password, e.content, (uint8_t)(crc32Of(e.content) >> 24));
    ZipFixture zip;
    zip.local(e);
    sfx.password = password;
    // The cut leaves 7 bytes of the 12-byte traditional encryption header after the 30-byte header
    // and the 5-byte name.
    EXPECT_EQ(2, walk(zip.bytes().substr(0, 30 + 5 + 7)));
    EXPECT_EQ(std::vector<std::string>{readErrorText(14)}, boxTexts());
}

// In a spanned set the markers are passed over and the walk ends at the
// first central header, unread; any other value is damage, as in a single
// file.
TEST_F(WalkerTest, SpannedSetPassesOverMarkersAndStopsAtTheCentralDirectory) {
    ZipFixture zip;
    zip.spanMarker().tempSpanMarker().local(storedEntry("a.txt", "first")).tempSpanMarker().spanMarker();
    // The 201-byte name would stop a single-file walk. No box appears here, so the walk ended
    // before reading that record.
    zip.centralDirectory().central(storedEntry(std::string(201, 'n'), "")).end();
    sfx.spanned = TRUE;
    EXPECT_EQ(0, walk(zip.bytes()));
    EXPECT_TRUE(host::messageBoxes().empty());
    EXPECT_EQ("first", out("a.txt"));
    // Tracing was cleared in walk, so this count covers only the spanned walk.
    EXPECT_EQ(0u, host::count("_lread 42"));
}

TEST_F(WalkerTest, SpannedSetEndsAtAnUnknownValue) {
    struct Case {
        const char* what;
        std::string before;
    };
    const Case cases[] = {{"junk after the marker", "junk"}, {"a record out of step", "xy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepareEngine();
        ZipFixture zip;
        // The unknown bytes come before the entry, so nothing is extracted.
        zip.spanMarker().raw(c.before).local(storedEntry("a.txt", "first")).centralDirectory().end();
        sfx.spanned = TRUE;
        EXPECT_EQ(2, walk(zip.bytes()));
        EXPECT_EQ(std::vector<std::string>{"Invalid ZIP header.  Possible cause: file transfer error."}, boxTexts());
        EXPECT_FALSE(exists("a.txt"));
    }
}

}  // namespace
