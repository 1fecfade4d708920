// Where the packager puts things: the header record, the configuration
// block, the absolute archive offsets, the package section and the stub CRC.
#include <utime.h>
#include <zlib.h>

#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

using kestra_test::SYNTHETIC_HEADER_OFFSET;
// Checks the bytes buildPackage lays down around the synthetic stub: the header record at H, the
// configuration block after the stub's last section, the ZIP with its offsets made absolute, the
// added PE section and the stub CRC. The PackageLayout fixture's smallZip writes a small tree with
// fixed times so that repeated builds can be compared byte for byte. Tests read fields with le16
// and le32 at offsets from H and from the PE headers, then confirm the whole package with
// peLayoutProblems and inspectPackage. Header offsets used below: 8 CRC, 12 archive, 16
// configuration, 20 end record, 24 total size, 28 flags, 50 texts' length.
constexpr size_t H = SYNTHETIC_HEADER_OFFSET;
constexpr size_t NT = 0x80;              // e_lfanew of the synthetic stub
// 24 is the 4-byte PE signature plus the 20-byte file header.
constexpr size_t OPTIONAL = NT + 24;     // its optional header
// 248 is 24 plus the 224-byte PE32 optional header.
constexpr size_t SECTIONS = NT + 248;    // its section table
constexpr uint32_t STUB_END = 0x600;     // end of its last section's raw data

class PackageLayout : public Scratch {
protected:
    // alpha.txt holds 5 bytes and beta.txt 5000, so the uncompressed total is 5005.
    kpack::Bytes smallZip() {
        writeText(path("tree/alpha.txt"), "alpha");
        writeText(path("tree/sub/beta.txt"), std::string(5000, 'b'));
        // Written anew for each package: fixed times keep the bytes the same.
        for (const char* name : {"tree/alpha.txt", "tree/sub/beta.txt", "tree/sub", "tree"}) {
            struct utimbuf stamp {1680000000, 1680000000};
            utime(path(name).c_str(), &stamp);
        }
        return kpack::zipFolder(path("tree"));
    }
    // Rewrites the zip on each call; the fixed times keep it identical between calls.
    kpack::Bytes build(const kpack::Options& options = {}) {
        return kpack::buildPackage(kestra_test::syntheticStub(), smallZip(), options);
    }
};

// Runs the same options through both layouts: archiveInSection puts the archive right after the
// texts inside the package section; without it the archive follows the image from the next
// 512-byte boundary.
TEST_F(PackageLayout, HeaderBlockArchiveAndSection) {
    kpack::Options options;
    options.defaultFolder = "C:\\Target";
    options.startMessage = "Hello";
    options.caption = "Title";
    options.infoText = "Info\nline two";
    // sizeof counts the literal's final zero, which ends the last text, so the block is 37 bytes.
    const char expected[] = "C:\\Target\0\0Hello\0Title\0Info\nline two";
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "the archive inside the section, as earlier packagers laid it out"
                             : "the archive after the image");
        options.archiveInSection = earlier;
        kpack::Bytes pkg = build(options);

        // Archive, configuration and end-record offsets, all absolute in the file.
        uint32_t archive = le32(pkg, H + 12), config = le32(pkg, H + 16), end = le32(pkg, H + 20);
        EXPECT_EQ(config, STUB_END);
        // The earlier layout records no texts' length (bytes 50 to 53 stay zero), so the length is
        // the gap up to the archive.
        uint32_t length = earlier ? archive - config : le32(pkg, H + 50);
        EXPECT_EQ(std::string(pkg.begin() + config, pkg.begin() + config + length),
                  std::string(expected, sizeof expected));
        // The archive after the image starts on a sector: the texts' section
        // ends in zeros up to it.
        EXPECT_EQ(archive, earlier ? config + sizeof expected : STUB_END + 512);
        for (size_t i = config + length; i < archive; ++i) ASSERT_EQ(pkg[i], 0) << i;

        // Every offset in the archive is absolute in the package.
        EXPECT_EQ(le32(pkg, archive), 0x04034b50u);
        EXPECT_EQ(le32(pkg, end), 0x06054b50u);
        size_t central = find(pkg, std::string("PK\x01\x02", 4), archive);
        // The end record's field at 16 is the central directory's offset and a central header's
        // field at 42 its entry's local header offset; both are rebased onto the package.
        EXPECT_EQ(le32(pkg, end + 16), central);
        EXPECT_EQ(le32(pkg, central + 42), archive);
        // The total size is the sum of the uncompressed sizes, 5 + 5000.
        EXPECT_EQ(le32(pkg, H + 24), 5u + 5000u) << "totalSize";

        EXPECT_EQ(le32(pkg, H + 28) & 0x400000, earlier ? 0u : 0x400000u) << "SFX_OFFSETS_64";
        EXPECT_EQ(le16(pkg, H + 42), 0xFFFF) << "complete";
        EXPECT_EQ(le32(pkg, H + 44), earlier ? 8u : 9u) << "the version: 9 marks the archive after the image";
        EXPECT_EQ(le32(pkg, H + 54), kestra_test::SYNTHETIC_ENTRY_POINT);
        EXPECT_EQ(le16(pkg, H + 48), 65001u) << "the texts' code page: UTF-8 unless told otherwise";
        // The high halves of the end record's offset and the total size are
        // 0 in a small package; the texts' length is written only with the flag.
        for (size_t i : {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 58, 59})
            EXPECT_EQ(pkg[H + i], 0) << "header byte " << i;
        if (earlier)
            for (size_t i : {50, 51, 52, 53}) EXPECT_EQ(pkg[H + i], 0) << "header byte " << i;

        // The package section holds the block up to the archive, or up to
        // the zero-padded end with the archive in it; the archive after
        // the image ends the file.
        uint32_t sectionEnd = earlier ? (uint32_t)pkg.size() : archive;
        // The earlier layout pads the file with zeros to a multiple of 512 after the 22-byte end
        // record; the later one ends exactly at that record.
        if (earlier) {
            ASSERT_EQ(pkg.size() % 512, 0u);
            for (size_t i = end + 22; i < pkg.size(); ++i) ASSERT_EQ(pkg[i], 0) << i;
        } else {
            EXPECT_EQ(pkg.size(), end + 22u);
        }
        EXPECT_EQ(le16(pkg, NT + 6), 3) << "NumberOfSections";
        // The added section is the third, at index 2, with 40 bytes per section header.
        size_t s = SECTIONS + 2 * 40;
        EXPECT_EQ(std::string(pkg.begin() + s, pkg.begin() + s + 8), "_kestra_");
        // For the later layout raw is the padded block, 512 bytes, so SizeOfImage works out to
        // 0x3000 + 0x1000 = 0x4000; it is rounded up to a multiple of 0x1000.
        uint32_t raw = sectionEnd - config;
        EXPECT_EQ(le32(pkg, s + 8), raw) << "VirtualSize";
        EXPECT_EQ(le32(pkg, s + 12), 0x3000u) << "VirtualAddress";
        EXPECT_EQ(le32(pkg, s + 16), raw) << "SizeOfRawData";
        EXPECT_EQ(le32(pkg, s + 20), config) << "PointerToRawData";
        EXPECT_EQ(le32(pkg, s + 36), 0x40000040u) << "readable initialised data only";
        EXPECT_EQ(le32(pkg, OPTIONAL + 56), 0x3000u + (raw + 0xFFFu) / 0x1000u * 0x1000u) << "SizeOfImage";
        EXPECT_TRUE(kpack::peLayoutProblems(pkg).empty());
        EXPECT_TRUE(kpack::inspectPackage(pkg).passed);
    }
}

// An empty package has five texts of one zero each, length 5; a run command adds a sixth and a
// seventh, so the block is 5 + 10 + 7 = 22 bytes.
TEST_F(PackageLayout, CommandAddsTextsSixAndSeven) {
    kpack::Bytes plain = build();
    EXPECT_EQ(le32(plain, H + 50), 5u) << "five empty texts";

    kpack::Options options;
    options.runCommand = "setup.exe";
    options.runArguments = "/quiet";
    kpack::Bytes pkg = build(options);
    std::string block(pkg.begin() + le32(pkg, H + 16), pkg.begin() + le32(pkg, H + 16) + le32(pkg, H + 50));
    const char expected[] = "\0\0\0\0\0setup.exe\0/quiet";
    EXPECT_EQ(block, std::string(expected, sizeof expected));
}

// One option set and the flags word it must produce at H + 28.
struct FlagCase {
    const char* label;
    void (*set)(kpack::Options&);
    uint32_t flags;
};

// Every package of this packager carries SFX_OFFSETS_64 (0x400000) but
// one laid out as earlier packagers did.
const FlagCase FLAG_CASES[] = {
    {"Defaults", [](kpack::Options&) {}, 0x800},
    {"ArchiveInSection", [](kpack::Options& o) { o.archiveInSection = true; }, 0x800},
    {"Overwrite", [](kpack::Options& o) { o.overwrite = true; }, 0x800 | 0x2},
    {"Caption", [](kpack::Options& o) { o.caption = "c"; }, 0x800 | 0x10},
    {"Auto", [](kpack::Options& o) { o.autoMode = true; }, 0x800 | 0x200},
    {"WholeStubCrc", [](kpack::Options& o) { o.crcMode = kpack::CrcMode::WholeStub; }, 0},
    {"NoCrc", [](kpack::Options& o) { o.crcMode = kpack::CrcMode::None; }, 0},
    {"InstallVerb", [](kpack::Options& o) { o.runCommand = "a.exe"; o.installVerb = true; }, 0x800 | 0x20000},
    {"SetupTitle", [](kpack::Options& o) { o.setupTitle = true; }, 0x800 | 0x40000},
    {"AsksYesNo", [](kpack::Options& o) { o.startMessage = "m"; o.startPrompt = kpack::StartPrompt::YesNo; },
     0x800 | 0x80000},
    {"AsksOkCancel", [](kpack::Options& o) { o.startMessage = "m"; o.startPrompt = kpack::StartPrompt::OkCancel; },
     0x800 | 0x80000 | 0x100000},
};

// 0x800 is the flag inspect names SFX_CRC_SKIPS_PE_HEADERS, so neither other CRC mode sets it; the
// expected value adds 0x400000 unless archiveInSection is set.
TEST_F(PackageLayout, FlagsFollowOptions) {
    kpack::Bytes zip = smallZip();
    for (const FlagCase& c : FLAG_CASES) {
        kpack::Options options;
        c.set(options);
        kpack::Bytes pkg = kpack::buildPackage(kestra_test::syntheticStub(), zip, options);
        EXPECT_EQ(le32(pkg, H + 28), c.flags | (options.archiveInSection ? 0 : 0x400000)) << c.label;
    }
}

// The CRC the stub will compute, worked out here independently.
uint32_t expectedCrc(kpack::Bytes pkg, size_t from) {
    // The CRC field lies inside the covered stretch, so it is zeroed first; pkg is taken by value,
    // leaving the caller's bytes unchanged.
    setLe32(pkg, H + 8, 0);
    uint32_t archive = le32(pkg, H + 12);
    // zlib's crc32 over [from, archive): the archive itself is never covered.
    return (uint32_t)crc32(0, pkg.data() + from, archive - (uInt)from);
}

// WholeStub starts at 0 and SkipPeHeaders at the section table (NT + 248), so a DOS header change
// fails only the first mode, while the section table and the texts' block are covered in both and
// the archive in neither.
TEST_F(PackageLayout, StubCrcCoversTheChosenStretch) {
    struct Mode {
        kpack::CrcMode mode;
        size_t from;
    };
    for (Mode m : {Mode{kpack::CrcMode::WholeStub, 0}, Mode{kpack::CrcMode::SkipPeHeaders, NT + 248}}) {
        kpack::Options options;
        options.crcMode = m.mode;
        options.infoText = "covered";
        kpack::Bytes pkg = build(options);
        EXPECT_EQ(le32(pkg, H + 8), expectedCrc(pkg, m.from)) << m.from;
        EXPECT_TRUE(kpack::inspectPackage(pkg).passed);

        auto crcCheck = [](const kpack::Bytes& p) {
            for (const kpack::Check& c : kpack::inspectPackage(p).checks)
                if (c.name == "stub-crc") return c.result;
            return kpack::CheckResult::Off;
        };
        kpack::Bytes dosChanged = pkg;
        dosChanged[2] ^= 1;
        EXPECT_EQ(crcCheck(dosChanged), m.from == 0 ? kpack::CheckResult::Fail : kpack::CheckResult::Pass);
        kpack::Bytes tableChanged = pkg;
        tableChanged[SECTIONS + 1] ^= 1;
        EXPECT_EQ(crcCheck(tableChanged), kpack::CheckResult::Fail);
        kpack::Bytes blockChanged = pkg;
        blockChanged[le32(pkg, H + 12) - 2] ^= 1;
        EXPECT_EQ(crcCheck(blockChanged), kpack::CheckResult::Fail);
        kpack::Bytes archiveChanged = pkg;
        archiveChanged[le32(pkg, H + 12) + 10] ^= 1;
        EXPECT_EQ(crcCheck(archiveChanged), kpack::CheckResult::Pass);
    }
    kpack::Options none;
    none.crcMode = kpack::CrcMode::None;
    // CrcMode::None leaves the CRC field at 0.
    EXPECT_EQ(le32(build(none), H + 8), 0u);
}

// Builds are reproducible, and a finished package passed as the stub yields the same package again
// rather than one nested inside it.
TEST_F(PackageLayout, SameInputGivesSameBytes) {
    kpack::Options options;
    options.infoText = "same";
    kpack::Bytes first = build(options);
    EXPECT_EQ(build(options), first);

    // A package given as the stub is repacked as if from the stub itself.
    kpack::Bytes repacked = kpack::buildPackage(first, smallZip(), options);
    EXPECT_EQ(repacked, first);

    kpack::FolderOptions encrypted;
    encrypted.password = "pw";
    // A fixed random source makes encrypted archives repeatable; the system source gives the same
    // size but different bytes.
    encrypted.random = [](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)i;
    };
    EXPECT_EQ(kpack::zipFolder(path("tree"), encrypted), kpack::zipFolder(path("tree"), encrypted));
    kpack::FolderOptions systemRandom;
    systemRandom.password = "pw";
    kpack::Bytes a = kpack::zipFolder(path("tree"), systemRandom), b = kpack::zipFolder(path("tree"), systemRandom);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_NE(a, b) << "the encryption headers come from the random source";
}

// The validator must see each broken rule, or the checks that rely on it
// prove nothing.
TEST_F(PackageLayout, LayoutValidatorSeesBrokenRules) {
    kpack::Bytes good = build();
    ASSERT_TRUE(kpack::peLayoutProblems(good).empty());
    // The added section's header.
    size_t last = SECTIONS + 2 * 40;
    struct Breakage {
        const char* label;
        void (*apply)(kpack::Bytes&, size_t last);
    };
    // Each breakage changes one field: SizeOfImage grows by 0x1000; the section's VirtualAddress
    // moves by 0x1000; SizeOfRawData becomes the file size; SizeOfHeaders (optional header offset
    // 60) drops to 0x1A0, short of the section table's end at 0x80 + 248 + 3 * 40 = 0x1F0;
    // PointerToRawData moves by one byte.
    const Breakage breakages[] = {
        {"SizeOfImage", [](kpack::Bytes& p, size_t) { setLe32(p, OPTIONAL + 56, le32(p, OPTIONAL + 56) + 0x1000); }},
        {"gap in addresses", [](kpack::Bytes& p, size_t s) { setLe32(p, s + 12, le32(p, s + 12) + 0x1000); }},
        {"raw data past the file", [](kpack::Bytes& p, size_t s) { setLe32(p, s + 16, (uint32_t)p.size()); }},
        {"table past SizeOfHeaders", [](kpack::Bytes& p, size_t) { setLe32(p, OPTIONAL + 60, 0x1A0); }},
        {"unaligned raw data", [](kpack::Bytes& p, size_t s) { setLe32(p, s + 20, le32(p, s + 20) + 1); }},
    };
    for (const Breakage& b : breakages) {
        kpack::Bytes broken = good;
        b.apply(broken, last);
        EXPECT_FALSE(kpack::peLayoutProblems(broken).empty()) << b.label;
        EXPECT_FALSE(kpack::inspectPackage(broken).passed) << b.label;
    }
}

// Repeats the checks with the real stub when realStubPath names one, and skips otherwise; the stub
// alone must also pass the validator.
TEST_F(PackageLayout, RealStubMakesValidPackages) {
    std::string stubPath = kestra_test::realStubPath();
    if (stubPath.empty()) GTEST_SKIP() << "KESTRA_STUB does not name the win32 build's stub";
    kpack::Bytes stub = kpack::readFile(stubPath);
    EXPECT_EQ(kpack::peLayoutProblems(stub), std::vector<std::string>{});
    for (kpack::CrcMode mode : {kpack::CrcMode::SkipPeHeaders, kpack::CrcMode::WholeStub}) {
        kpack::Options options;
        options.crcMode = mode;
        kpack::Bytes pkg = kpack::buildPackage(stub, smallZip(), options);
        EXPECT_EQ(kpack::peLayoutProblems(pkg), std::vector<std::string>{});
        kpack::Inspection inspection = kpack::inspectPackage(pkg);
        EXPECT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
    }
}

}  // namespace
}  // namespace builder_test
