// Packages made from archives that real tools wrote, run on the host from
// start to end: the extracted tree must equal what Info-ZIP unzip extracts
// from the same archive, byte for byte and with the same file times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/trees.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

using Found = TreeEntry;

struct Maker {
    const char* name;
    // Run in the source folder; writes ../archive.zip.
    const char* command;
};

const Maker kMakers[] = {
    {"InfoZipDeflated", "zip -q -r ../archive.zip ."},
    {"InfoZipStored", "zip -q -r -0 ../archive.zip ."},
    {"SevenZipDeflated", "7z a -tzip -bd ../archive.zip . >/dev/null"},
    {"SevenZipStored", "7z a -tzip -bd -mx=0 ../archive.zip . >/dev/null"},
    {"PythonDeflated",
     "python3 -c \"import os, zipfile\n"
     "with zipfile.ZipFile('../archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    for root, dirs, files in sorted(os.walk('.')):\n"
     "        for d in sorted(dirs): z.write(os.path.join(root, d))\n"
     "        for f in sorted(files): z.write(os.path.join(root, f))\""},
    {"PythonStored",
     "python3 -c \"import os, zipfile\n"
     "with zipfile.ZipFile('../archive.zip', 'w', zipfile.ZIP_STORED) as z:\n"
     "    for root, dirs, files in sorted(os.walk('.')):\n"
     "        for d in sorted(dirs): z.write(os.path.join(root, d))\n"
     "        for f in sorted(files): z.write(os.path.join(root, f))\""},
};

void PrintTo(const Maker& maker, std::ostream* out) {
    *out << maker.name;
}

// A tree with the shapes that matter: nested and empty folders, empty
// files, a name of exactly 200 bytes, files of exactly one window and of
// several windows, compressible and not.
void makeSourceTree(const fs::path& root) {
    fs::create_directories(root / "docs/sub/deep");
    fs::create_directories(root / "empty folder");
    writeFile((root / "readme.txt").string(), "A package for the comparison.\n");
    writeFile((root / "empty.txt").string(), "");
    writeFile((root / "docs/sub/deep/nested.txt").string(), "deep down\n");
    writeFile((root / "docs/window.bin").string(), patternBytes(32768, 31));
    writeFile((root / "docs/noise.bin").string(), patternBytes(150000, 32));
    std::string text;
    while (text.size() < 300000) text += "line " + std::to_string(text.size()) + " of a long and repetitive text\n";
    writeFile((root / "docs/sub/long.txt").string(), text);
    writeFile((root / ".hidden").string(), "h");
    writeFile((root / "a..b").string(), "dots");
    // "docs/" and 195 more bytes: a name of exactly 200 bytes in the archive.
    writeFile((root / "docs" / (std::string(191, 'n') + ".txt")).string(), "named at the limit");
    // DOS times have two-second steps: even seconds keep every tool exact.
    time_t stamp = 1600000000;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        stamp += 3602;  // different hours and an even number of seconds
        struct utimbuf times {stamp, stamp};
        utime(item.path().c_str(), &times);
    }
}

class CompareWithUnzip : public testing::TestWithParam<Maker> {
protected:
    // Builds a package from the archive, runs it unattended into `out`, and
    // expects the same tree as unzip makes from the archive in `reference`.
    void expectSameAsUnzip(const fs::path& archive) {
        kpack::Options options;
        options.autoMode = true;
        options.overwrite = true;
        options.defaultFolder = temp.windows("out");
        kpack::Bytes package = kpack::buildPackage(stubForTests(), kpack::readFile(archive), options);
        kpack::writeFile(temp.host("package.exe"), package);

        PackageRun run = runPackage(temp.host("package.exe"), "");
        for (const auto& box : run.boxes) ADD_FAILURE() << "message box: " << box.text;

        std::string unzip = "TZ=UTC unzip -q -o '" + archive.string() + "' -d '" + temp.host("reference") + "'";
        ASSERT_EQ(std::system(unzip.c_str()), 0);

        std::map<std::string, Found> ours = treeWithDates(temp.host("out"));
        std::map<std::string, Found> theirs = treeWithDates(temp.host("reference"));
        std::vector<std::string> ourNames, theirNames;
        for (const auto& [name, f] : ours) ourNames.push_back(name);
        for (const auto& [name, f] : theirs) theirNames.push_back(name);
        ASSERT_EQ(ourNames, theirNames);
        for (const auto& [name, f] : theirs) {
            const Found& mine = ours[name];
            EXPECT_EQ(mine.folder, f.folder) << name;
            // Folders get no stored time from either side that both agree on.
            if (f.folder) continue;
            EXPECT_TRUE(mine.bytes == f.bytes) << name << ": " << mine.bytes.size() << " vs " << f.bytes.size();
            EXPECT_EQ(mine.modified, f.modified) << name;
        }
    }

    TempFolder temp;
};

TEST_P(CompareWithUnzip, TheExtractedTreeIsTheSame) {
    fs::path source = temp.host("source");
    makeSourceTree(source);
    // DOS times are local: the tools and the host desktop all keep UTC.
    std::string command = "cd '" + source.string() + "' && TZ=UTC " + GetParam().command;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectSameAsUnzip(temp.host("archive.zip"));
}

INSTANTIATE_TEST_SUITE_P(Makers, CompareWithUnzip, testing::ValuesIn(kMakers),
                         [](const testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

}  // namespace
