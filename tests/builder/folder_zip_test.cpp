// Archives the packager writes from a folder: order, methods, folder
// entries, DOS dates, and the same bytes wherever and whenever they are made.
#include <zlib.h>

#include <chrono>
#include <optional>
#include <random>

#include "builder/folder_zip.h"
#include "builder/zip_archive.h"
#include "builder_fixture.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

using kpack::detail::readZip;

class FolderZip : public Scratch {};

// The time zone of this process for one scope.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved) setenv("TZ", saved->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved;
};

kpack::Bytes timestampField(uint32_t t) {
    return kpack::Bytes{0x55, 0x54, 5, 0, 1, (uint8_t)t, (uint8_t)(t >> 8), (uint8_t)(t >> 16), (uint8_t)(t >> 24)};
}

std::pair<uint16_t, uint16_t> dos(int y, int mo, int d, int h, int mi, int s) {
    return {(uint16_t)(((y - 1980) << 9) | (mo << 5) | d), (uint16_t)((h << 11) | (mi << 5) | (s / 2))};
}

// The archive of a package made from a folder (no comment), its offsets
// counting from the package's start as the headers' do.
kpack::detail::ZipArchive archiveIn(kpack::Bytes package) {
    package.resize(kpack::inspectPackage(package).endRecordOffset + 22);
    return readZip(package);
}

std::pair<uint16_t, uint16_t> dateTime(const kpack::detail::ZipEntry& e) { return {e.date, e.time}; }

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

// DOS times in UTC, whatever the packing machine's zone: the extended
// timestamp beside them carries the true time for unzippers.
TEST_F(FolderZip, DatesFromModificationTimes) {
    writeText(path("tree/new.txt"), "n");
    writeText(path("tree/odd.txt"), "o");
    writeText(path("tree/old.txt"), "o");
    sh("touch -d '2021-03-04 05:06:08 UTC' tree/new.txt && touch -d '2021-12-31 23:59:59 UTC' tree/odd.txt && "
       "touch -d '1975-06-01 12:00:00 UTC' tree/old.txt");
    TimeZone zone("America/New_York");
    auto archive = readZip(kpack::zipFolder(path("tree")));
    ASSERT_EQ(archive.entries.size(), 3u);
    EXPECT_EQ(dateTime(archive.entries[0]), dos(2021, 3, 4, 5, 6, 8));
    EXPECT_EQ(dateTime(archive.entries[1]), dos(2021, 12, 31, 23, 59, 58)) << "odd seconds round down";
    EXPECT_EQ(dateTime(archive.entries[2]), dos(1980, 1, 1, 0, 0, 0)) << "before 1980";
}

// The same folder packed under different time zones gives the same
// package, byte for byte: summer and winter times, and a zone that is off
// by a half hour, on the day's edge.
TEST_F(FolderZip, SamePackageInEveryTimeZone) {
    writeText(path("tree/summer.txt"), "s");
    writeText(path("tree/winter/late.txt"), "w");
    sh("touch -d '2022-07-15 23:45:10 UTC' tree/summer.txt && touch -d '2022-12-31 22:30:00 UTC' tree/winter/late.txt "
       "&& touch -d '2023-01-01 03:00:00 UTC' tree/winter");
    kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    std::vector<kpack::Bytes> packages;
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Auckland"}) {
        sh(std::string("TZ=") + zone + " " + packTool() + " build --stub stub.exe --from tree -o out.exe > /dev/null");
        packages.push_back(kpack::readFile(path("out.exe")));
    }
    for (size_t i = 1; i < packages.size(); ++i) EXPECT_TRUE(packages[i] == packages[0]) << "zone " << i;
    auto archive = archiveIn(packages[0]);
    ASSERT_EQ(archive.entries.size(), 3u);
    EXPECT_EQ(dateTime(archive.entries[0]), dos(2022, 7, 15, 23, 45, 10));
    EXPECT_EQ(dateTime(archive.entries[2]), dos(2022, 12, 31, 22, 30, 0));
}

// With SOURCE_DATE_EPOCH set, no time written is later than it, DOS or
// extended, folders included; older files keep their own time. An archive
// given with --zip keeps its times.
TEST_F(FolderZip, SourceDateEpochCapsTheTimes) {
    const uint32_t epoch = 1577836801;  // 2020-01-01 00:00:01 UTC
    const uint32_t older = 1262347200;  // 2010-01-01 12:00:00 UTC
    writeText(path("tree/new/later.txt"), "l");
    writeText(path("tree/older.txt"), "o");
    writeText(path("tree/same.txt"), "s");
    sh("touch -d @1700000000 tree/new/later.txt tree/new && touch -d @" + std::to_string(older) +
       " tree/older.txt && touch -d @" + std::to_string(epoch) + " tree/same.txt");
    kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    sh("TZ=Asia/Tokyo SOURCE_DATE_EPOCH=" + std::to_string(epoch) + " " + packTool() +
       " build --stub stub.exe --from tree -o out.exe > /dev/null");

    auto archive = archiveIn(kpack::readFile(path("out.exe")));
    struct Expected {
        const char* name;
        uint32_t time;
        std::pair<uint16_t, uint16_t> dosTime;
    };
    const Expected expected[] = {
        {"new/", epoch, dos(2020, 1, 1, 0, 0, 0)},
        {"new/later.txt", epoch, dos(2020, 1, 1, 0, 0, 0)},
        {"older.txt", older, dos(2010, 1, 1, 12, 0, 0)},
        {"same.txt", epoch, dos(2020, 1, 1, 0, 0, 0)},
    };
    ASSERT_EQ(archive.entries.size(), std::size(expected));
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const auto& e = archive.entries[i];
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.localExtra, timestampField(expected[i].time)) << e.name;
        EXPECT_EQ(e.centralExtra, timestampField(expected[i].time)) << e.name;
        EXPECT_EQ(dateTime(e), expected[i].dosTime) << e.name;
    }

    // An archive's own times stand: the package is the same as without it.
    kpack::writeFile(path("in.zip"), kpack::zipFolder(path("tree")));
    sh(packTool() + " build --stub stub.exe --zip in.zip -o plain.exe > /dev/null && SOURCE_DATE_EPOCH=" +
       std::to_string(epoch) + " " + packTool() + " build --stub stub.exe --zip in.zip -o capped.exe > /dev/null");
    EXPECT_TRUE(kpack::readFile(path("plain.exe")) == kpack::readFile(path("capped.exe")));
}

// A SOURCE_DATE_EPOCH that is not whole seconds since 1970 is refused,
// with --zip as with --from, and nothing is written.
TEST_F(FolderZip, BadSourceDateEpochRefused) {
    writeText(path("tree/a.txt"), "a");
    kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
    kpack::writeFile(path("in.zip"), kpack::zipFolder(path("tree")));
    for (const char* value : {"", "yesterday", "-1", "1.5", "1e9", " 1600000000", "1600000000 ", "+5",
                              "99999999999999999999"}) {
        for (const char* input : {"--from tree", "--zip in.zip"}) {
            CommandResult r = runCommand("cd " + shellQuote(dir.string()) + " && SOURCE_DATE_EPOCH=" +
                                         shellQuote(value) + " " + packTool() + " build --stub stub.exe " + input +
                                         " -o out.exe");
            EXPECT_EQ(r.exitCode, 1) << value << " " << input;
            EXPECT_NE(r.output.find(std::string("kestra-pack: SOURCE_DATE_EPOCH is \"") + value +
                                    "\"; it must be a whole number of seconds since 1970-01-01 UTC"),
                      std::string::npos)
                << r.output;
            EXPECT_FALSE(fs::exists(path("out.exe"))) << value;
        }
    }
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

    auto archive = readZip(kpack::zipFolder(path("tree")));
    ASSERT_EQ(archive.entries.size(), 3u);
    const std::pair<const char*, kpack::Bytes> expected[] = {
        {"old.txt", {}}, {"sub/", timestampField(folderTime)}, {"sub/file.txt", timestampField(fileTime)}};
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

// Files are deflated on several threads, yet each entry holds the stream
// of its file deflated alone, and the encryption's random bytes are drawn
// entry by entry in the archive's order.
TEST_F(FolderZip, EachFileDeflatedAloneAndDrawsInEntryOrder) {
    std::mt19937 rng(7);
    std::vector<std::string> contents;
    for (int i = 0; i < 40; ++i) {
        std::string text;
        while (text.size() < 20000 + 5000 * (size_t)i) text += "line " + std::to_string(rng() % (100 + 50 * i)) + " of file\n";
        if (i % 10 == 3) {  // incompressible: stored
            text.clear();
            for (int k = 0; k < 30000; ++k) text += (char)rng();
        }
        contents.push_back(text);
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        writeText(path("tree") / name, text);
    }
    kpack::Bytes zip = kpack::zipFolder(path("tree"));
    auto archive = readZip(zip);
    ASSERT_EQ(archive.entries.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
        const auto& e = archive.entries[i];
        kpack::Bytes stored(zip.begin() + (long)e.dataOffset, zip.begin() + (long)(e.dataOffset + e.compressedSize));
        const std::string& text = contents[i];
        if (i % 10 == 3) {
            EXPECT_EQ(e.method, 0) << e.name;
            EXPECT_EQ(stored, kpack::Bytes(text.begin(), text.end())) << e.name;
            continue;
        }
        z_stream stream{};
        ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        kpack::Bytes alone(deflateBound(&stream, text.size()));
        stream.next_in = (Bytef*)text.data();
        stream.avail_in = (uInt)text.size();
        stream.next_out = alone.data();
        stream.avail_out = (uInt)alone.size();
        ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        alone.resize(stream.total_out);
        deflateEnd(&stream);
        EXPECT_EQ(e.method, 8) << e.name;
        EXPECT_EQ(stored, alone) << e.name;
    }

    // Draw k fills its bytes with k: each entry's salt tells which draw it got.
    kpack::FolderOptions encrypted;
    encrypted.password = "pw";
    int draws = 0;
    encrypted.random = [&](uint8_t* out, size_t n) {
        std::fill(out, out + n, (uint8_t)draws++);
    };
    zip = kpack::zipFolder(path("tree"), encrypted);
    archive = readZip(zip);
    EXPECT_EQ(draws, 40);
    for (size_t i = 0; i < archive.entries.size(); ++i)
        EXPECT_EQ(zip[archive.entries[i].dataOffset], i) << archive.entries[i].name;
}

// A file that is gone or has changed when its turn comes stops the build
// with what went wrong with the first such file in the archive's order,
// whichever thread read it.
TEST_F(FolderZip, FilesChangedAfterListingRefusedInOrder) {
    for (int i = 0; i < 12; ++i) writeText(path("tree/f" + std::to_string(10 + i) + ".txt"), std::string(5000 + i, 'a' + i));
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message;
    };
    const Case cases[] = {
        {"gone", [&] { fs::remove(path("tree/f14.txt")); }, "cannot open " + path("tree/f14.txt").string()},
        {"grown", [&] { writeText(path("tree/f13.txt"), std::string(9000, 'x')); },
         path("tree/f13.txt").string() + " changed while it was read"},
        {"emptied", [&] { writeText(path("tree/f12.txt"), ""); },
         path("tree/f12.txt").string() + " changed while it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kpack::detail::FolderItem> items = kpack::detail::listFolder(path("tree"), {});
        c.change();
        writeText(path("tree/f19.txt"), "a later file changed too");
        kpack::Bytes bytes;
        kpack::detail::Sink sink(bytes);
        try {
            kpack::detail::writeFolderZip(items, {}, sink);
            ADD_FAILURE() << "not refused";
        } catch (const kpack::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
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
