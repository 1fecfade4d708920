// Whole runs over hand-made archives: what each entry leaves on disk, the
// overwrite question, the file dates, encrypted entries, the failures of an
// entry and the names that are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/abort_point.h"
#include "engine/entry.h"
#include "base/text.h"
#include "resources/resource_numbers.h"
#include "tests/support/engine_scene.h"
#include "tests/support/byte_assertions.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

// 2021-03-04 05:06:08 as a DOS date and time.
const uint16_t kDate = 0x5264;
// With the DOS bit fields, kDate 0x5264 gives year 41 + 1980 = 2021, month 3 and day 4. kTime
// 0x28C4 gives hour 5, minute 6 and 4 two-second units, which is 8 seconds.
const uint16_t kTime = 0x28C4;

// The host desktop's local time is UTC unless a test moves its zone.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC and ignores tm_isdst. The result is the epoch time a stub
    // would produce for this wall-clock time on a host whose zone is UTC.
    return timegm(&t);
}
// Every entry passed through dated() should end with this mtime while the zone is left at UTC.
const time_t kStamp = localTime(2021, 3, 4, 5, 6, 8);

// Sets the entry's stored DOS time and date to kTime and kDate. Entries that skip this keep
// whatever time and date storedEntry gives them, so tests only compare times for dated entries.
FixtureEntry dated(FixtureEntry e) {
    e.time = kTime;
    e.date = kDate;
    return e;
}

// Only the name is set, with no data and no sizes. The trailing "/" in the name is what the stub
// takes as a folder.
FixtureEntry folderEntry(const std::string& name) {
    FixtureEntry e;
    e.name = name;
    return e;
}

// Runs the unzip engine against an archive written into a temporary folder, then inspects the
// files it left there. SetUp gives every test a fresh engine whose target is "out" inside that
// folder.
class ExtractRun : public testing::Test {
protected:
    // prepareEngine resets the engine and host state first, so each test starts without queued
    // answers, message boxes or a password. started lets a test check that an undated file carries
    // the time of the run.
    void SetUp() override {
        prepareEngine();
        target = temp.windows("out");
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        started = std::time(nullptr);
    }
    void TearDown() override {
        // run leaves the archive handle open, so it is closed here when a test ends without
        // closing it itself.
        if (sfx.archiveFile) _lclose(sfx.archiveFile);
    }

    // One run over the archive, as the Unzip command starts it.
    int run(const std::string& archive) {
        // Closes the handle of any earlier run in the same test before rewriting the file, so
        // tests that loop over cases can call run again.
        writeFile(temp.host("archive.zip"), archive);
        if (sfx.archiveFile) _lclose(sfx.archiveFile);
        openArchive(temp.host("archive.zip"));
        // The archive starts at byte 0 of its own file rather than after a stub. fileCount is
        // cleared so each run counts only its own files.
        sfx.header.archiveOffset = 0;
        sfx.fileCount = 0;
        return UnzipRun();
    }
    // Closes the fixture with its central directory and end record before running, as a complete
    // archive would be.
    int run(ZipFixture zip) { return run(zip.centralDirectory().end().bytes()); }

    // Everything in the temporary folder but the archive; folders end in "/".
    std::vector<std::string> tree() const {
        std::vector<std::string> found;
        // Walks the whole temporary folder, not just "out", so anything the engine made outside
        // the target shows up as well.
        for (const auto& item : std::filesystem::recursive_directory_iterator(temp.hostPath())) {
            std::string name = std::filesystem::relative(item.path(), temp.hostPath()).string();
            if (name == "archive.zip") continue;
            found.push_back(item.is_directory() ? name + "/" : name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string file(const std::string& name) const { return readFile(temp.host(name)); }
    // Gives -1 when the file is missing, so a time check fails instead of passing by accident.
    time_t modified(const std::string& name) const {
        struct stat s {};
        return stat(temp.host(name).c_str(), &s) == 0 ? s.st_mtime : -1;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& box : host::messageBoxes()) texts.push_back(box.text);
        return texts;
    }
    // The Windows form of a path under the target, as it appears in the engine's message texts.
    std::string path(const std::string& name) const { return target + "\\" + name; }

    TempFolder temp;
    std::string target;
    time_t started = 0;
};

TEST_F(ExtractRun, EveryShapeOfEntryLandsWhereItsNameSays) {
    // big is 110000 bytes: a pattern followed by a long run of one letter, which deflate handles
    // in different ways. name200 is 196 + 4 = 200 bytes. That is the longest name taken, since the
    // failure table refuses a name of 201 bytes.
    std::string big = patternBytes(70000, 2) + std::string(40000, 'q');
    std::string name200 = std::string(196, 'n') + ".txt";
    FixtureEntry withDescriptor = dated(storedEntry("desc.txt", "descriptor follows"));
    // Bit 3 moves the CRC and sizes into a data descriptor after the data. 18 is the length of
    // "descriptor follows", given as both the compressed and the uncompressed size.
    withDescriptor.flags = 0x8;
    withDescriptor.descriptor = dataDescriptor(crc32Of(withDescriptor.content), 18, 18);
    FixtureEntry withExtra = dated(storedEntry("extra.txt", "after an extra field"));
    // A 9-byte extra field sits between the name and the data, and the stub must step over it by
    // its length to reach the content.
    withExtra.extra = std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9);
    FixtureEntry folderWithData = folderEntry("skipped/");
    folderWithData.data = "xy";  // compressed 2, uncompressed 0: passed over

    // Thirteen entries, two of them folders ("docs/" and "skipped/"), which is why fileCount must
    // come out as 11. The leading "/", the "./" and the backslash are all expected to resolve to
    // paths inside "out".
    ZipFixture zip;
    zip.local(folderEntry("docs/"))
        .local(dated(storedEntry("docs/readme.txt", "read me")))
        .local(dated(deflatedEntry("docs/sub/deep/big.bin", big)))
        .local(dated(storedEntry("empty.txt", "")))
        .local(dated(deflatedEntry(name200, "two hundred")))
        .local(withDescriptor)
        .local(withExtra)
        .local(folderWithData)
        .local(dated(storedEntry("/lead.txt", "one leading slash is dropped")))
        .local(dated(storedEntry("./x", "dot")))
        .local(dated(storedEntry(".hidden", "h")))
        .local(dated(storedEntry("a..b", "ab")))
        .local(dated(storedEntry("back\\slash.txt", "backslashes separate too")));

    // In a dialog, as from the Unzip button: the status line shows each file.
    int code = -1;
    // Running inside a dialog means the status-line calls are made and traced, so the checks at
    // the end can count them.
    runInDialog([&](HWND) { code = run(zip); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(sfx.fileCount, 11u);
    // "back\\slash.txt" shows up as a folder "back" holding "slash.txt", so a backslash acts as a
    // separator. "./x" becomes plain "x".
    std::vector<std::string> expected = {"out/",
                                         "out/" + name200,
                                         "out/.hidden",
                                         "out/a..b",
                                         "out/back/",
                                         "out/back/slash.txt",
                                         "out/desc.txt",
                                         "out/docs/",
                                         "out/docs/readme.txt",
                                         "out/docs/sub/",
                                         "out/docs/sub/deep/",
                                         "out/docs/sub/deep/big.bin",
                                         "out/empty.txt",
                                         "out/extra.txt",
                                         "out/lead.txt",
                                         "out/skipped/",
                                         "out/x"};
    // tree() returns its names sorted, so the expected list is sorted the same way before
    // comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(), expected);
    EXPECT_TRUE(sameBytes(file("out/docs/sub/deep/big.bin"), big));
    EXPECT_EQ(file("out/" + name200), "two hundred");
    EXPECT_EQ(file("out/desc.txt"), "descriptor follows");
    EXPECT_EQ(file("out/extra.txt"), "after an extra field");
    EXPECT_EQ(file("out/empty.txt"), "");
    EXPECT_EQ(file("out/lead.txt"), "one leading slash is dropped");
    // Each listed file must carry the stored DOS time, read under the UTC zone the host starts
    // with.
    for (const char* name : {"out/docs/readme.txt", "out/docs/sub/deep/big.bin", "out/empty.txt", "out/desc.txt"})
        EXPECT_EQ(modified(name), kStamp) << name;
    // The status line names the file, not its folders.
    EXPECT_EQ(host::count("SetDlgItemText " + std::to_string(ID_STATUS) + " Unzipping readme.txt"), 1u);
    // The status line is expected once for readme.txt and never for the empty file.
    EXPECT_EQ(host::count("SetDlgItemText " + std::to_string(ID_STATUS) + " Unzipping empty.txt"), 0u);
}

TEST_F(ExtractRun, TheOverwriteQuestionAndItsAnswers) {
    // answer is the button queued for the question, with 0 when none is asked. left is what a.txt
    // must hold afterwards. files is the expected fileCount, and questions is how many message
    // boxes appear.
    struct Case {
        const char* what;
        BOOL overwriteAll;
        int answer;
        int code;
        const char* left;
        unsigned files;
        size_t questions;
    } cases[] = {
        {"Yes", FALSE, IDYES, 0, "new", 2, 1},
        {"No", FALSE, IDNO, 0, "old", 1, 1},
        {"Cancel", FALSE, IDCANCEL, 1, "old", 0, 1},
        {"check box set", TRUE, 0, 0, "new", 2, 0},
    };
    // Each case starts over: a fresh engine, and an "out" folder holding an older a.txt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepareEngine();
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        std::filesystem::remove_all(temp.host("out"));
        std::filesystem::create_directory(temp.host("out"));
        writeFile(temp.host("out/a.txt"), "old");
        sfx.overwriteAll = c.overwriteAll;
        // When the check box is set, no question is asked, so no answer is queued.
        if (c.answer) host::queueAnswer(c.answer);
        // A skipped entry is passed over whole, its descriptor included.
        FixtureEntry first = dated(deflatedEntry("a.txt", "new"));
        // The descriptor gives the real compressed size and 3 as the uncompressed size. After a
        // "No", b.txt can only be read if the skip also steps over this descriptor.
        first.flags = 0x8;
        first.descriptor = dataDescriptor(crc32Of("new"), (uint32_t)first.data.size(), 3);
        // Cancel ends the run with code 1 and makes nothing more. Yes and the check box both
        // rewrite a.txt and go on to b.txt, which gives 2 files.
        EXPECT_EQ(run(ZipFixture().local(first).local(storedEntry("b.txt", "b"))), c.code);
        EXPECT_EQ(file("out/a.txt"), c.left);
        EXPECT_EQ(sfx.fileCount, c.files);
        ASSERT_EQ(host::messageBoxes().size(), c.questions);
        if (c.questions) {
            const host::MessageBoxRecord& box = host::messageBoxes()[0];
            EXPECT_EQ(box.text, "File " + path("a.txt") + " already exists.  Overwrite file?");
            EXPECT_EQ(box.caption, "Kestra Self-Extractor");
            EXPECT_EQ(box.type, (UINT)MB_YESNOCANCEL);
        }
        // b.txt exists only when the run finished with code 0. After Cancel it is never reached.
        EXPECT_EQ(std::filesystem::exists(temp.host("out/b.txt")), c.code == 0);
    }
}

// A folder already named a.txt counts as an existing file. Answering "No" skips the entry and
// counts nothing.
TEST_F(ExtractRun, AFolderOfTheSameNameAlsoRaisesTheQuestion) {
    std::filesystem::create_directories(temp.host("out/a.txt"));
    host::queueAnswer(IDNO);
    EXPECT_EQ(run(ZipFixture().local(storedEntry("a.txt", "a"))), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"File " + path("a.txt") + " already exists.  Overwrite file?"});
    EXPECT_EQ(sfx.fileCount, 0u);
}

// 1000 bytes done of 4000 is 25 percent. The meter must get the progress bar's set-position
// message (0x402) with 25, and then a repaint, before the question box blocks the run.
TEST_F(ExtractRun, TheMeterIsBroughtUpToDateBeforeTheQuestion) {
    std::filesystem::create_directory(temp.host("out"));
    writeFile(temp.host("out/a.txt"), "old");
    sfx.meterShown = TRUE;
    sfx.header.totalSize = 4000;
    sfx.bytesDone = 1000;
    host::queueAnswer(IDNO);
    int code = -1;
    runInDialog([&](HWND) { code = run(ZipFixture().local(storedEntry("a.txt", "a"))); });
    EXPECT_EQ(code, 0);
    const auto& trace = host::trace();
    auto setPos =
        std::find(trace.begin(), trace.end(), "SendDlgItemMessage " + std::to_string(ID_METER) + " 0x402 25 0");
    ASSERT_NE(setPos, trace.end());
    // UpdateWindow is looked for only after the position was set, so the repaint follows the new
    // value.
    EXPECT_NE(std::find(setPos, trace.end(), "UpdateWindow"), trace.end());
}

// The failures of an entry, each with what it leaves behind.
TEST_F(ExtractRun, EachEntryFailureLeavesWhatItShould) {
    std::string data = patternBytes(70000, 4);  // two full blocks and a tail
    std::string damaged = patternBytes(40000, 5);
    // sfx.password takes a mutable char pointer that must outlive the lambdas, hence static
    // non-const arrays.
    static char wrongPassword[] = "wrong";
    static char rightPassword[] = "right";

    FixtureEntry shortName = storedEntry("abc", "");
    // The header claims a 10-byte name while only 3 bytes follow, so reading the name falls short
    // and gives read error <1>.
    shortName.nameLength = 10;
    // 201 bytes is one more than the longest name accepted.
    FixtureEntry tooLong = storedEntry(std::string(201, 'n'), "x");
    FixtureEntry encrypted = dated(storedEntry("s.txt", "secret"));
    encrypted.flags = 0x1;
    // The last argument is the check byte, the top byte of the CRC. The stub compares it after
    // decrypting the 12-byte header to tell a right password from a wrong one.
    encrypted.data = encryptTraditional("right", "secret", (uint8_t)(crc32Of("secret") >> 24));
    FixtureEntry method12 = storedEntry("m.bin", "data");
    // Method 12 is not one the stub decodes. A non-empty entry using it fails, while an empty one
    // passes, as the table shows.
    method12.method = 12;
    // A stored block of 40000 bytes, then a block of the reserved type 3.
    FixtureEntry badStream = dated(storedEntry("bad.bin", damaged));
    badStream.method = 8;
    // Byte 0 opens a non-final stored block. It is followed by its length and the length's ones'
    // complement, then 40000 bytes. In 0x07, the low bit marks the final block and the next two
    // bits hold type 3, which deflate reserves.
    badStream.data = std::string("\x00", 1) + le16(40000) + le16((uint16_t)~40000) + damaged + "\x07";
    FixtureEntry badCrc = dated(storedEntry("crc.txt", "hello"));
    // A CRC that "hello" does not produce. The file is still written in full before the check
    // fails.
    badCrc.crc = 0xDEADBEEF;
    FixtureEntry emptyBadCrc = dated(storedEntry("e.txt", ""));
    // The CRC of zero bytes is 0, so the declared 0x1234 must be reported as damage even for an
    // empty file.
    emptyBadCrc.crc = 0x1234;
    // A folder's data is passed over whatever its sizes say, even when a
    // local header that the central directory does not list hides there.
    FixtureEntry folderHidingARecord = folderEntry("d/");
    folderHidingARecord.data = ZipFixture().local(storedEntry("hidden.txt", "hidden")).bytes();
    // A folder's sizes are not trusted. Its whole data, including the local record that the
    // central directory never lists, must be passed over, and then after.txt is read.
    folderHidingARecord.uncompressedSize = 1;
    // A size that, taken as a signed offset, would lead back onto the header.
    FixtureEntry folderRunningBack = folderEntry("d/");
    // Read as a signed 32-bit number, 0xFFFFFFE0 is -32. Seeking by it would lead back onto the
    // header, so it must end in read error <2> instead of looping.
    folderRunningBack.compressedSize = 0xFFFFFFE0;
    // Declared sizes bound what is written; any other output size is damage.
    std::string million = patternBytes(1000000, 6);
    FixtureEntry inflatesLong = dated(deflatedEntry("long.bin", million));
    // One million bytes are declared as 10, and only the first 10 may be written. The CRC over
    // those 10 then differs from the CRC of the whole stream.
    inflatesLong.uncompressedSize = 10;
    FixtureEntry storedLong = dated(storedEntry("more.bin", data));
    storedLong.uncompressedSize = 10;
    // 4 MiB of zeros deflates to very little. The declared 1000 bytes must cap the output however
    // far the data runs.
    std::string zeros(4 << 20, '\0');
    FixtureEntry zerosLong = dated(deflatedEntry("zeros.bin", zeros));
    zerosLong.uncompressedSize = 1000;
    FixtureEntry storedShort = dated(storedEntry("short.txt", "hello"));
    // Only 5 bytes follow while 10 are declared. The CRC of "hello" matches, yet the short output
    // is still reported as damage.
    storedShort.uncompressedSize = 10;
    // Eight lowercase hexadecimal digits, the form the damage message uses for both CRCs.
    auto hex = [](uint32_t value) {
        char text[9];
        snprintf(text, sizeof text, "%08x", value);
        return std::string(text);
    };
    // Builds the expected damage message from the CRC of what was written and the CRC of the whole
    // original content.
    auto badCrcText = [&](const std::string& name, const std::string& written, const std::string& whole) {
        return "ZIP damaged: file " + path(name) + ": Bad CRC " + hex(crc32Of(written)) + " (should be " +
               hex(crc32Of(whole)) + ").  Possible cause: file transfer error.";
    };

    // before runs after "out" has been made, to set up files or a password. left holds every path
    // expected in the tree along with its bytes. datedFiles must carry kStamp, and undatedFiles a
    // time no earlier than the run.
    struct Case {
        const char* what;
        std::function<void()> before;
        std::string archive;
        int code;
        std::string message;
        std::map<std::string, std::string> left;  // files and their bytes; folders end in "/"
        unsigned files;
        std::vector<std::string> datedFiles;
        std::vector<std::string> undatedFiles;
    };
    // Every read failure names the same package path. The number in angle brackets marks which
    // read fell short.
    const std::string readError = "Error reading Z:\\pkg\\setup.exe.  Possible cause: bad disk or file transfer error.";
    std::vector<Case> cases = {
        {"fixed part short", {}, std::string("PK\x03\x04", 4) + std::string(10, '\0'), 2, readError + " <4>", {}, 0},
        {"name longer than 200 bytes", {}, ZipFixture().local(tooLong).bytes(), 2,
         "Zip contains filenames longer than are allowed by\nWindows. Kestra Self-Extractor cannot process this\nZip "
         "file.",
         {}, 0},
        {"name short", {}, ZipFixture().local(shortName).bytes(), 2, readError + " <1>", {}, 0},
        {"folder cannot be made", {},
         ZipFixture().local(storedEntry("blocker", "a file")).local(storedEntry("blocker/sub/x.txt", "x")).bytes(), 2,
         "Could not create \"" + path("blocker\\sub") + "\" - unzip operation cancelled.",
         {{"out/", ""}, {"out/blocker", "a file"}}, 1},
        {"encrypted, no password typed", [&] { writeFile(temp.host("out/s.txt"), "old"); },
         ZipFixture().local(encrypted).bytes(), 2, "No password specified", {{"out/", ""}, {"out/s.txt", "old"}}, 0},
        {"encrypted, wrong password",
         [&] {
             // The old s.txt must survive: a wrong password is found before the output file
             // replaces it.
             writeFile(temp.host("out/s.txt"), "old");
             sfx.password = wrongPassword;
         },
         ZipFixture().local(encrypted).bytes(), 2, "Incorrect password specified",
         {{"out/", ""}, {"out/s.txt", "old"}}, 0},
        {"encrypted, right password", [&] { sfx.password = rightPassword; }, ZipFixture().local(encrypted).end().bytes(),
         0, "", {{"out/", ""}, {"out/s.txt", "secret"}}, 1, {"out/s.txt"}},
        {"output file cannot be created", [&] { std::filesystem::create_directory(temp.host("out/d.txt")); },
         ZipFixture().local(storedEntry("d.txt", "d")).bytes(), 2, "Can't create output file: " + path("d.txt"),
         {{"out/", ""}, {"out/d.txt/", ""}}, 0},
        {"method 12 with data", {}, ZipFixture().local(method12).bytes(), 2, "Unsupported compression method",
         {{"out/", ""}, {"out/m.bin", ""}}, 0},
        {"method 12 without data", {},
         [&] {
             // With no data there is nothing to decode, so an unsupported method on an empty entry
             // succeeds and the file gets its date.
             FixtureEntry e = dated(storedEntry("m.bin", ""));
             e.method = 12;
             return ZipFixture().local(e).end().bytes();
         }(),
         0, "", {{"out/", ""}, {"out/m.bin", ""}}, 1, {"out/m.bin"}},
        {"write fails", [] { host::failWrite(1, (UINT)HFILE_ERROR); },
         ZipFixture().local(dated(storedEntry("w.bin", data))).bytes(), 2,
         "Error writing to " + path("w.bin") + ".  Possible cause: disk full.",
         {{"out/", ""}, {"out/w.bin", data.substr(0, 32768)}}, 0, {}, {"out/w.bin"}},
        {"decoding error", {}, ZipFixture().local(badStream).bytes(), 2,
         "ZIP damaged: file " + path("bad.bin") + ": Bad CRC " +
             [&] {
                 // Only the first 32768 bytes of the stored block are expected on disk when the
                 // reserved block type stops decoding. That is also the amount the failed-write
                 // case leaves behind.
                 char hex[9];
                 snprintf(hex, sizeof hex, "%08x", crc32Of(damaged.substr(0, 32768)));
                 return std::string(hex);
             }() +
             " (should be " +
             [&] {
                 // The expected CRC is that of the full 40000 bytes the entry claims.
                 char hex[9];
                 snprintf(hex, sizeof hex, "%08x", crc32Of(damaged));
                 return std::string(hex);
             }() +
             ").  Possible cause: file transfer error.",
         {{"out/", ""}, {"out/bad.bin", damaged.substr(0, 32768)}}, 1, {"out/bad.bin"}},
        {"CRC mismatch", {}, ZipFixture().local(badCrc).bytes(), 2,
         "ZIP damaged: file " + path("crc.txt") +
             ": Bad CRC 3610a686 (should be deadbeef).  Possible cause: file transfer error.",
         {{"out/", ""}, {"out/crc.txt", "hello"}}, 1, {"out/crc.txt"}},
        {"empty file with a CRC", {}, ZipFixture().local(emptyBadCrc).bytes(), 2,
         "ZIP damaged: file " + path("e.txt") +
             ": Bad CRC 00000000 (should be 00001234).  Possible cause: file transfer error.",
         {{"out/", ""}, {"out/e.txt", ""}}, 1, {"out/e.txt"}},
        {"folder with an uncompressed size and a hidden record", {},
         ZipFixture().local(folderHidingARecord).local(dated(storedEntry("after.txt", "after"))).end().bytes(), 0, "",
         {{"out/", ""}, {"out/d/", ""}, {"out/after.txt", "after"}}, 1, {"out/after.txt"}},
        {"folder whose size points back", {}, ZipFixture().local(folderRunningBack).end().bytes(), 2,
         readError + " <2>", {{"out/", ""}, {"out/d/", ""}}, 0},
        {"deflated data longer than declared", {}, ZipFixture().local(inflatesLong).end().bytes(), 2,
         badCrcText("long.bin", million.substr(0, 10), million), {{"out/", ""}, {"out/long.bin", million.substr(0, 10)}},
         1, {"out/long.bin"}},
        {"stored data longer than declared", {}, ZipFixture().local(storedLong).end().bytes(), 2,
         badCrcText("more.bin", data.substr(0, 10), data), {{"out/", ""}, {"out/more.bin", data.substr(0, 10)}}, 1,
         {"out/more.bin"}},
        {"zeros far past the declared size", {}, ZipFixture().local(zerosLong).end().bytes(), 2,
         badCrcText("zeros.bin", zeros.substr(0, 1000), zeros),
         {{"out/", ""}, {"out/zeros.bin", zeros.substr(0, 1000)}}, 1, {"out/zeros.bin"}},
        {"data shorter than declared, CRC matching", {}, ZipFixture().local(storedShort).end().bytes(), 2,
         badCrcText("short.txt", "hello", "hello"), {{"out/", ""}, {"out/short.txt", "hello"}}, 1, {"out/short.txt"}},
    };

    // overwriteAll is set, so no case stops at the overwrite question. "out" is only made in
    // advance when a case has setup to run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepareEngine();
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        sfx.overwriteAll = TRUE;
        std::filesystem::remove_all(temp.host("out"));
        if (c.before) {
            std::filesystem::create_directory(temp.host("out"));
            c.before();
        }
        EXPECT_EQ(run(c.archive), c.code);
        EXPECT_EQ(messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        // Every failure message is shown with the stop icon.
        if (!c.message.empty()) EXPECT_EQ(host::messageBoxes()[0].type, (UINT)MB_ICONSTOP);
        std::vector<std::string> expected;
        for (const auto& [name, bytes] : c.left) expected.push_back(name);
        EXPECT_EQ(tree(), expected);
        for (const auto& [name, bytes] : c.left)
            if (name.back() != '/') EXPECT_TRUE(sameBytes(file(name), bytes)) << name;
        EXPECT_EQ(sfx.fileCount, c.files);
        // After every failure, the output handle must be closed and cleared.
        EXPECT_EQ(sfx.outputFile, 0);
        for (const std::string& name : c.datedFiles) EXPECT_EQ(modified(name), kStamp) << name;
        // Two seconds of slack absorb the gap between taking started and writing the file.
        for (const std::string& name : c.undatedFiles) EXPECT_GE(modified(name), started - 2) << name;
    }
}

// If the write of a decoded window fails, the run unwinds from inside the decoder. The live
// allocation count must return to where it was.
TEST_F(ExtractRun, AnUnwindFromInsideTheDecoderReleasesIt) {
    size_t before = host::liveAllocations();
    host::failWrite(1, (UINT)HFILE_ERROR);  // the second window's hand-over
    EXPECT_EQ(run(ZipFixture().local(deflatedEntry("big.bin", patternBytes(100000, 3)))), 2);
    // 100000 bytes compress into one deflated entry. Only the first 32768 bytes, one window, reach
    // the file before the failing write.
    EXPECT_EQ(readFile(temp.host("out/big.bin")).size(), 32768u);
    EXPECT_EQ(host::liveAllocations(), before);
}

// The time 0xFFFF decodes as hour 31, minute 63 and 62 seconds, which clamp to 23:59:58. The date
// 0 decodes as month 0, day 0 of 1980 and becomes 1980-01-01. The date 0xFFFF decodes as year
// 2107, month 15, day 31 and becomes 2107-12-31.
TEST_F(ExtractRun, DosTimesAreClampedIntoRange) {
    struct Case {
        uint16_t time;
        uint16_t date;
        time_t expected;
    } cases[] = {
        {0xFFFF, kDate, localTime(2021, 3, 4, 23, 59, 58)},
        {kTime, 0x0000, localTime(1980, 1, 1, 5, 6, 8)},
        {kTime, 0xFFFF, localTime(2107, 12, 31, 5, 6, 8)},
        {(5 << 11) | (6 << 5) | 30, kDate, localTime(2021, 3, 4, 5, 6, 58)},    // 60 seconds
        {(5 << 11) | (60 << 5) | 4, kDate, localTime(2021, 3, 4, 5, 59, 8)},    // minute 60
        {(24 << 11) | (6 << 5) | 4, kDate, localTime(2021, 3, 4, 23, 6, 8)},    // hour 24
        {kTime, (41 << 9) | (0 << 5) | 4, localTime(2021, 1, 4, 5, 6, 8)},      // month 0
        {kTime, (41 << 9) | (13 << 5) | 4, localTime(2021, 12, 4, 5, 6, 8)},    // month 13
        {kTime, (41 << 9) | (3 << 5) | 0, localTime(2021, 3, 1, 5, 6, 8)},      // day 0
    };
    // One undated entry per case, named t0, t1 and so on, so each index maps to its expected time.
    ZipFixture zip;
    for (size_t i = 0; i < std::size(cases); ++i) {
        FixtureEntry e = storedEntry("t" + std::to_string(i), "t");
        e.time = cases[i].time;
        e.date = cases[i].date;
        zip.local(e);
    }
    ASSERT_EQ(run(zip), 0);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(modified("out/t" + std::to_string(i)), cases[i].expected) << i;
}

TEST_F(ExtractRun, TheStoredTimeIsReadAsLocalTime) {
    // 120 minutes east of UTC: a stored 05:06:08 local time is 03:06:08 UTC, two hours before
    // kStamp.
    host::setTimeZoneOffsetMinutes(120);
    ASSERT_EQ(run(ZipFixture().local(dated(storedEntry("east.txt", "x")))), 0);
    EXPECT_EQ(modified("out/east.txt"), kStamp - 7200);
}

// A DOS time is local time of its own date: the zone's rules for that day,
// daylight saving included, whatever the season of the run.
TEST_F(ExtractRun, DosTimesTakeTheirOwnSeasonsOffset) {
    // offsetHours is fixed per date rather than per run, so a winter and a summer date in the same
    // zone must differ.
    struct Case {
        const char* zone;
        int month;
        int offsetHours;  // local time minus UTC on that date
    };
    const Case cases[] = {{"Europe/Berlin", 1, 1}, {"Europe/Berlin", 7, 2}, {"Australia/Sydney", 1, 11},
                          {"Australia/Sydney", 7, 10}, {"UTC", 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
        prepareEngine();
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        host::setTimeZone(c.zone);
        FixtureEntry e = storedEntry("dated.txt", "x");
        // 12 in the hour bits and 30 in the minute bits, with 0 seconds. Year 44 is 2024, and the
        // 15th of the case's month.
        e.time = (12 << 11) | (30 << 5);                 // 12:30:00
        e.date = (uint16_t)((44 << 9) | (c.month << 5) | 15);  // 2024-MM-15
        ASSERT_EQ(run(ZipFixture().local(e)), 0);
        // For example, in Berlin in July, 12:30 local minus 2 hours gives 10:30 UTC.
        EXPECT_EQ(modified("out/dated.txt"), localTime(2024, c.month, 15, 12, 30, 0) - c.offsetHours * 3600);
    }
}

// Where the system lacks the conversion with the zone's history, the one
// without it serves; where it lacks both, the offset of the run.
TEST_F(ExtractRun, DosTimesWithOlderSystemsConversions) {
    // 12:00 on 2024-07-15.
    FixtureEntry e = storedEntry("july.txt", "x");
    e.time = 12 << 11;
    e.date = (44 << 9) | (7 << 5) | 15;
    host::setTimeZone("Europe/Berlin");
    // Without the Ex call, the older call still applies Berlin's summer rule: 12:00 local becomes
    // 10:00 UTC.
    host::hideKernelExport("TzSpecificLocalTimeToSystemTimeEx");
    ASSERT_EQ(run(ZipFixture().local(e)), 0);
    EXPECT_EQ(modified("out/july.txt"), localTime(2024, 7, 15, 10, 0, 0));

    prepareEngine();
    textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
    host::hideKernelExport("TzSpecificLocalTimeToSystemTimeEx");
    // With both calls hidden, only the offset of the run is used. At 60 minutes, 12:00 becomes
    // 11:00 UTC, whatever the season.
    host::hideKernelExport("TzSpecificLocalTimeToSystemTime");
    host::setTimeZoneOffsetMinutes(60);
    ASSERT_EQ(run(ZipFixture().local(e)), 0);
    EXPECT_EQ(modified("out/july.txt"), localTime(2024, 7, 15, 11, 0, 0));
}

// Tag 0x000A with 32 bytes of data: 4 reserved bytes, attribute tag 1 of 24 bytes, then three
// 8-byte FILETIMEs. Each of the three is set to the same value.
std::string ntfsField(uint64_t modified) {
    std::string times;
    for (int i = 0; i < 3; ++i) times += le32((uint32_t)modified) + le32((uint32_t)(modified >> 32));
    return le16(0x000A) + le16(32) + le32(0) + le16(1) + le16(24) + times;
}
// Tag 0x5455 with 5 bytes of data: a flags byte whose bit 0 says a modification time follows, then
// that time as 32-bit Unix seconds.
std::string timestampField(uint32_t unixTime) {
    return le16(0x5455) + le16(5) + std::string(1, '\x01') + le32(unixTime);
}
// FILETIME counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before the Unix
// epoch.
uint64_t fileTimeOf(time_t t) { return (uint64_t)(t + 11644473600LL) * 10000000u; }

// The UTC times of the extra field are exact and need no zone; the NTFS
// field wins over the extended timestamp. A field that is cut, or lies past
// what is looked through, is not used.
TEST_F(ExtractRun, UtcTimesFromTheExtraField) {
    const time_t made = localTime(2019, 6, 1, 3, 4, 5);       // made in another zone
    const time_t other = localTime(2020, 2, 2, 2, 2, 2);
    // Berlin is UTC+1 in early March, so the stored 05:06:08 local time is one hour earlier in
    // UTC.
    const time_t dos = localTime(2021, 3, 4, 5, 6, 8) - 3600;  // kStamp under Berlin in March
    struct Case {
        const char* name;
        std::string extra;
        time_t expected;
    };
    // 1234567 ticks of 100 ns is 0.1234567 s. That should survive as tv_nsec 123456700, showing
    // the NTFS time is applied with its fraction.
    std::string ntfs = ntfsField(fileTimeOf(made) + 1234567);  // the file system keeps the fraction
    // "both" puts the extended timestamp first, yet the NTFS time wins. "other-fields" makes the
    // stub step over two unrelated fields by their sizes. "cut" keeps 20 of the 36 NTFS bytes.
    // "no-time" has a flags byte without bit 0. "beyond" places the timestamp after a 300-byte
    // field, past what is looked through. The last three fall back to the DOS time.
    const Case cases[] = {
        {"ntfs.txt", ntfs, made},
        {"timestamp.txt", timestampField((uint32_t)made), made},
        {"both.txt", timestampField((uint32_t)other) + ntfs, made},
        {"other-fields.txt", le16(0xCAFE) + le16(0) + le16(0x7875) + le16(3) + std::string("\x01\x00\x00", 3) + timestampField((uint32_t)made), made},
        {"cut.txt", ntfs.substr(0, 20), dos},
        {"no-time.txt", le16(0x5455) + le16(1) + std::string(1, '\x02'), dos},
        {"beyond.txt", le16(0x9999) + le16(300) + std::string(300, 'z') + timestampField((uint32_t)made), dos},
    };
    // Berlin makes the DOS fallback distinguishable from the UTC times in the extra fields.
    host::setTimeZone("Europe/Berlin");
    ZipFixture zip;
    for (const Case& c : cases) {
        FixtureEntry e = dated(storedEntry(c.name, "x"));
        e.extra = c.extra;
        zip.local(e);
    }
    ASSERT_EQ(run(zip), 0);
    for (const Case& c : cases) EXPECT_EQ(modified(std::string("out/") + c.name), c.expected) << c.name;
    struct stat s {};
    ASSERT_EQ(stat(temp.host("out/ntfs.txt").c_str(), &s), 0);
    // Checked on ntfs.txt alone, since only the NTFS field carries a fraction of a second.
    EXPECT_EQ(s.st_mtim.tv_nsec, 123456700);
}

// A folder entry gets its own time once everything below it is written;
// a run that ends early leaves folders as they were made.
TEST_F(ExtractRun, FolderEntriesGetTheirTimesWhenTheWalkEnds) {
    ZipFixture zip;
    // Writing inner.txt into docs/deep would change the folder's time. Both folders can only end
    // at kStamp if their times are set after the last entry is written.
    zip.local(dated(folderEntry("docs/"))).local(dated(folderEntry("docs/deep/")));
    FixtureEntry inner = storedEntry("docs/deep/inner.txt", "x");
    inner.extra = timestampField((uint32_t)localTime(2022, 1, 1, 0, 0, 0));
    zip.local(inner);
    ASSERT_EQ(run(zip), 0);
    EXPECT_EQ(modified("out/docs"), kStamp);
    EXPECT_EQ(modified("out/docs/deep"), kStamp);
    EXPECT_EQ(modified("out/docs/deep/inner.txt"), localTime(2022, 1, 1, 0, 0, 0));

    prepareEngine();
    textCopy(sfx.targetFolder, PATH_BUFFER, wide(temp.windows("early")).c_str());
    ZipFixture broken;
    // Bytes that do not form a record follow the folder, so the run fails with code 2 after
    // "kept/" was made.
    broken.local(dated(folderEntry("kept/"))).raw("junk");
    size_t before = host::liveAllocations();
    EXPECT_EQ(run(broken.bytes()), 2);
    // "kept" keeps the time it was made. The pending list of folder times is still freed, as the
    // allocation check shows.
    EXPECT_GE(modified("early/kept"), started - 2);
    EXPECT_EQ(host::liveAllocations(), before);
}

TEST_F(ExtractRun, FolderTimesBeyondTheListKeepTheTimeOfTheRun) {
    ZipFixture zip;
    // 4097 folders, f0 to f4096. Only the first 4096 are given their stored times, and the last
    // keeps the time of the run.
    for (unsigned i = 0; i <= 4096; ++i) zip.local(dated(folderEntry("f" + std::to_string(i) + "/")));
    size_t before = host::liveAllocations();
    ASSERT_EQ(run(zip), 0);
    EXPECT_EQ(modified("out/f0"), kStamp);
    EXPECT_EQ(modified("out/f4095"), kStamp);
    EXPECT_GE(modified("out/f4096"), started - 2);
    EXPECT_EQ(host::liveAllocations(), before);  // the list is freed
}

// A package that came from the internet passes its Mark of the Web on to
// every file it makes; one without a mark gives none.
TEST_F(ExtractRun, TheMarkOfTheWebPassesToEveryFile) {
    const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.invalid/setup.exe\r\n";
    ZipFixture zip;
    zip.local(storedEntry("plain.txt", "plain")).local(storedEntry("docs/", ""));
    FixtureEntry utf8 = storedEntry("docs/caf\xC3\xA9.txt", "accented");
    utf8.flags = 0x800;
    zip.local(utf8);
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "not marked");
        prepareEngine();
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        std::filesystem::remove_all(temp.host("out"));
        // The engine reads the mark from its own module's Zone.Identifier stream, so the module
        // path is pointed at the archive.
        textCopy(sfx.modulePath, PATH_BUFFER, wide(temp.windows("archive.zip")).c_str());
        // Removes the stream left by a previous pass, so the unmarked pass really has no mark.
        std::filesystem::remove(temp.host("archive.zip:Zone.Identifier"));
        // Creates the archive file so the stream can be attached before run rewrites its contents.
        writeFile(temp.host("archive.zip"), "");
        if (marked) writeFile(temp.host("archive.zip:Zone.Identifier"), mark);
        // The directory and end record are added to a copy, leaving zip untouched for the next
        // pass.
        ZipFixture copy = zip;
        ASSERT_EQ(run(copy.centralDirectory().end().bytes()), 0);
        for (const char* name : {"out/plain.txt", "out/docs/caf\xC3\xA9.txt"}) {
            std::string stream = temp.host(std::string(name) + ":Zone.Identifier");
            // The UTF-8 name in a subfolder must receive the stream as well, so the mark is
            // written through the decoded wide path.
            EXPECT_EQ(std::filesystem::exists(stream), marked) << name;
            if (marked) EXPECT_EQ(readFile(stream), mark) << name;
        }
        // The folder entry "docs/" gets no stream, only files do.
        EXPECT_FALSE(std::filesystem::exists(temp.host("out/docs:Zone.Identifier")));  // files only
    }
}

TEST_F(ExtractRun, ADayPastTheEndOfItsMonthKeepsThePlatformsTime) {
    FixtureEntry e = storedEntry("feb30.txt", "x");
    e.time = kTime;
    // Year 41 is 2021, month 2, day 30. The date does not exist, so no time is set from it and the
    // file keeps the time it was written.
    e.date = (41 << 9) | (2 << 5) | 30;
    ASSERT_EQ(run(ZipFixture().local(e)), 0);
    EXPECT_GE(modified("out/feb30.txt"), started - 2);
}

TEST_F(ExtractRun, EncryptedEntriesEachStartFromThePassword) {
    static char password[] = "kestra";
    // A single password is used for both entries. The decryption keys must start again from it for
    // the second entry, or b.bin would come out garbled.
    sfx.password = password;
    std::string first = patternBytes(100, 6), second = patternBytes(3000, 7);
    FixtureEntry a = storedEntry("a.bin", first);
    a.flags = 0x1;
    a.data = encryptTraditional("kestra", first, (uint8_t)(crc32Of(first) >> 24));
    FixtureEntry b = deflatedEntry("b.bin", second);
    // Bit 0 marks encryption and bit 3 a descriptor. With a descriptor, the check byte is the high
    // byte of the time, 0xAB from 0xAB12, not the CRC's top byte.
    b.flags = 0x9;  // with a descriptor: the time's high byte is checked
    b.time = 0xAB12;
    b.data = encryptTraditional("kestra", deflateRaw(second), 0xAB);
    b.descriptor = dataDescriptor(crc32Of(second), (uint32_t)b.data.size(), 3000);
    // 100 bytes of content plus the 12-byte encryption header gives 112.
    ASSERT_EQ(a.data.size(), 112u);
    EXPECT_EQ(run(ZipFixture().local(a).local(b)), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(sameBytes(file("out/a.bin"), first));
    EXPECT_TRUE(sameBytes(file("out/b.bin"), second));
}

// Answering "No" skips the encrypted entry without reading its header, so the missing password
// never stops the run.
TEST_F(ExtractRun, ASkippedEncryptedEntryIsNeverTested) {
    std::filesystem::create_directory(temp.host("out"));
    writeFile(temp.host("out/s.bin"), "old");
    FixtureEntry s = storedEntry("s.bin", "secret");
    s.flags = 0x1;
    s.data = encryptTraditional("pw", "secret", (uint8_t)(crc32Of("secret") >> 24));
    host::queueAnswer(IDNO);
    // No password was typed; the skipped entry does not need one.
    EXPECT_EQ(run(ZipFixture().local(s).local(storedEntry("plain.txt", "p"))), 0);
    EXPECT_EQ(file("out/s.bin"), "old");
    EXPECT_EQ(file("out/plain.txt"), "p");
}

TEST_F(ExtractRun, ArchivesEncryptedByInfoZipDecrypt) {
    std::filesystem::create_directory(temp.host("src"));
    std::string one = patternBytes(5000, 8), two = std::string(90000, 'k') + patternBytes(777, 9);
    writeFile(temp.host("src/one.bin"), one);
    writeFile(temp.host("src/two.bin"), two);
    // Uses the zip command line tool with -P, so the stub is tested against encryption it did not
    // produce itself. The test needs that tool on the host.
    std::string command = "cd '" + temp.host("src") + "' && zip -q -P kestra ../made.zip one.bin two.bin";
    ASSERT_EQ(std::system(command.c_str()), 0);
    static char password[] = "kestra";
    sfx.password = password;
    EXPECT_EQ(run(file("made.zip")), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(sameBytes(file("out/one.bin"), one));
    EXPECT_TRUE(sameBytes(file("out/two.bin"), two));
}

TEST_F(ExtractRun, ANameCutShortByAZeroByteStaysUnderTheTarget) {
    // Anything made relative to the current folder would show in the tree.
    host::setCurrentDirectory(temp.windows(""));
    // The stored name is the 10 bytes "docs/sub\0/". Reading stops at the zero, so "docs/sub" is
    // made as a file under "out" and nothing else appears in the current folder.
    EXPECT_EQ(run(ZipFixture().local(storedEntry(std::string("docs/sub\0/", 10), "data"))), 0);
    EXPECT_EQ(tree(), (std::vector<std::string>{"out/", "out/docs/", "out/docs/sub"}));
    EXPECT_EQ(file("out/docs/sub"), "data");
}

// Which names are refused: entry_name_rules_test.cpp, against the stub and
// the packager alike.
TEST_F(ExtractRun, AnEmptyNameIsRefusedBeforeAnythingIsMade) {
    // A relative target shows anything made on the empty name's account.
    host::setCurrentDirectory(temp.windows(""));
    // Both names are empty once cut at their first zero byte. Each must be refused before the
    // target folder itself is made.
    for (const std::string& name : {std::string(), std::string("\0abc", 4)}) {
        prepareEngine();
        // A relative target: anything made for the empty name would land under the current folder
        // and show in tree().
        textCopy(sfx.targetFolder, PATH_BUFFER, WSTR("out"));
        EXPECT_EQ(run(ZipFixture().local(storedEntry(name, "data")).local(storedEntry("second.txt", "2"))), 2);
        EXPECT_EQ(messages(),
                  std::vector<std::string>{"Zip contains the unsafe file name ; unzip operation cancelled."});
        // Not even "out" may exist: the refusal comes before the target is created.
        EXPECT_EQ(tree(), std::vector<std::string>{});
    }
}

// Bit 11 (0x800) marks the name as UTF-8. Without it, the name is read in the ANSI code page.
FixtureEntry utf8Name(FixtureEntry e) {
    e.flags |= 0x800;
    return e;
}

TEST_F(ExtractRun, NamesInAnyLanguageAreMadeFromUtf8OrTheAnsiCodePage) {
    ZipFixture zip;
    zip.local(utf8Name(storedEntry("café.txt", "1")))
        .local(utf8Name(storedEntry("Übergröße/ölfarbe.txt", "2")))
        .local(utf8Name(storedEntry("Ωmega.txt", "3")))
        .local(utf8Name(storedEntry("世界.txt", "4")))
        // Fullwidth full stops and reverse solidi are letters of one name.
        .local(utf8Name(storedEntry("．．＼．．＼x.txt", "5")))
        // Without the flag, the ANSI code page (Windows-1252 here).
        .local(storedEntry("ansi-caf\xE9.txt", "6"));
    EXPECT_EQ(run(zip), 0);
    EXPECT_TRUE(messages().empty());
    // The ANSI byte 0xE9 must come out as the same é as the UTF-8 names. The fullwidth characters
    // stay one file name, not dots and separators.
    EXPECT_EQ(tree(), (std::vector<std::string>{"out/", "out/ansi-café.txt", "out/café.txt", "out/Übergröße/",
                                                "out/Übergröße/ölfarbe.txt", "out/Ωmega.txt", "out/世界.txt",
                                                "out/．．＼．．＼x.txt"}));
    EXPECT_EQ(file("out/世界.txt"), "4");
    // The wide path of the last file made stays at hand.
    EXPECT_NE(std::u16string(sfx.widePath).find(u"\\out\\ansi-café.txt"), std::u16string::npos);
}

TEST_F(ExtractRun, NamesAreShownAsTheyAreWrittenInAnyLanguage) {
    std::filesystem::create_directories(temp.host("out"));
    writeFile(temp.host("out/café.txt"), "old");
    writeFile(temp.host("out/世界.txt"), "old");
    // One "No" for each of the two questions, taken in order, so both files keep their old
    // contents.
    host::queueAnswer(IDNO);
    host::queueAnswer(IDNO);
    EXPECT_EQ(run(ZipFixture()
                      .local(utf8Name(storedEntry("café.txt", "new")))
                      .local(utf8Name(storedEntry("世界.txt", "new")))),
              0);
    // The question shows the decoded name, with accents and CJK characters intact, not the raw
    // bytes.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "File " + path("café.txt") + " already exists.  Overwrite file?",
                              "File " + path("世界.txt") + " already exists.  Overwrite file?",
                          }));
    EXPECT_EQ(file("out/café.txt"), "old");
}

TEST_F(ExtractRun, AFlaggedNameThatIsNotUtf8IsUnsafe) {
    // The last three: a byte that never starts UTF-8, an overlong slash, an
    // encoded surrogate. Each is shown as its bytes read in the ANSI code
    // page (Windows-1252 here).
    const std::pair<const char*, const char*> names[] = {
        {"caf\xE9.txt", "café.txt"},
        {"\xC0\xAF..\xC0\xAFx", "À¯..À¯x"},
        {"\xED\xA0\x80.txt", "í\u00A0€.txt"},
        {"a/\xFF", "a/ÿ"},
    };
    // Each pass starts over, so first.txt is the only file made before the refusal.
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(shown);
        prepareEngine();
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        std::filesystem::remove_all(temp.host("out"));
        // first.txt is written, then the flagged name fails to decode as UTF-8. The run ends with
        // code 2 and nothing of the bad entry is made.
        EXPECT_EQ(run(ZipFixture().local(storedEntry("first.txt", "1")).local(utf8Name(storedEntry(name, "x")))), 2);
        EXPECT_EQ(messages(), std::vector<std::string>{std::string("Zip contains the unsafe file name ") + shown +
                                                         "; unzip operation cancelled."});
        EXPECT_EQ(tree(), (std::vector<std::string>{"out/", "out/first.txt"}));
    }
    // Decoded names are checked as the file calls will take them.
    prepareEngine();
    textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
    // COM¹ only appears once the UTF-8 is decoded, and it is refused as a device even with an
    // extension after it.
    EXPECT_EQ(run(ZipFixture().local(utf8Name(storedEntry("COM¹.txt", "x")))), 2);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Zip contains the unsafe file name COM¹.txt; unzip operation cancelled."});
}

}  // namespace
