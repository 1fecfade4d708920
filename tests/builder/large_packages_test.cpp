// Packages of any size: ZIP64 records exactly where a value needs them,
// the package and its inputs passing through a bounded amount of memory,
// and the warning that a package too large to sign gets.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tests/support/sparse_zip.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

using kpack::detail::ZipEntry;

constexpr uint64_t MARK = 0xFFFFFFFF;

uint64_t le64(const kpack::Bytes& b, size_t at) { return le32(b, at) | (uint64_t)le32(b, at + 4) << 32; }

// The ZIP64 field's data in an extra field; empty when there is none.
kpack::Bytes zip64Field(const kpack::Bytes& extra) {
    size_t size = 0;
    const uint8_t* field = kpack::detail::findExtraField(extra, 1, &size);
    return field ? kpack::Bytes(field, field + size) : kpack::Bytes();
}

struct RecordCase {
    const char* label;
    uint64_t uncompressed, compressed, offset;
    // What must be written: the local header's sizes and its ZIP64 field,
    // the central record's three fields and its ZIP64 field.
    bool localMarked;
    uint32_t centralUncompressed, centralCompressed, centralOffset;
    std::vector<uint64_t> centralValues;
};

const RecordCase RECORD_CASES[] = {
    {"AllFit", MARK - 1, MARK - 1, MARK - 1, false, (uint32_t)MARK - 1, (uint32_t)MARK - 1, (uint32_t)MARK - 1, {}},
    {"Uncompressed4GiBMinus1", MARK, 10, 0, true, (uint32_t)MARK, 10, 0, {MARK}},
    {"Compressed4GiBAndOffset", 5, MARK + 1, MARK, true, 5, (uint32_t)MARK, (uint32_t)MARK, {MARK + 1, MARK}},
    {"OffsetPast4GiBOnly", 7, 7, 1ull << 32, false, 7, 7, (uint32_t)MARK, {1ull << 32}},
};

// Each record gets ZIP64 only for its values that do not fit, so an
// archive whose values all fit is written as it always was.
TEST(Zip64Records, WrittenOnlyWhereAValueNeedsIt) {
    for (const RecordCase& c : RECORD_CASES) {
        ZipEntry e;
        e.name = "f";
        e.uncompressedSize = c.uncompressed;
        e.compressedSize = c.compressed;
        e.localExtra = e.centralExtra = {0x55, 0x54, 1, 0, 0};  // another field, kept after ZIP64's
        kpack::Bytes local, central;
        kpack::detail::putLocalHeader(local, e);
        kpack::detail::putCentralHeader(central, e, 0, c.offset);

        kpack::Bytes localExtra(local.begin() + 31, local.end());
        EXPECT_EQ(le16(local, 4), c.localMarked ? 45 : 20) << c.label;
        EXPECT_EQ(le32(local, 18), c.localMarked ? MARK : c.compressed) << c.label;
        EXPECT_EQ(le32(local, 22), c.localMarked ? MARK : c.uncompressed) << c.label;
        kpack::Bytes field = zip64Field(localExtra);
        if (c.localMarked) {
            ASSERT_EQ(field.size(), 16u) << c.label;
            EXPECT_EQ(le64(field, 0), c.uncompressed) << c.label;
            EXPECT_EQ(le64(field, 8), c.compressed) << c.label;
            EXPECT_EQ(le16(localExtra, 0), 1) << c.label << ": the ZIP64 field first";
        } else {
            EXPECT_EQ(localExtra, e.localExtra) << c.label;
        }

        EXPECT_EQ(le32(central, 20), c.centralCompressed) << c.label;
        EXPECT_EQ(le32(central, 24), c.centralUncompressed) << c.label;
        EXPECT_EQ(le32(central, 42), c.centralOffset) << c.label;
        field = zip64Field(kpack::Bytes(central.begin() + 47, central.end()));
        ASSERT_EQ(field.size(), 8 * c.centralValues.size()) << c.label;
        for (size_t i = 0; i < c.centralValues.size(); ++i) EXPECT_EQ(le64(field, 8 * i), c.centralValues[i]) << c.label;
        EXPECT_EQ(le16(central, 30), e.centralExtra.size() + (field.empty() ? 0 : 4 + field.size())) << c.label;
    }

    // The end records: plain up to 65,534 entries and a central directory
    // that ends below 4 GiB; else the ZIP64 end record and its locator
    // come first, and the plain record marks what they hold.
    struct EndCase {
        uint64_t entries, centralSize, centralOffset;
        bool zip64;
    };
    for (EndCase c : {EndCase{65534, 100, MARK - 1, false}, EndCase{65535, 100, 0, true},
                      EndCase{1, 100, MARK, true}}) {
        kpack::Bytes b;
        kpack::detail::putEndRecords(b, 0, c.entries, c.centralSize, c.centralOffset, 123456, "");
        SCOPED_TRACE(std::to_string(c.entries) + " entries at " + std::to_string(c.centralOffset));
        ASSERT_EQ(b.size(), c.zip64 ? 56u + 20u + 22u : 22u);
        size_t end = b.size() - 22;
        EXPECT_EQ(le32(b, end), 0x06054b50u);
        EXPECT_EQ(le16(b, end + 10), c.entries > 65534 ? 0xFFFF : c.entries);
        EXPECT_EQ(le32(b, end + 16), c.centralOffset >= MARK ? MARK : c.centralOffset);
        if (!c.zip64) continue;
        EXPECT_EQ(le32(b, 0), 0x06064b50u);
        EXPECT_EQ(le64(b, 4), 44u);
        EXPECT_EQ(le64(b, 32), c.entries);
        EXPECT_EQ(le64(b, 48), c.centralOffset);
        EXPECT_EQ(le32(b, 56), 0x07064b50u);
        EXPECT_EQ(le64(b, 64), 123456u) << "the locator points at the ZIP64 end record";
    }
}

// A child's exit code, its standard error and its peak resident memory.
struct Measured {
    int exitCode = -1;
    std::string errors;
    long peakKiB = 0;
};

Measured runMeasured(const std::vector<std::string>& arguments, const fs::path& errorFile) {
    Measured m;
    pid_t child = fork();
    if (child == 0) {
        int out = open("/dev/null", O_WRONLY);
        int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peakKiB = usage.ru_maxrss;
    m.errors = readText(errorFile);
    return m;
}

constexpr long MEMORY_BOUND_KIB = 64 * 1024;

class LargePackages : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    }
    Measured pack(const std::string& input) {
        return runMeasured({packTool(), "build", "--stub", path("stub.exe").string(), input == "from" ? "--from" : "--zip",
                            path(input == "from" ? "tree" : "in.zip").string(), "-o", path("setup.exe").string()},
                           path("errors.txt"));
    }
    // The package as inspect reads it; `measured` runs the command too
    // (once more through the data), to bound its memory.
    kpack::Inspection inspect(bool measured) {
        if (measured) {
            Measured m = runMeasured({packTool(), "inspect", path("setup.exe").string()}, path("errors.txt"));
            EXPECT_EQ(m.exitCode, 0) << m.errors;
            EXPECT_LT(m.peakKiB, MEMORY_BOUND_KIB) << "inspect's peak memory";
        }
        return kpack::inspectPackageFile(path("setup.exe"));
    }
    // What two other unzippers say of the package as a ZIP archive.
    void othersAccept() {
        sh("unzip -tqq setup.exe");
        if (runCommand("command -v 7z").exitCode == 0) sh("7z t -tzip setup.exe > /dev/null");
    }
};

// 65,534 entries fit the plain end record; one more takes the ZIP64 end
// record, which other unzippers read and the packager writes only then.
TEST_F(LargePackages, EntryCountsAroundThePlainLimit) {
    for (int count : {65534, 65535}) {
        SCOPED_TRACE(count);
        sh("python3 -c \"import zipfile\nwith zipfile.ZipFile('in.zip','w') as z:\n for i in range(" +
           std::to_string(count) + "): z.writestr('f%05d' % i, '')\"");
        Measured m = pack("zip");
        ASSERT_EQ(m.exitCode, 0) << m.errors;
        kpack::Bytes package = kpack::readFile(path("setup.exe"));
        bool locator = find(package, std::string("PK\x06\x07", 4)) != std::string::npos;
        EXPECT_EQ(locator, count > 65534);
        kpack::Inspection inspection = kpack::inspectPackage(package);
        EXPECT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
        EXPECT_EQ(inspection.entries.size(), (size_t)count);
        othersAccept();
    }
}

// The packager's memory grows with the number of entries, by what each
// one needs: an archive of 100,000 entries (ZIP64, so written anew) is
// packed well inside the bound that holds for any size of data.
TEST_F(LargePackages, ManyEntriesInSmallMemory) {
    sh("python3 -c \"import zipfile\nwith zipfile.ZipFile('in.zip','w') as z:\n for i in range(100000): "
       "z.writestr('folder%03d/a-longer-file-name-%06d.txt' % (i // 1000, i), 'x')\"");
    Measured m = pack("zip");
    ASSERT_EQ(m.exitCode, 0) << m.errors;
    EXPECT_LT(m.peakKiB, MEMORY_BOUND_KIB) << "the packager's peak memory";
    kpack::Inspection inspection = inspect(false);
    EXPECT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
    EXPECT_EQ(inspection.entries.size(), 100000u);
    othersAccept();
}

// A 4 GiB file (a sparse one: the disk holds almost nothing) goes in
// deflated with ZIP64 sizes, through a packager whose memory stays small.
TEST_F(LargePackages, FourGibFileFromAFolder) {
    sh("mkdir tree && truncate -s 4G tree/big.bin && echo small > tree/small.txt");
    Measured m = pack("from");
    ASSERT_EQ(m.exitCode, 0) << m.errors;
    EXPECT_LT(m.peakKiB, MEMORY_BOUND_KIB) << "the packager's peak memory";
    EXPECT_EQ(m.errors, "") << "a small package can be signed";
    kpack::Inspection inspection = inspect(false);
    ASSERT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
    ASSERT_EQ(inspection.entries.size(), 2u);
    EXPECT_TRUE(inspection.entries[0].zip64);
    EXPECT_EQ(inspection.entries[0].uncompressedSize, 4ull << 30);
    EXPECT_FALSE(inspection.entries[1].zip64) << "small.txt needs no ZIP64";
    othersAccept();
}

// An archive with a stored 4 GiB entry (written sparse) and one after it,
// 4 GiB into the archive: ZIP64 in the first entry's records, in the
// second's central offset and in the end records; the package is too
// large to sign, and says so once.
TEST_F(LargePackages, FourGibStoredArchiveTooLargeToSign) {
    writeText(path("sparse_zip.py"),
       "import struct, zlib\n"
       "size = 1 << 32\n"
       "crc = 0\n"
       "block = bytes(1 << 24)\n"
       "for i in range(size // len(block)): crc = zlib.crc32(block, crc)\n"
       "f = open('in.zip', 'wb')\n"
       "def local(name, crc, c, u, extra):\n"
       "    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, crc, c, u, len(name), len(extra)) + name + extra\n"
       "f.write(local(b'big.bin', crc, 0xFFFFFFFF, 0xFFFFFFFF, struct.pack('<HHQQ', 1, 16, size, size)))\n"
       "f.seek(size, 1)\n"
       "second = f.tell()\n"
       "f.write(local(b'small.txt', zlib.crc32(b'small'), 5, 5, b'') + b'small')\n"
       "cd = f.tell()\n"
       "def central(name, crc, c, u, offset, extra):\n"
       "    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x21, crc, c, u, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra\n"
       "f.write(central(b'big.bin', crc, 0xFFFFFFFF, 0xFFFFFFFF, 0, struct.pack('<HHQQ', 1, 16, size, size)))\n"
       "f.write(central(b'small.txt', zlib.crc32(b'small'), 5, 5, 0xFFFFFFFF, struct.pack('<HHQ', 1, 8, second)))\n"
       "end = f.tell()\n"
       "f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2, 2, end - cd, cd))\n"
       "f.write(struct.pack('<IIQI', 0x07064b50, 0, end, 1))\n"
       "f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, end - cd, 0xFFFFFFFF, 0))\n");
    sh("python3 sparse_zip.py");
    Measured m = pack("zip");
    ASSERT_EQ(m.exitCode, 0) << m.errors;
    EXPECT_LT(m.peakKiB, MEMORY_BOUND_KIB) << "the packager's peak memory";
    EXPECT_EQ(m.errors, "kestra-pack: warning: " + path("setup.exe").string() +
                            " cannot be signed: Authenticode signs only PE files below 4 GiB; give --span to split "
                            "the package into volumes that can be\n");
    EXPECT_GT(fs::file_size(path("setup.exe")), 4ull << 30);
    kpack::Inspection inspection = inspect(true);
    ASSERT_TRUE(inspection.passed) << kpack::formatInspection(inspection);
    ASSERT_EQ(inspection.entries.size(), 2u);
    EXPECT_TRUE(inspection.entries[0].zip64);
    EXPECT_EQ(inspection.entries[0].compressedSize, 4ull << 30);
    EXPECT_FALSE(inspection.entries[1].zip64);
    EXPECT_GT(inspection.endRecordOffset, 4ull << 30);
    othersAccept();
}

// A stored archive whose files are their head and then zeros, the zeros
// left as holes: gigabytes of archive in a few KB of disk.
struct SparseFile {
    std::string name, head;
    uint64_t size;
};

std::string le(uint64_t value, unsigned bytes) {
    std::string out(bytes, '\0');
    for (unsigned i = 0; i < bytes; ++i) out[i] = (char)(value >> (8 * i));
    return out;
}

void writeSparseZip(const fs::path& path, const std::vector<SparseFile>& files) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string central;
    for (const SparseFile& file : files) {
        uint32_t crc = kestra_test::crcOfHeadAndZeros(file.head, file.size);
        std::string fields = le(10, 2) + le(0, 2) + le(0, 2) + le(0x6000, 2) + le(0x5A21, 2) + le(crc, 4) +
                             le(file.size, 4) + le(file.size, 4) + le(file.name.size(), 2) + le(0, 2);
        central += le(0x02014b50, 4) + le(20, 2) + fields + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
                   le((uint64_t)ftello(f), 4) + file.name;
        std::string local = le(0x04034b50, 4) + fields + file.name + file.head;
        std::fwrite(local.data(), 1, local.size(), f);
        fseeko(f, (off_t)(file.size - file.head.size()), SEEK_CUR);
    }
    std::string end = le(0x06054b50, 4) + le(0, 4) + le(files.size(), 2) + le(files.size(), 2) +
                      le(central.size(), 4) + le((uint64_t)ftello(f), 4) + le(0, 2);
    central += end;
    std::fwrite(central.data(), 1, central.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
}

// A set of three GiB spread over disks of 700 MiB: the volumes are written
// as they fill, through a packager whose memory stays small, and the stub
// unzips the set across its disks.
TEST_F(LargePackages, ThreeGibSpannedSet) {
    const uint64_t half = 3ull << 29;
    const std::vector<SparseFile> files = {
        {"first.bin", "the first of two\n", half},
        {"second.bin", "the second\n", half},
        {"readme.txt", "after them\n", 11},
    };
    writeSparseZip(path("in.zip"), files);
    const uint64_t capacity = 700ull << 20;
    Measured m = runMeasured({packTool(), "build", "--stub", path("stub.exe").string(), "--zip", path("in.zip").string(),
                              "-o", path("set/SETUP.EXE").string(), "--span", std::to_string(capacity)},
                             path("errors.txt"));
    ASSERT_EQ(m.exitCode, 0) << m.errors;
    EXPECT_LT(m.peakKiB, MEMORY_BOUND_KIB) << "the packager's peak memory";

    std::string disks;
    unsigned count = 0;
    for (fs::path disk = path("set/disk1"); fs::exists(disk); disk = path("set/disk" + std::to_string(count + 1))) {
        ++count;
        uint64_t used = 0;
        for (const fs::directory_entry& file : fs::directory_iterator(disk)) used += file.file_size();
        EXPECT_LE(used, capacity) << disk;
        disks += (disks.empty() ? "A=" : ",") + disk.string();
    }
    EXPECT_EQ(count, 5u) << "three GiB on disks of 700 MiB";

    std::string target = "Z:";
    for (char c : path("out").string()) target += c == '/' ? '\\' : c;
    Measured run = runMeasured({KESTRA_HOST_RUN, "--quiet", "--disks", disks,
                                path("set/disk1/SETUP.EXE").string(), "/AUTO", target},
                               path("errors.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    kestra_test::SparseTree expected;
    for (const SparseFile& file : files)
        expected[file.name] = {file.size, kestra_test::crcOfHeadAndZeros(file.head, file.size)};
    kestra_test::SparseTree unzipped = kestra_test::sparseTree(path("out").string());
    EXPECT_EQ(unzipped, expected) << kestra_test::firstDifference(unzipped, expected);
}

// The stub must read what the packager writes: an earlier stub, without
// the mark, is refused with a word on what to use instead.
TEST_F(LargePackages, StubWithoutTheMarkRefused) {
    kpack::Bytes stub = kestra_test::syntheticStub();
    setLe32(stub, kestra_test::SYNTHETIC_HEADER_OFFSET + 44, 0);
    kpack::writeFile(path("stub.exe"), stub);
    makeSampleTree();
    Measured m = pack("from");
    EXPECT_EQ(m.exitCode, 1);
    EXPECT_EQ(m.errors, "kestra-pack: the stub is older than this kestra-pack: it cannot read a package whose archive "
                        "follows its image (its header record lacks the version mark 9); use the kestra-sfx.exe that "
                        "comes with this kestra-pack\n");
    EXPECT_FALSE(fs::exists(path("setup.exe")));
    EXPECT_FALSE(fs::exists(path("setup.exe.partial")));
    // The library still lays a package out as earlier packagers did, for any stub.
    kpack::Options earlier;
    earlier.archiveInSection = true;
    kpack::Bytes package = kpack::buildPackage(stub, kpack::zipFolder(path("tree")), earlier);
    EXPECT_TRUE(kpack::inspectPackage(package).passed);
}

}  // namespace
}  // namespace builder_test
