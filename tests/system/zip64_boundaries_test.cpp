// Packages at the bounds of 32-bit ZIP, in the layout with the archive
// after the image, run through start-up with "/AUTO": entries on either
// side of 4 GiB, counts on either side of the end record's 16 bits,
// ZIP64 headers that are damaged, a header whose high halves lie beyond
// the file, an old-layout header with stray high bytes, and an encrypted
// ZIP64 entry with its 64-bit descriptor. The packages are sparse files
// written by tests/support/sparse_zip, independently of the packager.
// The rows of many GiB (and the spanned set) take seconds each: they run
// in the large tests' program (built from this file with
// KESTRA_LARGE_TESTS), the others in the system tier.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/disk_set.h"
#include "tests/support/engine_scene.h"
#include "tests/support/sparse_zip.h"
#include "tests/support/zip_fixture.h"
#include "tools/package_host.h"

using namespace kestra_test;

namespace {

const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char kDamaged[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   "
    "If you downloaded this file, try downloading again.";
const char kPassword[] = "secret";
const uint64_t kGiB = 1ull << 30;

std::string le64(uint64_t v) {
    return le32((uint32_t)v) + le32((uint32_t)(v >> 32));
}

// What the packages are made of, and the tree a good run leaves: each
// file's path with its size and CRC, each folder's path ending in '/'.
class Contents {
public:
    explicit Contents(SparsePackage& package) : package_(package) {}
    // Added to the package; expected in the tree when `made`.
    void add(const SparseEntry& e, bool made = true) {
        package_.add(e);
        if (!made) return;
        for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
            tree[e.name.substr(0, slash + 1)] = {0, 0};
        if (e.name.back() != '/') tree[e.name] = {e.uncompressedSize, e.crc};
    }
    SparsePackage& package() { return package_; }
    SparseTree tree;

private:
    SparsePackage& package_;
};

SparseEntry text(const std::string& name, const std::string& content) {
    return sparseStored(name, content, content.size());
}

struct Boundary {
    const char* label;
    std::function<void(Contents&)> fill;
    SparsePackageOptions options = {};
    int exitCode = 0;
    const char* box = nullptr;  // the one message box, when there is one
    bool password = false;
    bool large = false;  // GiB of data: a row for the large tests
};

#ifdef KESTRA_LARGE_TESTS
const bool kLargeRows = true;
#else
const bool kLargeRows = false;
#endif

// A small entry made ZIP64 with a hand-made local extra field.
SparseEntry wideText(const std::string& name, const std::string& content, const std::string& extra) {
    SparseEntry e = text(name, content);
    e.zip64 = true;
    e.localExtra = extra;
    return e;
}

const Boundary kBoundaries[] = {
    {"EntryOf4GiBLessOne",
     [](Contents& c) {
         // 0xFFFFFFFF is the mark itself: only the ZIP64 field can say it.
         c.add(sparseStored("big/under.bin", "first bytes", 4 * kGiB - 1));
         c.add(text("after.txt", "after the big one\n"));
     },
     {}, 0, nullptr, false, true},
    {"EntryOf4GiB",
     [](Contents& c) {
         c.add(deflatedZeros("big/exactly.bin", 4 * kGiB));
         c.add(text("after.txt", "after the big one\n"));
     },
     {}, 0, nullptr, false, true},
    {"Entries65534",
     [](Contents& c) {
         for (unsigned i = 0; i < 65534; ++i) c.add(text("n" + std::to_string(i / 1000) + "/" + std::to_string(i), ""));
     }},
    {"Entries65535",
     [](Contents& c) {
         // The last one is read like any other; the walk ends at the ZIP64 end record.
         for (unsigned i = 0; i < 65534; ++i) c.add(text("n" + std::to_string(i / 1000) + "/" + std::to_string(i), ""));
         c.add(text("last.txt", "entry 65535\n"));
     }},
    {"AllOnesWithoutTheField",
     [](Contents& c) {
         c.add(text("first.txt", "made\n"));
         c.add(wideText("marked.txt", "never made\n", ""), false);
     },
     {}, 2, kInvalidHeader},
    {"FieldWithOneSizeOnly",
     [](Contents& c) {
         c.add(text("first.txt", "made\n"));
         c.add(wideText("short.txt", "never made\n", le16(1) + le16(8) + le64(11)), false);
     },
     {}, 2, kInvalidHeader},
    {"FieldCutByTheExtraLength",
     [](Contents& c) {
         c.add(text("first.txt", "made\n"));
         c.add(wideText("cut.txt", "never made\n", le16(1) + le16(16) + le64(11)), false);
     },
     {}, 2, kInvalidHeader},
    {"SizesBeyondTheFile",
     [](Contents& c) {
         c.add(text("first.txt", "made\n"));
         c.add(wideText("far.txt", "never made\n", zip64LocalField(1ull << 40, 1ull << 40)), false);
     },
     {}, 2, kInvalidHeader},
    {"CompressedSizeBeyondTheFileOnly",
     [](Contents& c) {
         c.add(text("first.txt", "made\n"));
         c.add(wideText("far.txt", "never made\n", zip64LocalField(11, 5 * kGiB)), false);
     },
     {}, 2, kInvalidHeader},
    {"EndRecordOffsetHighHalfBeyondTheFile",
     [](Contents& c) { c.add(text("first.txt", "never made\n"), false); },
     {.endRecordShift = 1ull << 32}, 2, kDamaged},
    {"OldLayoutIgnoresHighBytes",
     [](Contents& c) { c.add(text("first.txt", "made from an old layout\n")); },
     {.offsets64 = false,
      .headerBytes = {{SFX_OFF_END_RECORD_HIGH, 0x01}, {SFX_OFF_TOTAL_SIZE_HIGH + 3, 0x80},
                      {SFX_OFF_CONFIG_LENGTH, 0xFF}, {SFX_OFF_CONFIG_LENGTH + 2, 0x01}}}},
    {"EncryptedWithItsDescriptor",
     [](Contents& c) {
         std::string content = patternBytes(3000, 5);
         SparseEntry e = text("secret.bin", content);
         e.flags = 0x1 | 0x8;
         e.zip64 = true;
         e.data = encryptTraditional(kPassword, content, (uint8_t)(e.time >> 8));
         e.compressedSize = e.data.size();
         e.descriptor = "PK\x07\x08" + le32(e.crc) + le64(e.compressedSize) + le64(e.uncompressedSize);
         c.add(e);
         // Found only when the descriptor is passed over in full.
         c.add(text("after.txt", "after the descriptor\n"));
     },
     {.extraFlags = SFX_HAS_ENCRYPTED}, 0, nullptr, true},
};

void PrintTo(const Boundary& b, std::ostream* out) {
    *out << b.label;
}

class Zip64Boundary : public testing::TestWithParam<Boundary> {};

TEST_P(Zip64Boundary, RunsOrStopsBeforeTheEntry) {
    const Boundary& b = GetParam();
    TempFolder folder;
    std::string path = folder.host("setup.exe");
    SparseTree expected;
    {
        SparsePackage package(path, b.options);
        Contents contents(package);
        b.fill(contents);
        package.finish();
        expected = contents.tree;
    }
    std::string target = folder.windows("out");
    PackageRun run = runPackage(path, "/AUTO " + target, [&] {
        host::setTracing(false);
        if (!b.password) return;
        host::Action type{host::Action::SetText};
        type.id = 402;
        type.text = kPassword;
        type.dialogTitle = "Kestra Self-Extractor - Password";
        host::queueAction(type);
        host::Action ok{host::Action::Click};
        ok.id = 1;
        ok.dialogTitle = type.dialogTitle;
        host::queueAction(ok);
    });
    EXPECT_EQ(run.exitCode, b.exitCode);
    if (b.box) {
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, b.box);
    } else {
        for (const auto& box : run.boxes) ADD_FAILURE() << box.text;
    }
    SparseTree made = sparseTree(folder.host("out"));
    EXPECT_EQ(made.size(), expected.size());
    EXPECT_TRUE(made == expected) << "first difference: " << firstDifference(made, expected);
}

std::vector<Boundary> rows() {
    std::vector<Boundary> chosen;
    for (const Boundary& b : kBoundaries)
        if (b.large == kLargeRows) chosen.push_back(b);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Packages, Zip64Boundary, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Boundary>& info) { return std::string(info.param.label); });

#ifdef KESTRA_LARGE_TESTS
// A spanned set of .EXE volumes whose first volume runs past 4 GiB and
// whose entry of 5 GiB goes on from it to the second: no volume is capped
// at 2 GiB, and the entry after it is found where the second volume has it.
TEST(Zip64Spanned, EntryOver4GiBRunsOnFromAVolumeOver4GiB) {
    TempFolder folder;
    std::string whole = folder.host("whole.exe");
    SparseTree expected;
    uint64_t cut = 0;
    {
        SparsePackage package(whole, {.extraFlags = SFX_SPANNED | SFX_SPAN_EXE_PARTS});
        Contents contents(package);
        SparseEntry big = sparseStored("big/over.bin", "the spanned one\n", 5 * kGiB);
        big.zeros -= 16;
        big.tail = "its last bytes.\n";
        big.crc = (uint32_t)crc32_combine(crcOfHeadAndZeros("the spanned one\n", 5 * kGiB - 16), crc32Of(big.tail), 16);
        contents.add(big);
        contents.add(text("after.txt", "on the second disk\n"));
        cut = package.archiveOffset() + 4 * kGiB + kGiB / 2;
        package.finish();
        expected = contents.tree;
    }
    std::filesystem::create_directories(folder.host("disk1"));
    std::filesystem::create_directories(folder.host("disk2"));
    copySparseRange(whole, 0, cut, folder.host("disk1/SETUP.EXE"));
    copySparseRange(whole, cut, std::filesystem::file_size(whole), folder.host("disk2/SETUP.EXE"));
    std::filesystem::remove(whole);

    std::unique_ptr<DiskSet> disks;
    std::string target = folder.windows("out");
    PackageRun run = runPackage(folder.host("disk1/SETUP.EXE"), "/AUTO " + target, [&] {
        host::setTracing(false);
        disks = std::make_unique<DiskSet>('A', std::vector<std::string>{folder.host("disk1"), folder.host("disk2")});
        disks->answerPrompts();
        host::setModulePath("A:\\SETUP.EXE");
        host::setCommandLine("\"A:\\SETUP.EXE\" /AUTO " + target);
    });
    EXPECT_EQ(run.exitCode, 0);
    for (const auto& box : run.boxes)
        if (!promptedDisk(box.text)) ADD_FAILURE() << box.text;
    EXPECT_EQ(disks->asked(), std::vector<unsigned>{2});
    SparseTree made = sparseTree(folder.host("out"));
    EXPECT_TRUE(made == expected) << "first difference: " << firstDifference(made, expected);
}

#endif

}  // namespace
