// Whole packages meeting a file system that will not take their files: a
// full disk, a read-only file in the way, a folder where a file should go,
// a target folder that cannot be made. Each ends with its message and exit
// code 2; the files finished before are intact and at most the entry being
// written is left partial.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/byte_assertions.h"
#include "tests/support/confined_run.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/trees.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

const char noPassword[] = "";

TEST(FileSystemFaults, EachEndsWithItsMessageAndLeavesFinishedFilesWhole) {
    TempFolder temp;
    const std::string first = patternBytes(1000, 1), big = patternBytes(70000, 2), last = "last";
    fs::create_directories(temp.host("tree/b"));
    writeFile(temp.host("tree/a.txt"), first);
    writeFile(temp.host("tree/b/big.bin"), big);
    writeFile(temp.host("tree/c.txt"), last);
    kpack::Options options;
    options.overwrite = true;
    kpack::Bytes built = kpack::buildPackage(syntheticStub(), kpack::zipFolder(temp.host("tree")), options);
    const std::string package(built.begin(), built.end());
    fs::create_directories(temp.host("run"));
    const std::string out = temp.host("run/out");

    struct Case {
        const char* what;
        std::function<void()> before;
        std::string message;
        std::map<std::string, std::string> left;  // in out/; folders end in "/"
        std::string partial;                      // a file that may hold a prefix of `partialOf`
        std::string partialOf;
    };
    const std::vector<Case> cases = {
        {"disk full in the middle of an entry",
         // a.txt takes write 0; big.bin fills its first buffer, then the disk.
         [] { host::failWrite(2, 300); },
         "Error writing to Z:\\out\\b\\big.bin.  Possible cause: disk full.",
         {{"a.txt", first}, {"b/", ""}},
         "b/big.bin",
         big},
        {"a read-only file in the way",
         [&] {
             fs::create_directories(out + "/b");
             writeFile(out + "/b/big.bin", "old");
             chmod((out + "/b/big.bin").c_str(), 0444);
         },
         "Can't create output file: Z:\\out\\b\\big.bin",
         {{"a.txt", first}, {"b/", ""}, {"b/big.bin", "old"}}},
        {"a folder where a file should go", [&] { fs::create_directories(out + "/c.txt/inside"); },
         "Can't create output file: Z:\\out\\c.txt",
         {{"a.txt", first}, {"b/", ""}, {"b/big.bin", big}, {"c.txt/", ""}, {"c.txt/inside/", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfinedRun run = runConfined(temp.host("run"), package, true, noPassword, c.before);
        EXPECT_TRUE(run.escapes.empty());
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, c.message);
        EXPECT_EQ(run.boxes[0].type & 0xF0, (UINT)MB_ICONSTOP);
        std::map<std::string, std::string> made = treeContents(out);
        if (!c.partial.empty()) {
            ASSERT_TRUE(made.count(c.partial)) << c.partial;
            const std::string& part = made[c.partial];
            EXPECT_LT(part.size(), c.partialOf.size());
            EXPECT_TRUE(sameBytes(part, c.partialOf.substr(0, part.size())));
            made.erase(c.partial);
        }
        EXPECT_EQ(made.size(), c.left.size());
        for (const auto& [name, bytes] : c.left) {
            ASSERT_TRUE(made.count(name)) << name;
            EXPECT_TRUE(sameBytes(made[name], bytes)) << name;
        }
    }

    // A file where the target folder should be: the folder walk passes over
    // what exists, so the first entry's file is what cannot be made; nothing
    // is made and the file is left as it was.
    ConfinedRun run = runConfined(temp.host("run"), package, true, noPassword, [&] { writeFile(out, "a file"); });
    EXPECT_TRUE(run.escapes.empty());
    EXPECT_EQ(run.exitCode, 2);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, "Can't create output file: Z:\\out\\a.txt");
    EXPECT_EQ(readFile(out), "a file");
}

}  // namespace
