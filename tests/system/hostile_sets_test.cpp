// Hostile spanned sets: sets made by the packager, then damaged in one way
// each, the damage drawn from fixed seeds. Whatever the damage, a run keeps
// to its target and leaves every volume as it was, and a run that reports
// success has made exactly the tree of the undamaged set.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "builder/package_builder.h"
#include "tests/support/confined_run.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

const char kPassword[] = "secret";

// Each kind of damage a disk can come with.
enum class Damage {
    Empty,           // the volume file holds nothing
    Random,          // random bytes of the volume's size
    Zeros,           // zeros of the volume's size
    Text,            // a text file in its place
    Cut,             // cut short, not at a record's start
    Signature,       // a local header's signature overwritten
    Streamed,        // a local header's sizes and CRC zeroed, bit 3 set
    FlipData,        // one byte of an entry's data changed
    InsertAtRecord,  // stray bytes in front of a local header
    Appended,        // stray bytes after the volume's end
    Swapped,         // two volumes exchanged
    Count
};

const char* const kDamageNames[] = {"empty",      "random", "zeros",     "text",     "cut",    "signature",
                                    "streamed",   "flip",   "insert",    "appended", "swapped"};

struct BaseSet {
    bool exeVolumes;
    std::vector<std::string> files;  // as runConfinedSet takes them
    std::vector<size_t> records;     // per file: offsets of local headers
    std::vector<std::pair<size_t, size_t>> data;  // per file: an entry-data span of at least 8 bytes, or {0, 0}
};

std::vector<size_t> localHeaders(const std::string& bytes) {
    std::vector<size_t> at;
    for (size_t p = bytes.find("PK\x03\x04"); p != std::string::npos; p = bytes.find("PK\x03\x04", p + 1))
        at.push_back(p);
    return at;
}

// An archive with every kind of entry a set carries: stored, deflated,
// encrypted either way, a folder, a descriptor after real sizes.
std::string sampleArchive() {
    ZipFixture zip;
    zip.local(storedEntry("docs/", ""));
    zip.local(storedEntry("docs/readme.txt", patternBytes(3000, 1)));
    zip.local(deflatedEntry("docs/table.csv", patternBytes(12000, 2)));
    std::string secret = patternBytes(2500, 3);
    FixtureEntry e = storedEntry("secret.bin", secret);
    e.flags = 0x1;
    e.data = encryptTraditional(kPassword, secret, (uint8_t)(crc32Of(secret) >> 24));
    zip.local(e);
    FixtureEntry d = deflatedEntry("packed.bin", patternBytes(9000, 4));
    d.flags = 0x1 | 0x8;
    d.time = 0x5A00;
    d.data = encryptTraditional(kPassword, d.data, 0x5A);
    d.descriptor = dataDescriptor(crc32Of(d.content), (uint32_t)d.data.size(), (uint32_t)d.content.size());
    zip.local(d);
    zip.local(storedEntry("empty.txt", ""));
    zip.local(storedEntry("last.txt", "the last file\n"));
    zip.centralDirectory().end();
    return zip.bytes();
}

BaseSet makeSet(bool exeVolumes, uint64_t spare) {
    std::string zip = sampleArchive();
    kpack::Bytes archive(zip.begin(), zip.end());
    kpack::Options options;
    options.overwrite = true;
    options.defaultFolder = "Z:\\out";
    options.languages = "en";  // the disks' sizes are measured without the languages
    kpack::Bytes stub = syntheticStub();
    uint64_t alone =
        kpack::buildSpannedSet(stub, archive, options, "SETUP.EXE", {0xFFFFFFFF, false})[0].files[0].bytes.size();
    BaseSet set{exeVolumes, {}, {}, {}};
    for (const kpack::SpannedDisk& disk : kpack::buildSpannedSet(stub, archive, options, "SETUP.EXE",
                                                                 {alone + spare, exeVolumes})) {
        for (const std::string name : {"SETUP.EXE", "SETUP.ZIP"})
            for (const kpack::VolumeFile& f : disk.files)
                if (f.name == name) set.files.emplace_back(f.bytes.begin(), f.bytes.end());
    }
    for (const std::string& file : set.files) {
        std::vector<size_t> at = localHeaders(file);
        set.records.push_back(at.empty() ? 0 : at.back());
        // Eight bytes of the data of the first entry on the volume that has
        // that much there; else the start of a volume that continues data.
        std::pair<size_t, size_t> span{0, at.empty() || at.front() >= 8 ? 8 : 0};
        for (size_t h : at) {
            if (h + 30 > file.size()) break;
            auto le = [&](size_t p) { return (size_t)(uint8_t)file[p] | (size_t)(uint8_t)file[p + 1] << 8; };
            size_t size = le(h + 18) | le(h + 20) << 16;
            size_t data = h + 30 + le(h + 26) + le(h + 28);
            if (size >= 8 && data + 8 <= file.size()) {
                span = {data, 8};
                break;
            }
        }
        if (span.first + span.second > file.size()) span = {0, 0};
        set.data.push_back(span);
    }
    return set;
}

struct Case {
    Damage damage;
    size_t volume;  // the damaged file
    std::vector<std::string> files;
};

// One damaged copy of `set`, drawn from `rng`; volume 0 (the package) is
// left alone, its damage is the start-up checks' business.
Case damage(const BaseSet& set, std::mt19937& rng) {
    auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
    Case c{(Damage)pick((size_t)Damage::Count), 1 + pick(set.files.size() - 1), set.files};
    std::string& v = c.files[c.volume];
    std::string noise;
    for (size_t i = 0, n = 1 + pick(40); i < n; ++i) noise += (char)(rng() & 0xFF);
    std::vector<size_t> headers = localHeaders(v);
    switch (c.damage) {
    case Damage::Empty: v.clear(); break;
    case Damage::Random: v = patternBytes(v.size(), (unsigned)rng()); break;
    case Damage::Zeros: v.assign(v.size(), '\0'); break;
    case Damage::Text: v = "Notes for the meeting on Monday.\r\nBring the figures.\r\n"; break;
    case Damage::Cut: {
        // A cut at a record's start cannot be told from a volume that ends
        // there: the walk sees whole records on both sides.
        size_t at = 1 + pick(v.size() - 1);
        for (size_t h : headers)
            if (h == at) ++at;
        v.resize(std::min(at, v.size()));
        break;
    }
    case Damage::Signature:
        if (!headers.empty()) v.replace(headers[pick(headers.size())], 4, "PK\x03\x05");
        else v.replace(0, std::min<size_t>(4, v.size()), "XXXX");
        break;
    case Damage::Streamed:
        if (!headers.empty()) {
            size_t h = headers[pick(headers.size())];
            if (h + 30 <= v.size()) {
                v[h + 6] = (char)(v[h + 6] | 0x8);
                v.replace(h + 14, 12, std::string(12, '\0'));
            }
        } else if (!v.empty()) {
            v[0] = (char)~v[0];
        }
        break;
    case Damage::FlipData: {
        auto [from, length] = set.data[c.volume];
        if (length) v[from + pick(length)] ^= (char)(1 + pick(255));
        else if (!v.empty()) v[v.size() - 1] ^= 0x40;
        break;
    }
    case Damage::InsertAtRecord:
        v.insert(headers.empty() ? 0 : headers[pick(headers.size())], noise);
        break;
    case Damage::Appended: v += noise; break;
    case Damage::Swapped: {
        size_t other = 1 + pick(set.files.size() - 1);
        if (other == c.volume) other = c.volume == 1 ? set.files.size() - 1 : 1;
        if (other != c.volume && other != 0) std::swap(c.files[c.volume], c.files[other]);
        else v += noise;  // a set of one volume: nothing to swap with
        break;
    }
    case Damage::Count: break;
    }
    return c;
}

// Names with the size and CRC of their bytes: a difference reads short.
std::map<std::string, std::string> digests(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : tree) out[name] = digest(bytes);
    return out;
}

class HostileSets : public testing::Test {
protected:
    TempFolder scratch;
};

TEST_F(HostileSets, NoDamagedSetReportsSuccess) {
    struct Base {
        bool exeVolumes;
        uint64_t spare;
        unsigned seed;
    };
    const Base bases[] = {{false, 6000, 1}, {true, 6000, 2}, {false, 11000, 3}, {true, 9000, 4}};
    const unsigned kCasesPerSet = 90;
    unsigned failures = 0, successes = 0;
    for (const Base& b : bases) {
        BaseSet set = makeSet(b.exeVolumes, b.spare);
        SCOPED_TRACE(std::string(b.exeVolumes ? ".EXE" : ".ZIP") + " volumes, " + std::to_string(set.files.size()) +
                     " files");
        ASSERT_GE(set.files.size(), 3u);
        ConfinedRun whole = runConfinedSet(scratch.hostPath(), set.files, set.exeVolumes, true, kPassword);
        ASSERT_EQ(0, whole.exitCode);
        ASSERT_TRUE(whole.escapes.empty());
        std::map<std::string, std::string> expected = confinedTree(scratch.hostPath());
        ASSERT_EQ(7u, expected.size());

        std::mt19937 rng(b.seed);
        for (unsigned i = 0; i < kCasesPerSet; ++i) {
            Case c = damage(set, rng);
            SCOPED_TRACE("case " + std::to_string(i) + ": " + kDamageNames[(int)c.damage] + " volume " +
                         std::to_string(c.volume));
            ConfinedRun run = runConfinedSet(scratch.hostPath(), c.files, set.exeVolumes, i % 3 != 0, kPassword);
            EXPECT_TRUE(run.escapes.empty()) << testing::PrintToString(run.escapes);
            if (run.exitCode == 0) {
                ++successes;
                EXPECT_EQ(digests(expected), digests(confinedTree(scratch.hostPath())));
            } else {
                ++failures;
                EXPECT_EQ(2, run.exitCode);
            }
        }
    }
    // The damage is real: most cases must fail.
    EXPECT_GT(failures, successes);
}

// Inputs the span_fuzz target once took for escapes, replayed: a package
// whose own header runs it unattended into a relative default folder, which
// is made beside the package on disk 1, as start-up intends.
TEST_F(HostileSets, FuzzFindingsStayConfined) {
    fs::path folder = fs::path(KESTRA_SOURCE_DIR) / "tests/fixtures/span_fuzz";
    unsigned replayed = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        SCOPED_TRACE(item.path().filename().string());
        std::string bytes = readFile(item.path().string());
        SetInput set;
        ASSERT_TRUE(decodeSetInput((const uint8_t*)bytes.data(), bytes.size(), set));
        ConfinedRun run = runConfinedSet(scratch.hostPath(), set.files, set.exeVolumes, set.autoMode, kPassword);
        EXPECT_TRUE(run.escapes.empty()) << testing::PrintToString(run.escapes);
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
