// Archives the packager writes from a folder: order, methods, folder
// entries and DOS dates.
#include <chrono>
#include <random>

#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

using kpack::detail::readZip;

class FolderZip : public Scratch {};

TEST_F(FolderZip, EntriesSortedWithTheirMethods) {
    fs::path tree = path("tree");
    writeText(tree / "b.txt", std::string(4000, 'b'));
    writeText(tree / "a/x.txt", "x");
    writeText(tree / "a.txt", "a");
    writeText(tree / "Z.txt", "z");
    writeText(tree / "e.txt", "");
    fs::create_directories(tree / "empty");
    std::string noise(4000, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = (char)random();
    writeText(tree / "random.bin", noise);

    kpack::Bytes zip = kpack::zipFolder(tree);
    struct Expected {
        const char* name;
        uint16_t method;
        uint32_t size;
    };
    const Expected expected[] = {
        {"Z.txt", 0, 1}, {"a/", 0, 0},     {"a/x.txt", 0, 1},      {"a.txt", 0, 1},
        {"b.txt", 8, 4000}, {"e.txt", 0, 0}, {"empty/", 0, 0}, {"random.bin", 0, 4000},
    };
    auto archive = readZip(zip);
    ASSERT_EQ(archive.entries.size(), std::size(expected));
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const auto& e = archive.entries[i];
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.method, expected[i].method) << e.name;
        EXPECT_EQ(e.uncompressedSize, expected[i].size) << e.name;
        EXPECT_EQ(e.flags, 0) << e.name;
    }
    // Deflated only where that is smaller.
    EXPECT_LT(archive.entries[4].compressedSize, 4000u);
    EXPECT_EQ(archive.entries[7].compressedSize, 4000u);

    kpack::writeFile(path("out.zip"), zip);
    sh("unzip -qt out.zip && unzip -q out.zip -d out");
    EXPECT_EQ(readText(path("out/random.bin")), noise);
    EXPECT_TRUE(fs::is_directory(path("out/empty")));
}

TEST_F(FolderZip, DatesFromModificationTimes) {
    writeText(path("tree/new.txt"), "n");
    writeText(path("tree/odd.txt"), "o");
    writeText(path("tree/old.txt"), "o");
    // Local times, as DOS dates are.
    sh("touch -d '2021-03-04 05:06:08' tree/new.txt && touch -d '2021-12-31 23:59:59' tree/odd.txt && "
       "touch -d '1975-06-01 12:00:00' tree/old.txt");
    auto archive = readZip(kpack::zipFolder(path("tree")));
    ASSERT_EQ(archive.entries.size(), 3u);
    auto dos = [](int y, int mo, int d, int h, int mi, int s) {
        return std::pair<uint16_t, uint16_t>((uint16_t)(((y - 1980) << 9) | (mo << 5) | d),
                                             (uint16_t)((h << 11) | (mi << 5) | (s / 2)));
    };
    auto dateTime = [](const kpack::detail::ZipEntry& e) { return std::pair<uint16_t, uint16_t>(e.date, e.time); };
    EXPECT_EQ(dateTime(archive.entries[0]), dos(2021, 3, 4, 5, 6, 8));
    EXPECT_EQ(dateTime(archive.entries[1]), dos(2021, 12, 31, 23, 59, 58)) << "odd seconds round down";
    EXPECT_EQ(dateTime(archive.entries[2]), dos(1980, 1, 1, 0, 0, 0)) << "before 1980";
}

// Every entry, folders too, carries its modification time in UTC (the
// extended timestamp field, in both headers), which unzip takes before the
// DOS time: the times come back exact under another time zone. Before 1970
// only the DOS time stands.
TEST_F(FolderZip, ModificationTimesInUtc) {
    writeText(path("tree/sub/file.txt"), "f");
    writeText(path("tree/old.txt"), "o");
    const uint32_t fileTime = 1625140799;    // 2021-07-01 11:59:59 UTC
    const uint32_t folderTime = 1609459201;  // 2021-01-01 00:00:01 UTC
    sh("touch -d @" + std::to_string(fileTime) + " tree/sub/file.txt && touch -d @" + std::to_string(folderTime) +
       " tree/sub && touch -d @-100 tree/old.txt");
    kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    sh("TZ=America/New_York " + packTool() + " build --stub stub.exe --from tree -o out.exe > /dev/null");

    auto field = [](uint32_t t) {
        return kpack::Bytes{0x55, 0x54, 5, 0, 1, (uint8_t)t, (uint8_t)(t >> 8), (uint8_t)(t >> 16), (uint8_t)(t >> 24)};
    };
    auto archive = readZip(kpack::zipFolder(path("tree")));
    ASSERT_EQ(archive.entries.size(), 3u);
    const std::pair<const char*, kpack::Bytes> expected[] = {
        {"old.txt", {}}, {"sub/", field(folderTime)}, {"sub/file.txt", field(fileTime)}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(archive.entries[i].name, expected[i].first);
        EXPECT_EQ(archive.entries[i].localExtra, expected[i].second) << expected[i].first;
        EXPECT_EQ(archive.entries[i].centralExtra, expected[i].second) << expected[i].first;
    }

    sh("TZ=Asia/Tokyo unzip -q out.exe -d out");
    auto unixTime = [](const fs::path& p) {
        auto t = std::chrono::file_clock::to_sys(fs::last_write_time(p));
        return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    };
    EXPECT_EQ(unixTime(path("out/sub/file.txt")), fileTime);
    EXPECT_EQ(unixTime(path("out/sub")), folderTime);
}

TEST_F(FolderZip, LinksToFilesFollowedLinksToFoldersRefused) {
    writeText(path("data/real.txt"), "real");
    writeText(path("tree/plain.txt"), "p");
    fs::create_symlink(path("data/real.txt"), path("tree/link.txt"));
    auto archive = readZip(kpack::zipFolder(path("tree")));
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].name, "link.txt");
    EXPECT_EQ(archive.entries[0].uncompressedSize, 4u);

    fs::create_directory_symlink(path("data"), path("tree/folder-link"));
    try {
        kpack::zipFolder(path("tree"));
        ADD_FAILURE() << "a link to a folder was followed";
    } catch (const kpack::Error& e) {
        EXPECT_NE(std::string(e.what()).find("folder-link is neither a file nor a folder"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(kpack::zipFolder(path("missing")), kpack::Error);
}

}  // namespace
}  // namespace builder_test
