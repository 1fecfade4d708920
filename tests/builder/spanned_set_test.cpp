// Spanned sets from `kestra-pack build --span`: every disk within its
// capacity, the set read back volume by volume (markers, disk numbers,
// offsets, nothing split that the stub reads whole), refusals, and what the
// command prints and writes.
#include <map>

#include "builder/zip_archive.h"
#include "format/package_format.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"

namespace builder_test {
namespace {

// ZIP signatures as le32 reads them from little-endian bytes: local header, central directory
// entry, end of central directory record, and the spanning marker.
constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_MARKER = 0x08074b50;

// The header field of a package: archiveOffset.
uint32_t archiveOffsetOf(const kpack::Bytes& package) {
    kpack::Inspection in = kpack::inspectPackage(package);
    return in.archiveOffset;
}

// One archive volume as readBack walks it. Offsets in the central directory count from base, and
// only disk 1 of a set with .EXE volumes has a nonzero base.
struct Volume {
    kpack::Bytes bytes;
    uint64_t base = 0;  // where the archive's bytes begin in the file
};

// The archive's volumes of a set, in disk order.
std::vector<Volume> volumesOf(const std::vector<kpack::SpannedDisk>& disks, bool exeVolumes) {
    std::vector<Volume> volumes;
    for (const kpack::SpannedDisk& d : disks) {
        // The archive's part of a disk is its last file. With .ZIP volumes that is SETUP.ZIP, even
        // on disk 1 where SETUP.EXE comes first, so it begins at offset 0.
        const kpack::VolumeFile& f = d.files.back();
        Volume v{f.bytes, 0};
        // Only disk 1's SETUP.EXE carries the package in front of its archive bytes, so only its
        // base is taken from the header.
        if (exeVolumes && d.number == 1) v.base = archiveOffsetOf(f.bytes);
        volumes.push_back(v);
    }
    return volumes;
}

// Reads the set back through its central directory and checks every rule
// the stub depends on; the entries' stored bytes (encryption header and
// data), joined across volumes, by name.
std::map<std::string, kpack::Bytes> readBack(const std::vector<Volume>& volumes) {
    // Entries are keyed by name, so with a duplicate name the later entry overwrites the earlier
    // one.
    std::map<std::string, kpack::Bytes> found;
    const Volume& first = volumes.front();
    EXPECT_EQ(SIG_MARKER, le32(first.bytes, first.base)) << "the first volume starts with the spanning marker";

    const kpack::Bytes& last = volumes.back().bytes;
    // The end record is at least 22 bytes long. The search starts at the last place it could begin
    // and moves back past any archive comment.
    size_t end = last.size() - 22;
    while (end > 0 && le32(last, end) != SIG_END) --end;
    EXPECT_EQ(SIG_END, le32(last, end));
    // Disks count from 0 in the record. With three volumes, both the end record's own disk and the
    // disk where the directory starts must be 2.
    uint16_t lastDisk = (uint16_t)(volumes.size() - 1);
    EXPECT_EQ(lastDisk, le16(last, end + 4));
    EXPECT_EQ(lastDisk, le16(last, end + 6));
    uint16_t count = le16(last, end + 10);
    // The total entry count must equal the count on this disk, because the whole directory lies on
    // the last volume.
    EXPECT_EQ(count, le16(last, end + 8));
    uint32_t centralSize = le32(last, end + 12);
    uint32_t centralOffset = le32(last, end + 16);
    // centralOffset is counted within the last volume only, so the directory must end exactly
    // where the end record begins.
    EXPECT_EQ(end, (size_t)centralOffset + centralSize) << "the central directory lies whole before the end record";

    size_t p = centralOffset;
    for (unsigned i = 0; i < count; ++i) {
        EXPECT_EQ(SIG_CENTRAL, le32(last, p));
        uint16_t flags = le16(last, p + 8);
        uint32_t compressed = le32(last, p + 20);
        uint16_t nameLength = le16(last, p + 28);
        // A central entry is 46 fixed bytes followed by the name, extra field and comment. Their
        // lengths at +28, +30 and +32 give where the next entry starts.
        size_t next = p + 46 + nameLength + le16(last, p + 30) + le16(last, p + 32);
        std::string name(last.begin() + p + 46, last.begin() + p + 46 + nameLength);
        uint16_t disk = le16(last, p + 34);
        uint32_t offset = le32(last, p + 42);
        p = next;
        // A disk number beyond the set is reported and the entry skipped, which keeps the volume
        // indexing below in range.
        if (disk >= volumes.size()) {
            ADD_FAILURE() << name << ": disk " << disk;
            continue;
        }
        // The local header, its name, extra field and encryption header lie
        // on the disk the directory names.
        const kpack::Bytes& v = volumes[disk].bytes;
        EXPECT_EQ(SIG_LOCAL, le32(v, offset)) << name;
        size_t header = 30 + le16(v, offset + 26) + le16(v, offset + 28);
        // Flag bit 0 marks an encrypted entry. Its 12-byte encryption header must not be split
        // from the local header, although it is counted in the compressed size and read as part of
        // the data.
        size_t fixedPart = header + ((flags & 1) ? 12 : 0);
        EXPECT_LE(offset + fixedPart, v.size()) << name << ": the local header is split";
        // The data runs on from volume to volume.
        kpack::Bytes data;
        size_t at = offset + header;
        size_t onDisk = disk;
        while (data.size() < compressed) {
            const kpack::Bytes& here = volumes[onDisk].bytes;
            // take is what the current volume still holds after at, clamped to 0 when at lies past
            // its end. Example: 100 bytes still wanted and 40 left, so 40 are taken and reading
            // goes on at 0 on the next volume.
            size_t take = std::min<size_t>(compressed - data.size(), here.size() - std::min(at, here.size()));
            data.insert(data.end(), here.begin() + at, here.begin() + at + take);
            at += take;
            if (data.size() < compressed) {
                // Running out of volumes leaves data short, and the check below reports that.
                if (++onDisk == volumes.size()) break;
                at = 0;
            }
        }
        EXPECT_EQ(compressed, data.size()) << name << ": the data runs past the last volume";
        if (flags & 8)
            EXPECT_LE(at + 16, volumes[onDisk].bytes.size()) << name << ": the descriptor is not beside its data";
        found[name] = data;
    }
    return found;
}

// The expected result for readBack: each entry's stored bytes from its data offset in the unsplit
// archive, keyed by name.
std::map<std::string, kpack::Bytes> storedBytes(const kpack::Bytes& zip) {
    std::map<std::string, kpack::Bytes> stored;
    for (const kpack::detail::ZipEntry& e : kpack::detail::readZip(zip).entries)
        stored[e.name] = kpack::Bytes(zip.begin() + (long)e.dataOffset, zip.begin() + (long)(e.dataOffset + e.compressedSize));
    return stored;
}

class SpannedSetTest : public Scratch {
protected:
    // Info-ZIP archives of a tree with incompressible and compressible
    // files: deflated, stored, and encrypted (which carries descriptors).
    kpack::Bytes archive(const std::string& zipOptions) {
        // The tree is made once per test. Later calls only zip it again with other options.
        if (!fs::exists(path("tree"))) {
            makeSampleTree();
            std::string noise;
            // A linear congruential sequence whose top byte gives 70000 bytes that deflate cannot
            // shrink, so even the deflated archive stays large enough to span several disks.
            uint32_t x = 12345;
            for (int i = 0; i < 70000; ++i) {
                x = x * 1103515245u + 12345u;
                noise += (char)(x >> 24);
            }
            writeText(path("tree/noise.bin"), noise);
            // A 150-character name makes a local header and central entry far longer than usual.
            writeText(path("tree/long name " + std::string(150, 'n') + ".txt"), "a long name");
        }
        // The old archive is removed first because zip would otherwise update it rather than
        // create a new one.
        fs::remove(path("a.zip"));
        sh("cd tree && zip -q -r " + zipOptions + " ../a.zip .");
        return kpack::readFile(path("a.zip"));
    }
};

TEST_F(SpannedSetTest, EveryDiskWithinItsCapacityAndTheSetReadsBack) {
    // The capacities below are worked out for a stub of a few hundred bytes,
    // so that every disk after the first holds little more than disk 1's rest.
    kpack::Bytes stub = kestra_test::syntheticStub();
    struct Source {
        const char* what;
        std::string options;
    };
    const Source sources[] = {{"deflated", ""}, {"stored", "-0"}, {"encrypted", "-P secret"}};
    for (const Source& source : sources) {
        kpack::Bytes zip = archive(source.options);
        std::map<std::string, kpack::Bytes> expected = storedBytes(zip);
        for (bool exe : {false, true}) {
            // alone is disk 1's SETUP.EXE when a capacity of 100000000 gives ample room. With .ZIP
            // volumes that file holds the package without archive bytes, so every capacity below
            // is the package plus room for the archive.
            uint64_t alone = kpack::buildSpannedSet(stub, zip, {}, "SETUP.EXE", {100000000, false})[0].files[0].bytes.size();
            // The four capacities: 1500 and 2000 bytes of room force many disks, 20011 is an
            // uneven middle size, and twice the archive puts everything on one disk.
            for (uint64_t capacity : {alone + 1500, alone + 2000, alone + 20011, alone + (uint64_t)zip.size() * 2}) {
                SCOPED_TRACE(std::string(source.what) + (exe ? ", .EXE volumes" : ", .ZIP volumes") + ", capacity " +
                             std::to_string(capacity));
                std::vector<kpack::SpannedDisk> disks =
                    kpack::buildSpannedSet(stub, zip, {}, "SETUP.EXE", {capacity, exe});
                for (const kpack::SpannedDisk& d : disks) {
                    size_t used = 0;
                    for (const kpack::VolumeFile& f : d.files) used += f.bytes.size();
                    EXPECT_LE(used, capacity) << "disk " << d.number;
                    EXPECT_EQ(kpack::volumeLabel(d.number), d.label);
                    std::vector<std::string> names;
                    for (const kpack::VolumeFile& f : d.files) names.push_back(f.name);
                    std::vector<std::string> wanted = {exe ? "SETUP.EXE" : "SETUP.ZIP"};
                    // With .ZIP volumes, disk 1 holds SETUP.EXE and then SETUP.ZIP and every other
                    // disk holds only SETUP.ZIP. With .EXE volumes, each disk holds one SETUP.EXE.
                    if (d.number == 1 && !exe) wanted.insert(wanted.begin(), "SETUP.EXE");
                    EXPECT_EQ(wanted, names);
                }
                // Room for less than half the archive needs at least three disks. Room for the
                // whole archive plus 512 bytes needs only one.
                if (capacity < alone + zip.size() / 2) EXPECT_GE(disks.size(), 3u);
                if (capacity > alone + zip.size() + 512) EXPECT_EQ(1u, disks.size());
                // The stored bytes joined back across the disks must equal those of the source
                // archive entry for entry, so splitting lost and reordered nothing.
                EXPECT_EQ(expected, readBack(volumesOf(disks, exe)));

                // Disk 1's package passes inspection and shows the flags.
                const kpack::Bytes& package = disks[0].files[0].bytes;
                kpack::Inspection in = kpack::inspectPackage(package);
                EXPECT_TRUE(in.passed) << kpack::formatInspection(in);
                EXPECT_TRUE(in.flags & SFX_SPANNED);
                EXPECT_EQ(exe, (in.flags & SFX_SPAN_EXE_PARTS) != 0);
                // A spanned package records an end record offset of 0 in its header.
                EXPECT_EQ(0u, in.endRecordOffset);
                EXPECT_TRUE(kpack::peLayoutProblems(package).empty());
                // The archive starts on a sector after the image; without
                // .EXE volumes there is none of it on disk 1.
                EXPECT_EQ(0u, in.archiveOffset % 512);
                if (!exe) EXPECT_EQ(package.size(), in.archiveOffset);
            }
        }
    }
}

TEST_F(SpannedSetTest, CapacitiesTooSmallAreRefused) {
    kpack::Bytes stub = kestra_test::syntheticStub();
    kpack::Bytes zip = archive("");
    kpack::Options english;  // the disks' sizes measured without the languages
    english.languages = "en";
    uint64_t alone =
        kpack::buildSpannedSet(stub, zip, english, "SETUP.EXE", {100000000, false})[0].files[0].bytes.size();
    struct Case {
        const char* what;
        uint64_t capacity;
        bool exe;
        std::string message;
    };
    // Measured against alone: with .ZIP volumes the refusal names alone + 4 as disk 1's minimum,
    // so for a package of 900 bytes a capacity of 903 asks for 904. With .EXE volumes, one byte
    // less than alone cannot hold even the package.
    const Case cases[] = {
        {"no room beside the package", alone + 3, false, "disk 1 needs at least " + std::to_string(alone + 4)},
        {"the package itself does not fit", alone - 1, true, "is too small: disk 1 needs at least"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            kpack::buildSpannedSet(stub, zip, english, "SETUP.EXE", {c.capacity, c.exe});
            ADD_FAILURE() << "not refused";
        } catch (const kpack::Error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
    }
    // A local header whose extra field is larger than a disk.
    kestra_test::FixtureEntry big = kestra_test::storedEntry("big extra.txt", "x");
    // An extra field of a 4-byte header (id and length) plus 20000 bytes. The local header is then
    // 30 + 13 (the name) + 20004 = 20047 bytes, more than the 10000 bytes of room.
    big.extra = kestra_test::le16(0x4b34) + kestra_test::le16(20000) + std::string(20000, 'e');
    kestra_test::ZipFixture fixture;
    fixture.local(kestra_test::storedEntry("a.txt", "a")).local(big).centralDirectory().end();
    kpack::Bytes bigZip(fixture.bytes().begin(), fixture.bytes().end());
    try {
        kpack::buildSpannedSet(stub, bigZip, english, "SETUP.EXE", {alone + 10000, false});
        ADD_FAILURE() << "not refused";
    } catch (const kpack::Error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("cannot hold the local header of entry \"big extra.txt\" (20047 bytes)"))
            << e.what();
    }
    // An archive comment larger than a disk: the end record goes whole on the last disk.
    kestra_test::ZipFixture commented;
    // A 20000-byte comment. The central entry for a.txt is 46 + 5 = 51 bytes and the end record 22
    // + 20000, so 20073 bytes must fit on one disk.
    commented.local(kestra_test::storedEntry("a.txt", "a")).centralDirectory().end(std::string(20000, 'c'));
    try {
        kpack::buildSpannedSet(stub, kpack::Bytes(commented.bytes().begin(), commented.bytes().end()), english,
                               "SETUP.EXE", {alone + 10000, false});
        ADD_FAILURE() << "not refused";
    } catch (const kpack::Error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("cannot hold the central directory and end record (20073 bytes)"))
            << e.what();
    }
    // The output name setup.bin is refused.
    EXPECT_THROW(kpack::buildSpannedSet(stub, zip, {}, "setup.bin", {1000000, false}), kpack::Error);
}

TEST_F(SpannedSetTest, CommandWritesOneFolderPerDiskAndPrintsTheLabels) {
    archive("");
    kpack::Bytes stub = kestra_test::syntheticStub();
    kpack::writeFile(path("stub.exe"), stub);
    uint64_t alone = kpack::buildSpannedSet(stub, kpack::readFile(path("a.zip")), {}, "SETUP.EXE", {100000000, false})[0]
                         .files[0]
                         .bytes.size();
    // 30000 bytes of room beyond the package; the folder check below expects the sample tree to
    // need exactly three disks at that size.
    std::string capacity = std::to_string(alone + 30000);
    std::string out = sh(shellQuote(packTool()) + " build --stub stub.exe --zip a.zip -o set/SETUP.EXE --span " + capacity);
    std::vector<std::string> folders;
    for (const auto& item : fs::directory_iterator(path("set"))) folders.push_back(item.path().filename().string());
    std::sort(folders.begin(), folders.end());
    ASSERT_EQ((std::vector<std::string>{"disk1", "disk2", "disk3"}), folders) << out;
    // -o names disk 1's file. The command writes the disk folders beside that name rather than the
    // file itself.
    EXPECT_FALSE(fs::exists(path("set/SETUP.EXE")));
    EXPECT_TRUE(fs::exists(path("set/disk1/SETUP.EXE")));
    EXPECT_TRUE(fs::exists(path("set/disk1/SETUP.ZIP")));
    EXPECT_TRUE(fs::exists(path("set/disk3/SETUP.ZIP")));
    for (int disk = 1; disk <= 3; ++disk) {
        std::string line = "disk " + std::to_string(disk) + ": set/disk" + std::to_string(disk) +
                           ", volume label \"PKBACK# 00" + std::to_string(disk) + "\"";
        EXPECT_NE(std::string::npos, out.find(line)) << out;
    }
    EXPECT_NE(std::string::npos, out.find("  SETUP.ZIP (")) << out;

    // inspect shows the flags of disk 1's package.
    std::string report = sh(shellQuote(packTool()) + " inspect set/disk1/SETUP.EXE");
    EXPECT_NE(std::string::npos, report.find("SFX_SPANNED")) << report;
    EXPECT_NE(std::string::npos, report.find("result: pass")) << report;

    // With --span-exe every volume is SETUP.EXE; the earlier .ZIP volumes go.
    sh(shellQuote(packTool()) + " build --stub stub.exe --zip a.zip -o set/SETUP.EXE --span-exe --span " + capacity);
    EXPECT_FALSE(fs::exists(path("set/disk1/SETUP.ZIP")));
    EXPECT_FALSE(fs::exists(path("set/disk2/SETUP.ZIP")));
    EXPECT_TRUE(fs::exists(path("set/disk2/SETUP.EXE")));
    report = sh(shellQuote(packTool()) + " inspect set/disk1/SETUP.EXE");
    EXPECT_NE(std::string::npos, report.find("SFX_SPANNED SFX_SPAN_EXE_PARTS")) << report;

    // Usage errors and refusals.
    struct Refusal {
        std::string options;
        int code;
        const char* message;
    };
    // Usage errors exit with 2 and a capacity that cannot hold disk 1 exits with 1. In every case
    // no disk folder is created under other.
    const Refusal refusals[] = {
        {"--span-exe", 2, "--span-exe needs --span"},
        {"--span 1.44M", 2, "--span takes a disk's capacity in bytes"},
        {"--span 0", 2, "--span takes a capacity"},
        {"--span 2000", 1, "is too small"},
    };
    for (const Refusal& r : refusals) {
        CommandResult result = runCommand("cd " + shellQuote(dir.string()) + " && " + shellQuote(packTool()) +
                                          " build --stub stub.exe --zip a.zip -o other/SETUP.EXE " + r.options);
        EXPECT_EQ(r.code, result.exitCode) << r.options;
        EXPECT_NE(std::string::npos, result.output.find(r.message)) << result.output;
        EXPECT_FALSE(fs::exists(path("other/disk1"))) << r.options;
    }
    // From a folder, the archive waits beside the set: refused, nothing is left.
    CommandResult refused = runCommand("cd " + shellQuote(dir.string()) + " && " + shellQuote(packTool()) +
                                       " build --stub stub.exe --from tree -o new/folder/SETUP.EXE --span 2000");
    EXPECT_EQ(1, refused.exitCode) << refused.output;
    EXPECT_FALSE(fs::exists(path("new"))) << refused.output;
}

}  // namespace
}  // namespace builder_test
