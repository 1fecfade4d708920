// Spanned sets made by the packager from archives that real tools wrote, run
// on the host from the removable drive A: with the disks swapped at every
// prompt: the tree must equal what Info-ZIP unzip extracts from the unsplit
// archive, byte for byte and in dates.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "builder/package_builder.h"
#include "tools/disk_set.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/trees.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

using Found = TreeEntry;

struct Case {
    const char* name;
    const char* command;  // run in the source folder; writes ../archive.zip
    bool exeVolumes;
};

const Case kCases[] = {
    {"InfoZipDeflatedZipVolumes", "zip -q -r ../archive.zip .", false},
    {"SevenZipStoredExeVolumes", "7z a -tzip -bd -mx=0 ../archive.zip . >/dev/null", true},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SpannedPackage : public testing::TestWithParam<Case> {
protected:
    void makeSource() {
        fs::path root = temp.host("source");
        fs::create_directories(root / "docs/sub");
        fs::create_directories(root / "empty folder");
        writeFile((root / "readme.txt").string(), "A spanned package.\n");
        writeFile((root / "empty.txt").string(), "");
        writeFile((root / "docs/noise.bin").string(), patternBytes(90000, 7));
        std::string text;
        while (text.size() < 200000) text += "line " + std::to_string(text.size()) + " of a long text\n";
        writeFile((root / "docs/sub/long.txt").string(), text);
        time_t stamp = 1600000000;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) continue;
            stamp += 3602;
            struct utimbuf times {stamp, stamp};
            utime(item.path().c_str(), &times);
        }
        std::string command = "cd '" + root.string() + "' && TZ=UTC " + GetParam().command;
        ASSERT_EQ(0, std::system(command.c_str())) << command;
    }

    // Builds the set into disk1, disk2, ...; the number of disks.
    size_t makeSet(uint64_t spare) {
        kpack::Options options;
        options.autoMode = true;
        options.overwrite = true;
        options.defaultFolder = temp.windows("out");
        // Capacities are worked out for a stub of a few hundred bytes.
        kpack::Bytes stub = syntheticStub();
        kpack::Bytes zip = kpack::readFile(temp.host("archive.zip"));
        uint64_t alone = kpack::buildSpannedSet(stub, zip, options, "SETUP.EXE", {0xFFFFFFFF, false})[0]
                             .files[0]
                             .bytes.size();
        std::vector<kpack::SpannedDisk> disks =
            kpack::buildSpannedSet(stub, zip, options, "SETUP.EXE", {alone + spare, GetParam().exeVolumes});
        folders.clear();
        for (const kpack::SpannedDisk& d : disks) {
            std::string folder = temp.host("disk" + std::to_string(d.number));
            fs::create_directories(folder);
            for (const kpack::VolumeFile& f : d.files) kpack::writeFile(folder + "/" + f.name, f.bytes);
            folders.push_back(folder);
        }
        return disks.size();
    }

    // Starts A:\SETUP.EXE with disk `inDrive` in the drive.
    PackageRun run(unsigned inDrive) {
        return runPackage(temp.host("disk1/SETUP.EXE"), "", [&] {
            disks = std::make_unique<DiskSet>('A', folders);
            disks->insert(inDrive);
            disks->answerPrompts();
            host::setModulePath("A:\\SETUP.EXE");
            host::setCommandLine("\"A:\\SETUP.EXE\"");
        });
    }

    TempFolder temp;
    std::vector<std::string> folders;
    std::unique_ptr<DiskSet> disks;
};

TEST_P(SpannedPackage, UnzipsAcrossTheDisksLikeUnzip) {
    makeSource();
    size_t count = makeSet(40000);
    ASSERT_GE(count, 3u);

    // Started from disk 1: start-up finds it in place, the run asks for
    // every further disk in turn.
    PackageRun result = run(1);
    EXPECT_EQ(0, result.exitCode);
    std::vector<unsigned> asked;
    for (unsigned d = 2; d <= count; ++d) asked.push_back(d);
    EXPECT_EQ(asked, disks->asked());
    ASSERT_EQ(count - 1, result.boxes.size());
    for (size_t i = 0; i < result.boxes.size(); ++i) {
        EXPECT_EQ("Please insert disk " + std::to_string(i + 2) + " in drive A:.", result.boxes[i].text);
        EXPECT_NE(nullptr, result.boxes[i].owner);  // the main dialog
    }

    std::string unzip = "TZ=UTC unzip -q -o '" + temp.host("archive.zip") + "' -d '" + temp.host("reference") + "'";
    ASSERT_EQ(0, std::system(unzip.c_str()));
    std::map<std::string, Found> ours = treeWithDates(temp.host("out"));
    std::map<std::string, Found> theirs = treeWithDates(temp.host("reference"));
    for (auto& [name, f] : theirs)
        if (f.folder && ours.count(name)) f.modified = ours.at(name).modified;  // folders get no stored time
    EXPECT_EQ(theirs, ours);
}

INSTANTIATE_TEST_SUITE_P(Makers, SpannedPackage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Sets of .EXE volumes cut at many capacities: disk 1, the package itself,
// ends either inside entry data on the file alignment or at a record, padded
// with zeros to that alignment. Every one unzips whole.
TEST(SpannedExePackage, EveryCutUnzipsWhole) {
    TempFolder temp;
    ZipFixture zip;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i) {
        // Small files with long names leave many places where a record, not
        // data, meets the end of disk 1.
        std::string name = i % 2 ? "file" + std::to_string(i) + ".txt"
                                 : "a rather long name for a small file number " + std::to_string(i) + ".txt";
        std::string text;
        size_t size = i % 2 ? 300u * (i % 7 + 1) : 40u;
        while (text.size() < size) text += name + " holds line " + std::to_string(text.size()) + "\n";
        files[name] = text;
        zip.local(i % 2 ? deflatedEntry(name, text) : storedEntry(name, text));
    }
    zip.centralDirectory().end();
    kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());

    kpack::Options options;
    options.autoMode = true;
    options.overwrite = true;
    options.defaultFolder = temp.windows("out");
    kpack::Bytes stub = syntheticStub();
    // The package alone: disk 1's SETUP.EXE of a set whose archive lies
    // wholly in SETUP.ZIP beside it.
    // In either layout: the earlier one has no padding after the texts.
    uint64_t alone[2] = {};
    for (int layout = 0; layout < 2; ++layout) {
        options.archiveInSection = layout == 1;
        std::vector<kpack::SpannedDisk> whole =
            kpack::buildSpannedSet(stub, archive, options, "SETUP.EXE", {0xFFFFFFFF, false});
        for (const kpack::VolumeFile& f : whole[0].files)
            if (f.name == "SETUP.EXE") alone[layout] = f.bytes.size();
        ASSERT_GT(alone[layout], 0u);
    }
    unsigned padded = 0, sets = 0;
    // Each capacity in both layouts: in the earlier one disk 1 ends in the
    // padding of its last section, and today's stub still reads such sets.
    for (unsigned run = 0; run < 32; ++run) {
        uint64_t blocks = 7 + run / 2;  // from the central directory's size up
        options.archiveInSection = run % 2 == 1;
        uint64_t capacity = alone[run % 2] + blocks * 512 + blocks * 37 % 512;
        SCOPED_TRACE("capacity " + std::to_string(capacity) + (options.archiveInSection ? ", earlier layout" : ""));
        std::vector<kpack::SpannedDisk> disks =
            kpack::buildSpannedSet(stub, archive, options, "SETUP.EXE", {capacity, true});
        if (disks.size() < 2) continue;  // the whole package fits one disk
        ++sets;
        fs::remove_all(temp.host("set"));
        fs::remove_all(temp.host("out"));
        std::vector<std::string> folders;
        for (const kpack::SpannedDisk& d : disks) {
            std::string folder = temp.host("set/disk" + std::to_string(d.number));
            fs::create_directories(folder);
            for (const kpack::VolumeFile& f : d.files) kpack::writeFile(folder + "/" + f.name, f.bytes);
            folders.push_back(folder);
        }
        // The entries hold no zero byte: zeros at the end of disk 1 are padding.
        const kpack::Bytes& first = disks[0].files[0].bytes;
        if (first.size() >= 4 && !(first[first.size() - 1] | first[first.size() - 2] | first[first.size() - 3] |
                                   first[first.size() - 4]))
            ++padded;
        std::unique_ptr<DiskSet> set;
        PackageRun result = runPackage(folders[0] + "/SETUP.EXE", "", [&] {
            set = std::make_unique<DiskSet>('A', folders);
            set->answerPrompts();
            host::setModulePath("A:\\SETUP.EXE");
            host::setCommandLine("\"A:\\SETUP.EXE\"");
        });
        EXPECT_EQ(0, result.exitCode);
        for (const auto& [name, text] : files) EXPECT_EQ(digest(text), digest(readFile(temp.host("out/" + name)))) << name;
    }
    EXPECT_GE(sets, 6u);
    EXPECT_GT(padded, 0u);
}

}  // namespace
