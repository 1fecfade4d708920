// Damaged packages: bytes flipped or cut off at many places of real
// packages (deflated, stored and encrypted entries, one archive written by
// Info-ZIP). Every run must end, either with a message box with the stop
// icon or with the whole tree unzipped, and must make nothing outside its
// target folder. Crashes and undefined behaviour show under the sanitizers
// of the host-asan build; a run that hangs is stopped by a watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder/package_builder.h"
#include "format/package_format.h"
#include "tests/support/confined_run.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/trees.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

const char password[] = "secret";

// Ends the test program when one run takes longer than a person would wait.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        since_ = std::chrono::steady_clock::now();
        ++generation_;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            unsigned seen = generation_;
            if (!wake_.wait_for(lock, limit_, [&] { return done_ || generation_ != seen; }) && !what_.empty() &&
                std::chrono::steady_clock::now() - since_ >= limit_) {
                std::fprintf(stderr, "corruption sweep: %s still runs after %lld s\n", what_.c_str(),
                             (long long)limit_.count());
                std::abort();
            }
        }
    }
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    unsigned generation_ = 0;
    std::string what_;
    std::chrono::steady_clock::time_point since_;
    std::thread thread_;
};

std::string namesOf(const std::map<std::string, std::string>& tree) {
    std::string names;
    for (const auto& [name, bytes] : tree) names += (names.empty() ? "" : ", ") + name;
    return names;
}

// The contents of a tree's non-empty files as digests, sorted: a damaged
// name may put a file under another name, or turn a folder entry into an
// empty file, without any check noticing; but every file's bytes must be
// whole.
std::vector<std::string> contentsOf(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : tree)
        if (name.back() != '/' && !bytes.empty()) contents.push_back(digest(bytes));
    std::sort(contents.begin(), contents.end());
    return contents;
}

struct Package {
    std::string label;
    std::string bytes;
    size_t archiveStart = 0;  // where the configuration texts and the archive begin
};

class CorruptionSweep : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.host("tree/docs/deep"));
        fs::create_directories(temp.host("tree/empty"));
        writeFile(temp.host("tree/readme.txt"), std::string(2000, 'r') + patternBytes(300, 3));
        writeFile(temp.host("tree/docs/noise.bin"), patternBytes(500, 4));  // too random to shrink: stored
        writeFile(temp.host("tree/docs/deep/table.csv"), patternBytes(1500, 5) + std::string(900, ','));
        writeFile(temp.host("tree/docs/zero.txt"), "");
        expected = treeContents(temp.host("tree"));
        fs::create_directories(temp.host("run"));
    }

    Package make(const std::string& label, const kpack::Bytes& zip) {
        kpack::Options options;
        options.defaultFolder = "C:\\Kestra";
        kpack::Bytes built = kpack::buildPackage(syntheticStub(), zip, options);
        kpack::Inspection inspection = kpack::inspectPackage(built);
        return {label, std::string(built.begin(), built.end()), inspection.configOffset};
    }

    // One damaged package run; failures name the case.
    void check(const std::string& what, const std::string& package, bool autoMode) {
        watchdog.start(what);
        ConfinedRun run = runConfined(temp.host("run"), package, autoMode, password);
        ASSERT_NE(run.exitCode, -1) << what << ": the host found no header record to start from";
        ++runs;
        for (const std::string& escape : run.escapes) ADD_FAILURE() << what << ": outside the target: " << escape;
        bool stopped = std::any_of(run.boxes.begin(), run.boxes.end(),
                                   [](const host::MessageBoxRecord& box) { return (box.type & 0xF0) == MB_ICONSTOP; });
        if (stopped) {
            ++messages;
            return;
        }
        // No message: every file made must be whole.
        std::map<std::string, std::string> made = treeContents(temp.host("run/out"));
        EXPECT_EQ(contentsOf(made), contentsOf(expected)) << what << ": no message, yet the files are not whole: "
                                                          << namesOf(made);
    }

    void sweep(const Package& p) {
        // Every package unzips whole before it is damaged.
        ConfinedRun clean = runConfined(temp.host("run"), p.bytes, true, password);
        ASSERT_TRUE(clean.boxes.empty()) << p.label << ": " << clean.boxes[0].text;
        ASSERT_EQ(treeContents(temp.host("run/out")), expected) << p.label;

        static const unsigned char masks[] = {0x01, 0x80, 0xFF, 0x20, 0x10};
        unsigned n = 0;
        auto flip = [&](size_t at) {
            std::string damaged = p.bytes;
            unsigned char mask = masks[n % sizeof masks];
            damaged[at] = (char)(damaged[at] ^ mask);
            char what[96];
            std::snprintf(what, sizeof what, "%s, byte %zu ^ 0x%02x", p.label.c_str(), at, mask);
            check(what, damaged, n++ % 4 != 3);
        };
        // The stub and its header record sparsely (its CRC guards most of
        // it), the texts and the archive densely.
        for (size_t at = 0; at < p.archiveStart; at += 61) flip(at);
        for (size_t at = p.archiveStart; at < p.bytes.size(); at += 6) flip(at);
        // Cut at many places, the last byte included.
        // (A file cut before the end of its header record is no program.)
        const size_t headerEnd = SYNTHETIC_HEADER_OFFSET + SFX_HEADER_SIZE;
        for (size_t length = headerEnd; length < p.bytes.size(); length += (p.bytes.size() - headerEnd) / 40 + 1) {
            std::string what = p.label + ", cut to " + std::to_string(length) + " bytes";
            check(what, p.bytes.substr(0, length), length % 2 == 0);
        }
        check(p.label + ", last byte cut", p.bytes.substr(0, p.bytes.size() - 1), true);
    }

    TempFolder temp;
    std::map<std::string, std::string> expected;
    Watchdog watchdog{std::chrono::seconds(20)};
    unsigned runs = 0, messages = 0;
};

TEST_F(CorruptionSweep, TheConfinedRunSeesAnythingMadeBesideTheTarget) {
    writeFile(temp.host("run/stray.txt"), "x");
    ConfinedRun run = runConfined(temp.host("run"), std::string(100, 'x'), true, password);
    EXPECT_EQ(run.escapes, (std::vector<std::string>{"found stray.txt"}));
}

TEST_F(CorruptionSweep, DamagedPackagesEndWithAMessageOrTheWholeTree) {
    std::vector<Package> packages;
    packages.push_back(make("deflated and stored", kpack::zipFolder(temp.host("tree"))));
    kpack::FolderOptions secret;
    secret.password = password;
    secret.random = [](uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
    };
    packages.push_back(make("AES-256", kpack::zipFolder(temp.host("tree"), secret)));
    secret.encryption = kpack::Encryption::Traditional;
    packages.push_back(make("traditional encryption", kpack::zipFolder(temp.host("tree"), secret)));
    std::string command = "cd '" + temp.host("tree") + "' && zip -qr0 -X ../stored.zip .";
    ASSERT_EQ(std::system(command.c_str()), 0) << "Info-ZIP zip is needed";
    kpack::Bytes stored = kpack::readFile(temp.host("stored.zip"));
    packages.push_back(make("Info-ZIP stored", stored));

    for (const Package& p : packages) sweep(p);
    RecordProperty("runs", (int)runs);
    // Most damage is caught by a check; a sweep where none was would test nothing.
    EXPECT_GT(messages, runs / 2);
}

}  // namespace
