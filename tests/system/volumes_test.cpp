// Spanned sets on the host's removable drive: disk labels, the volume file
// names, the prompts for a disk with the user swapping disks between them,
// and runs whose archive runs across volumes at every kind of place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/volumes.h"
#include "base/text.h"
#include "tools/disk_set.h"
#include "tests/support/engine_scene.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

const size_t kBlock = 32768;  // the unit of the entry data's reads and writes

const char kInsertDisk1[] = "Please insert disk 1 in drive A:.";
const char kMissingDisk1[] =
    "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 1.";
const char kHeaderCorrupt[] =
    "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const host::MessageBoxRecord& box : host::messageBoxes()) texts.push_back(box.text);
    return texts;
}

TEST(VolumeLabels, DiskNumberOfEachLabel) {
    struct Case {
        const char* label;
        uint16_t disk;
    };
    const Case cases[] = {
        {"PKBACK# 1", 1},        {"PKBACK# 001", 1},      {"PKBACK#.001", 1},    {"PKBACK# 12A", 12},
        {"PKBACK# 002", 2},      {"PKBACK#  x7", 7},      {"PKBACK# 65534", 65534},
        {"PKBACK#001", NO_DISK_NUMBER},   // no separator
        {"pkback# 001", NO_DISK_NUMBER},  // the prefix is upper case
        {"PKBACK# ", NO_DISK_NUMBER},     // a separator without a digit after it
        {"PKBACK#.ABC", NO_DISK_NUMBER},
        {"PKBACK# 65535", NO_DISK_NUMBER},  // beyond any set
        {"PKBACK# 99999999", NO_DISK_NUMBER},
        {"PKBACK", NO_DISK_NUMBER},
        {"", NO_DISK_NUMBER},
        {"DISK1", NO_DISK_NUMBER},
    };
    prepareEngine("A:\\SETUP.EXE");
    TempFolder disk;
    for (const Case& c : cases) {
        host::insertDisk('A', disk.hostPath(), c.label);
        EXPECT_EQ(c.disk, volumeDiskNumber(WSTR("A:\\"))) << '"' << c.label << '"';
    }
    host::ejectDisk('A');
    EXPECT_EQ(NO_DISK_NUMBER, volumeDiskNumber(WSTR("A:\\")));  // no disk in the drive
    EXPECT_EQ(NO_DISK_NUMBER, volumeDiskNumber(WSTR("Q:\\")));  // no such drive
}

TEST(VolumeFileNames, ExtensionOfTheFileNameReplacedOrAdded) {
    struct Case {
        const char* module;
        const char* exe;
        const char* zip;
    };
    const Case cases[] = {
        {"A:\\SETUP.EXE", "A:\\SETUP.EXE", "A:\\SETUP.ZIP"},
        {"a:\\setup.exe", "a:\\setup.EXE", "a:\\setup.ZIP"},
        {"A:\\V1.0\\SETUP", "A:\\V1.0\\SETUP.EXE", "A:\\V1.0\\SETUP.ZIP"},
        {"A:\\my.setup.exe", "A:\\my.setup.EXE", "A:\\my.setup.ZIP"},
        {"A:\\SETUP", "A:\\SETUP.EXE", "A:\\SETUP.ZIP"},
    };
    for (const Case& c : cases) {
        textCopy(sfx.modulePath, PATH_BUFFER, wide(c.module).c_str());
        WCHAR path[VOLUME_PATH_BUFFER];
        ASSERT_TRUE(volumeFileName(TRUE, path));
        EXPECT_EQ(c.exe, utf8(path));
        ASSERT_TRUE(volumeFileName(FALSE, path));
        EXPECT_EQ(c.zip, utf8(path));
    }
    // 260 characters without an extension: the name with one does not fit.
    std::string longest = "A:\\" + std::string(257, 'n');
    textCopy(sfx.modulePath, PATH_BUFFER, wide(longest).c_str());
    WCHAR path[VOLUME_PATH_BUFFER];
    EXPECT_FALSE(volumeFileName(TRUE, path));
}

// requestVolume alone, with the disks of a two-disk set.
class VolumePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepareEngine("A:\\SETUP.EXE");
        for (int disk = 1; disk <= 2; ++disk) {
            std::filesystem::create_directories(folder.host("disk" + std::to_string(disk)));
            writeFile(folder.host("disk" + std::to_string(disk) + "/SETUP.ZIP"), "volume " + std::to_string(disk));
        }
        std::filesystem::create_directories(folder.host("other"));
        writeFile(folder.host("other/SETUP.ZIP"), "an unlabelled copy");
    }

    std::string disk(int n) { return folder.host("disk" + std::to_string(n)); }
    int request(uint16_t n) {
        return guarded([n] { requestVolume(n, FALSE); });
    }
    // What the open volume file holds.
    std::string opened() {
        char buffer[64] = {};
        UINT got = _lread(sfx.archiveFile, buffer, sizeof buffer - 1);
        return got == (UINT)-1 ? "(error)" : std::string(buffer, got);
    }

    TempFolder folder;
};

TEST_F(VolumePromptTest, TheWantedDiskInTheDriveOpensWithoutAPrompt) {
    host::insertDisk('A', disk(2), "PKBACK# 002");
    sfx.archiveFile = _lopen(folder.windows("disk1/SETUP.ZIP").c_str(), OF_READ);
    EXPECT_EQ(0, request(2));
    EXPECT_TRUE(host::messageBoxes().empty());
    EXPECT_EQ(2, sfx.currentDisk);
    EXPECT_EQ("volume 2", opened());
    EXPECT_EQ(1u, host::openFiles());  // the file in use before was closed
    EXPECT_EQ(1u, host::count("CreateFile A:\\SETUP.ZIP"));
}

TEST_F(VolumePromptTest, AnotherDiskOfTheSetAsksForTheWantedOne) {
    host::insertDisk('A', disk(2), "PKBACK# 002");
    host::queueAnswer(IDOK);  // still disk 2: asked again
    host::queueAnswer(IDOK, [&] { host::insertDisk('A', disk(1), "PKBACK# 001"); });
    EXPECT_EQ(0, request(1));
    ASSERT_EQ(2u, host::messageBoxes().size());
    for (const host::MessageBoxRecord& box : host::messageBoxes()) {
        EXPECT_EQ(kInsertDisk1, box.text);
        EXPECT_EQ("Kestra Self-Extractor", box.caption);
        EXPECT_EQ((UINT)MB_OKCANCEL, box.type);
    }
    EXPECT_EQ(1, sfx.currentDisk);
    EXPECT_EQ("volume 1", opened());

    // Cancel ends with code 2 and no volume file open.
    host::queueAnswer(IDCANCEL);
    EXPECT_EQ(2, request(2 + 1));
    EXPECT_EQ(0, sfx.archiveFile);
    EXPECT_EQ(0u, host::openFiles());
}

TEST_F(VolumePromptTest, UnlabelledDiskRetryIgnoreAbort) {
    // Retry looks at the drive again: still nothing, then disk 1.
    host::ejectDisk('A');
    host::queueAnswer(IDRETRY);
    host::queueAnswer(IDRETRY, [&] { host::insertDisk('A', disk(1), "PKBACK# 001"); });
    EXPECT_EQ(0, request(1));
    EXPECT_EQ(std::vector<std::string>(2, kMissingDisk1), boxTexts());
    EXPECT_EQ((UINT)(MB_ABORTRETRYIGNORE | MB_ICONQUESTION), host::messageBoxes()[0].type);
    EXPECT_EQ(0x22u, host::messageBoxes()[0].type);
    EXPECT_EQ("volume 1", opened());

    // Ignore takes the disk in the drive as the wanted one.
    prepareEngine("A:\\SETUP.EXE");  // a new scene, the same disks
    host::insertDisk('A', folder.host("other"), "MY DISK");
    host::queueAnswer(IDIGNORE);
    EXPECT_EQ(0, request(1));
    EXPECT_EQ(1u, host::messageBoxes().size());
    EXPECT_EQ(1, sfx.currentDisk);
    EXPECT_EQ("an unlabelled copy", opened());

    // Ignore with no volume file on the disk: the header-corrupt error.
    prepareEngine("A:\\SETUP.EXE");  // a new scene, the same disks
    host::insertDisk('A', folder.hostPath(), "");
    host::queueAnswer(IDIGNORE);
    EXPECT_EQ(2, request(1));
    EXPECT_EQ((std::vector<std::string>{kMissingDisk1, kHeaderCorrupt}), boxTexts());

    // Abort ends with code 2.
    prepareEngine("A:\\SETUP.EXE");  // a new scene, the same disks
    host::ejectDisk('A');
    host::queueAnswer(IDABORT);
    EXPECT_EQ(2, request(1));
    EXPECT_EQ(std::vector<std::string>{kMissingDisk1}, boxTexts());
    EXPECT_EQ(0u, host::openFiles());
}

TEST_F(VolumePromptTest, NetworkPathHasNoLabelToRead) {
    textCopy(sfx.modulePath, PATH_BUFFER, WSTR("\\\\srv\\share\\SETUP.EXE"));
    host::mapShare("\\\\srv\\share", disk(1));
    host::queueAnswer(IDRETRY);
    host::queueAnswer(IDABORT);
    EXPECT_EQ(2, request(1));
    EXPECT_EQ(std::vector<std::string>(2, kMissingDisk1), boxTexts());
    EXPECT_EQ(2u, host::count("GetVolumeInformation \\:"));
}

// Whole runs over a hand-cut set: the archive's bytes cut at given places,
// one piece per disk.
class SpannedRunTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // A new scene: the engine reset and an empty folder.
    void fresh() {
        prepareEngine("A:\\SETUP.EXE");
        disks.reset();
        folderPtr = std::make_unique<TempFolder>();
    }

    // Pieces of `archive` cut at `cuts`; with exeNaming disk 1's volume is
    // the package: `prefix` bytes before the archive.
    void makeSet(const std::vector<std::string>& pieces, bool exeNaming = false, size_t prefix = 0) {
        std::vector<std::string> folders;
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::string dir = folder().host("disk" + std::to_string(i + 1));
            std::filesystem::create_directories(dir);
            std::string bytes = pieces[i];
            if (exeNaming && i == 0) bytes = std::string(prefix, 'x') + bytes;
            writeFile(dir + (exeNaming ? "/SETUP.EXE" : "/SETUP.ZIP"), bytes);
            folders.push_back(dir);
        }
        disks = std::make_unique<DiskSet>('A', folders);
        disks->answerPrompts();
        sfx.spanned = TRUE;
        sfx.exeVolumes = exeNaming;
        sfx.header.archiveOffset = (uint32_t)prefix;
        sfx.currentDisk = 1;
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(folder().windows("out")).c_str());
        sfx.overwriteAll = TRUE;
    }
    // The set's disk 1 taken as a single-file archive instead.
    void singleFile() {
        sfx.spanned = FALSE;
        sfx.archiveFile = _lopen(folder().windows("disk1/SETUP.ZIP").c_str(), OF_READ);
    }
    static std::vector<std::string> cut(const std::string& bytes, const std::vector<size_t>& at) {
        std::vector<std::string> pieces;
        size_t from = 0;
        for (size_t to : at) {
            pieces.push_back(bytes.substr(from, to - from));
            from = to;
        }
        pieces.push_back(bytes.substr(from));
        return pieces;
    }
    std::string out(const std::string& name) { return readFile(folder().host("out/" + name)); }

    std::unique_ptr<TempFolder> folderPtr;
    TempFolder& folder() { return *folderPtr; }
    std::unique_ptr<DiskSet> disks;
};

// marker, a.txt (stored, over a block), b.bin (deflated), c.txt, directory.
struct SampleArchive {
    std::string a = patternBytes(kBlock + 7232, 1);
    std::string b = patternBytes(30000, 2);
    std::string bytes;
    size_t aData, bHeader, bData, cHeader, central;

    SampleArchive() {
        ZipFixture zip;
        zip.spanMarker().local(storedEntry("a.txt", a));
        bHeader = zip.size();
        zip.local(deflatedEntry("b.bin", b));
        cHeader = zip.size();
        zip.local(storedEntry("c.txt", "the last one"));
        central = zip.size();
        zip.centralDirectory().end();
        bytes = zip.bytes();
        aData = 4 + 30 + 5;
        bData = bHeader + 30 + 5;
    }
};

TEST_F(SpannedRunTest, ArchiveCutAnywhereTheReadersCanFollow) {
    SampleArchive s;
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
    };
    std::string sig = s.bytes.substr(s.bHeader, 4);
    const Case cases[] = {
        {"100 bytes into a chunk", cut(s.bytes, {s.aData + kBlock + 100})},
        {"at a chunk boundary", cut(s.bytes, {s.aData + kBlock})},
        {"at the start of the data", cut(s.bytes, {s.aData})},
        {"inside deflated data, then at a record boundary", cut(s.bytes, {s.bData + 777, s.cHeader})},
        {"before the central directory", cut(s.bytes, {s.aData + 1, s.bData + 2, s.central})},
        {"after the marker", cut(s.bytes, {4})},
        // Parts of records left at a volume's end are read again whole from
        // the next volume.
        {"two bytes of a signature", {s.bytes.substr(0, s.bHeader) + sig.substr(0, 2), s.bytes.substr(s.bHeader)}},
        {"part of a local header",
         {s.bytes.substr(0, s.bHeader + 4 + 10), s.bytes.substr(s.bHeader + 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        makeSet(c.pieces);
        EXPECT_EQ(0, UnzipRun());
        EXPECT_TRUE(boxTexts().size() == c.pieces.size() - 1) << ::testing::PrintToString(boxTexts());
        std::vector<unsigned> expected;
        for (unsigned d = 2; d <= c.pieces.size(); ++d) expected.push_back(d);
        EXPECT_EQ(expected, disks->asked());
        EXPECT_EQ(digest(s.a), digest(out("a.txt")));
        EXPECT_EQ(digest(s.b), digest(out("b.bin")));
        EXPECT_EQ("the last one", out("c.txt"));
        EXPECT_EQ(3u, sfx.fileCount);
    }
}

// A stored entry of several blocks cut at an odd place inside a block: the
// short read is delivered, the next read starts on disk 2, and the output
// still goes out in whole blocks, byte for byte the entry.
TEST_F(SpannedRunTest, LargeStoredEntryCutInsideABlock) {
    const std::string big = patternBytes(5 * kBlock + 12345, 8);
    ZipFixture zip;
    zip.spanMarker().local(storedEntry("big.bin", big)).centralDirectory().end();
    const size_t data = 4 + 30 + 7;
    makeSet(cut(zip.bytes(), {data + 2 * kBlock + 4097}));
    host::clearTrace();
    EXPECT_EQ(0, UnzipRun()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ((std::vector<unsigned>{2}), disks->asked());
    EXPECT_EQ(digest(big), digest(out("big.bin")));
    std::vector<std::string> dataReads, writes;
    for (const std::string& line : host::trace()) {
        if (line.rfind("_lread ", 0) == 0 && std::stoul(line.substr(7)) > 1024) dataReads.push_back(line);
        if (line.rfind("_lwrite ", 0) == 0) writes.push_back(line);
    }
    // The third read meets the end of disk 1 after 4097 bytes; the rest is
    // read from disk 2 in blocks again.
    const std::string block = "_lread 32768";
    EXPECT_EQ((std::vector<std::string>{block, block, block, block, block, block, "_lread 8248"}), dataReads);
    const std::string written = "_lwrite 32768";
    EXPECT_EQ((std::vector<std::string>{written, written, written, written, written, "_lwrite 12345"}), writes);
}

TEST_F(SpannedRunTest, ExeVolumesStartAtTheArchiveOffsetOfThePackage) {
    SampleArchive s;
    makeSet(cut(s.bytes, {s.aData + 3000, s.bData + 5000}), true, 1536);
    EXPECT_EQ(0, UnzipRun());
    EXPECT_EQ((std::vector<unsigned>{2, 3}), disks->asked());
    EXPECT_EQ(1u, host::count("SetFilePointer 1536 0 0"));
    // Once for each volume, the package's named streams not counted.
    EXPECT_EQ(3, std::count(host::trace().begin(), host::trace().end(), "CreateFile A:\\SETUP.EXE"));
    EXPECT_EQ(digest(s.b), digest(out("b.bin")));
    EXPECT_EQ("the last one", out("c.txt"));
}

// Data that is skipped (an existing file kept, a folder's stray data) runs
// on across two more disks: the skip follows it there.
TEST_F(SpannedRunTest, SkippedDataRunsOnToLaterDisks) {
    std::string big = patternBytes(9000, 3);
    struct Case {
        const char* what;
        FixtureEntry skipped;
    };
    FixtureEntry folderEntry = storedEntry("d/", "");
    folderEntry.data = big;
    folderEntry.compressedSize = (uint32_t)big.size();
    const Case cases[] = {{"an existing file kept", storedEntry("kept.txt", big)},
                          {"a folder entry's data", folderEntry}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ZipFixture zip;
        zip.spanMarker().local(c.skipped);
        size_t after = zip.size();
        zip.local(storedEntry("next.txt", "after the skip")).centralDirectory().end();
        size_t data = 4 + 30 + c.skipped.name.size();
        makeSet(cut(zip.bytes(), {data + 1000, data + 6000, after + 30 + 8 + 5}));
        std::filesystem::create_directories(folder().host("out"));
        writeFile(folder().host("out/kept.txt"), "old");
        sfx.overwriteAll = FALSE;
        disks->answerPrompts(IDNO);
        EXPECT_EQ(0, UnzipRun()) << ::testing::PrintToString(boxTexts());
        EXPECT_EQ((std::vector<unsigned>{2, 3, 4}), disks->asked());
        EXPECT_EQ("old", out("kept.txt"));
        EXPECT_EQ("after the skip", out("next.txt"));
        for (const std::string& text : boxTexts()) EXPECT_EQ(std::string::npos, text.find("Invalid ZIP header"));
    }
}

// Encrypted data, the keys running on across the disks; the encryption
// header and the descriptor stay beside the data they belong to.
TEST_F(SpannedRunTest, EncryptedDataRunsAcrossDisks) {
    std::string content = patternBytes(kBlock + 7000, 5);
    FixtureEntry e = storedEntry("secret.bin", content);
    e.flags = 0x1 | 0x8;
    e.time = 0x7A00;
    e.data = encryptTraditional("pw", content, 0x7A);
    e.descriptor = dataDescriptor(crc32Of(content), (uint32_t)e.data.size(), (uint32_t)content.size());
    FixtureEntry d = deflatedEntry("packed.bin", patternBytes(20000, 6));
    d.flags = 0x1;
    std::string packed = d.data;
    d.data = encryptTraditional("pw", packed, (uint8_t)(crc32Of(d.content) >> 24));
    ZipFixture zip;
    zip.spanMarker().local(e);
    size_t second = zip.size();
    zip.local(d).centralDirectory().end();
    size_t data = 4 + 30 + 10 + 12;  // behind the encryption header
    makeSet(cut(zip.bytes(), {data, data + kBlock + 5, second + 30 + 10 + 12 + 999}));
    sfx.password = (char*)"pw";
    EXPECT_EQ(0, UnzipRun()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ((std::vector<unsigned>{2, 3, 4}), disks->asked());
    EXPECT_EQ(digest(content), digest(out("secret.bin")));
    EXPECT_EQ(digest(d.content), digest(out("packed.bin")));
}

const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char kReadError8[] = "Error reading A:\\SETUP.EXE.  Possible cause: bad disk or file transfer error. <8>";
const char kReadError2[] = "Error reading A:\\SETUP.EXE.  Possible cause: bad disk or file transfer error. <2>";

// A damaged disk never ends as a success: the walk stops at the first value
// that is no record, and every file written before it stays whole.
TEST_F(SpannedRunTest, DamagedSecondDiskEndsTheRun) {
    SampleArchive s;
    std::string second = s.bytes.substr(s.cHeader);
    std::string overwritten = "XXXX" + second.substr(4);
    std::string text = "This disk holds a letter, not the rest of an archive.\r\n";
    struct Case {
        const char* what;
        size_t cut;  // where disk 1 ends
        std::string disk2;
        const char* message;
    };
    const Case cases[] = {
        {"random bytes", s.cHeader, patternBytes(second.size(), 9), kInvalidHeader},
        {"zeros", s.cHeader, std::string(second.size(), '\0'), kInvalidHeader},
        {"a few zeros", s.cHeader, std::string(7, '\0'), kInvalidHeader},
        {"text", s.cHeader, text, kInvalidHeader},
        {"a local header's signature overwritten", s.cHeader, overwritten, kInvalidHeader},
        {"cut inside a signature", s.cHeader, second.substr(0, 2) + "K" + patternBytes(50, 4), kInvalidHeader},
        // An empty volume is a read that found nothing.
        {"empty, after a record", s.cHeader, "", kReadError8},
        {"empty, inside data", s.cHeader - 100, "", kReadError2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        makeSet({s.bytes.substr(0, c.cut), c.disk2, s.bytes.substr(c.cut)});
        EXPECT_EQ(2, UnzipRun());
        EXPECT_EQ(c.message, boxTexts().back());
        EXPECT_EQ(digest(s.a), digest(out("a.txt")));
        if (c.cut == s.cHeader) EXPECT_EQ(digest(s.b), digest(out("b.bin")));
        EXPECT_FALSE(std::filesystem::exists(folder().host("out/c.txt")));
    }
}

// The spanning marker and the temporary marker stay harmless at a record
// boundary; fewer than 512 zeros that end disk 1 of a set of .EXE volumes
// are the package's padding. Zeros anywhere else are damage.
TEST_F(SpannedRunTest, MarkersAndPackagePaddingArePassedOver) {
    SampleArchive s;
    std::string head = s.bytes.substr(0, s.cHeader), tail = s.bytes.substr(s.cHeader);
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool exeNaming;
        int exitCode;
    };
    const Case cases[] = {
        {"markers between records", {head + "PK00" + "PK\x07\x08", tail}, false, 0},
        {"4 zeros of padding", {head + std::string(4, '\0'), tail}, true, 0},
        {"511 zeros of padding", {head + std::string(511, '\0'), tail}, true, 0},
        {"512 zeros", {head + std::string(512, '\0'), tail}, true, 2},
        {"zeros ending disk 1 of .ZIP volumes", {head + std::string(8, '\0'), tail}, false, 2},
        {"zeros, then a byte", {head + std::string(20, '\0') + "x", tail}, true, 2},
        {"zeros ending disk 2 of .EXE volumes",
         {s.bytes.substr(0, s.bData + 10), s.bytes.substr(s.bData + 10, s.cHeader - s.bData - 10) + std::string(8, '\0'),
          tail},
         true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        makeSet(c.pieces, c.exeNaming, c.exeNaming ? 1024 : 0);
        EXPECT_EQ(c.exitCode, UnzipRun());
        if (c.exitCode == 0) {
            EXPECT_EQ("the last one", out("c.txt"));
        } else {
            EXPECT_EQ(kInvalidHeader, boxTexts().back());
            EXPECT_EQ(digest(s.b), digest(out("b.bin")));
        }
    }
}

// A streaming writer leaves the sizes and CRC of its local headers zero; the
// walk cannot find the end of such data and must not go on as if it had.
TEST_F(SpannedRunTest, StreamedEntryWithZeroSizesEndsTheRun) {
    std::string content = "Written by a tool that did not know the size in advance.\n";
    FixtureEntry streamed = storedEntry("streamed.txt", content);
    streamed.flags = 0x8;
    streamed.crc = 0;
    streamed.compressedSize = 0;
    streamed.uncompressedSize = 0;
    streamed.descriptor = dataDescriptor(crc32Of(content), (uint32_t)content.size(), (uint32_t)content.size());
    ZipFixture zip;
    zip.spanMarker().local(storedEntry("first.txt", "before"));
    size_t second = zip.size();
    zip.local(streamed).local(storedEntry("last.txt", "after")).centralDirectory().end();
    makeSet(cut(zip.bytes(), {second + 4 + 30 + 12 + 20}));  // inside the streamed data
    EXPECT_EQ(2, UnzipRun());
    EXPECT_EQ(kInvalidHeader, boxTexts().back());
    EXPECT_EQ("before", out("first.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder().host("out/last.txt")));
}

// Another tool may split a data descriptor or an extra field between two
// disks: the skip follows it onto the next one.
TEST_F(SpannedRunTest, DescriptorOrExtraFieldAcrossDisks) {
    std::string content = patternBytes(3000, 8);
    FixtureEntry described = storedEntry("described.bin", content);
    described.flags = 0x8;
    described.descriptor = dataDescriptor(crc32Of(content), (uint32_t)content.size(), (uint32_t)content.size());
    FixtureEntry extended = storedEntry("extended.bin", content);
    extended.extra = le16(0x5455) + le16(5) + "\x01" + le32(1700000000) + le16(0xCAFE) + le16(8) + patternBytes(8, 2);
    struct Case {
        const char* what;
        FixtureEntry entry;
        size_t cutInto;  // from the local header's start
    };
    const Case cases[] = {
        {"descriptor", described, 4 + 30 + 13 + 3000 + 6},
        {"extra field", extended, 4 + 30 + 12 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ZipFixture zip;
        zip.spanMarker();
        size_t start = zip.size();
        zip.local(c.entry).local(storedEntry("next.txt", "next")).centralDirectory().end();
        makeSet(cut(zip.bytes(), {start + c.cutInto}));
        EXPECT_EQ(0, UnzipRun()) << ::testing::PrintToString(boxTexts());
        EXPECT_EQ(digest(content), digest(out(c.entry.name)));
        EXPECT_EQ("next", out("next.txt"));
        EXPECT_EQ(std::vector<unsigned>{2}, disks->asked());
        // The time in the extra field counts, split as it is.
        if (!c.entry.extra.empty()) {
            struct stat info {};
            ASSERT_EQ(0, stat(folder().host("out/" + c.entry.name).c_str(), &info));
            EXPECT_EQ(1700000000, info.st_mtime);
        }
    }
}

// Too short for its 12-byte encryption header: a read error, before any
// folder or file of the entry is made or a password is looked at.
TEST_F(SpannedRunTest, EncryptedEntryShorterThanItsHeaderIsReadError2) {
    for (bool spanned : {true, false}) {
        for (uint32_t size = 0; size < 12; ++size) {
            SCOPED_TRACE(std::to_string(size) + (spanned ? " bytes, spanned" : " bytes, single file"));
            fresh();
            FixtureEntry e = storedEntry("sub/secret.txt", "");
            e.flags = 0x1;
            e.data = patternBytes(size, 3);
            ZipFixture zip;
            if (spanned) zip.spanMarker();
            zip.local(e).centralDirectory().end();
            makeSet({zip.bytes()});
            if (!spanned) singleFile();
            sfx.password = size % 2 ? (char*)"pw" : nullptr;
            EXPECT_EQ(2, UnzipRun());
            ASSERT_EQ(1u, boxTexts().size());
            EXPECT_EQ(kReadError2, boxTexts()[0]);
            EXPECT_FALSE(std::filesystem::exists(folder().host("out/sub")));
        }
    }
}

// In a single file a descriptor or extra field cut by the end of the file
// is reported by the read that comes next.
TEST_F(SpannedRunTest, SingleFileCutInsideDescriptorOrExtraField) {
    FixtureEntry described = storedEntry("described.txt", "described");
    described.flags = 0x8;
    described.descriptor = dataDescriptor(crc32Of("described"), 9, 9);
    FixtureEntry extended = storedEntry("extended.txt", "");
    extended.extra = std::string(40, 'e');
    struct Case {
        const char* what;
        FixtureEntry entry;
        size_t keep;  // bytes of the record kept
        const char* code;
    };
    const Case cases[] = {
        {"descriptor", described, 4 + 30 + 13 + 9 + 10, "<9>"},
        {"extra field of an empty file", extended, 4 + 30 + 12 + 20, "<9>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ZipFixture zip;
        zip.local(c.entry);
        makeSet({zip.bytes().substr(0, c.keep)});
        singleFile();
        EXPECT_EQ(2, UnzipRun());
        ASSERT_FALSE(boxTexts().empty());
        std::string last = boxTexts().back();
        EXPECT_EQ(c.code, last.substr(last.size() - 3));
        EXPECT_TRUE(std::filesystem::exists(folder().host("out/" + c.entry.name)));
    }
}

TEST_F(SpannedRunTest, SecondRunAsksForDiskOneAgain) {
    SampleArchive s;
    makeSet(cut(s.bytes, {s.aData + 100, s.bData + 100}));
    EXPECT_EQ(0, UnzipRun());
    EXPECT_EQ(3, sfx.currentDisk);
    host::clearTrace();
    size_t before = host::messageBoxes().size();
    EXPECT_EQ(0, UnzipRun());
    ASSERT_LT(before, host::messageBoxes().size());
    EXPECT_EQ(kInsertDisk1, host::messageBoxes()[before].text);
    EXPECT_EQ((std::vector<unsigned>{2, 3, 1, 2, 3}), disks->asked());
    EXPECT_EQ(digest(s.b), digest(out("b.bin")));
}

TEST_F(SpannedRunTest, AbortAtAMissingDiskEndsTheRunWithCode2) {
    SampleArchive s;
    makeSet(cut(s.bytes, {s.aData + 100}));
    host::setMessageBoxHandler({});
    host::queueAnswer(IDOK, [] { host::ejectDisk('A'); });
    host::queueAnswer(IDABORT);
    EXPECT_EQ(2, UnzipRun());
    ASSERT_EQ(2u, host::messageBoxes().size());
    EXPECT_EQ("Please insert disk 2 in drive A:.", host::messageBoxes()[0].text);  // OK: disk 1 still there
    EXPECT_EQ("The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 2.",
              host::messageBoxes()[1].text);
    EXPECT_EQ(0u, host::openFiles());
}

}  // namespace
