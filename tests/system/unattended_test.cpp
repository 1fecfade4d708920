// Runs a deployment tool can trust, on the host: -quiet shows no window of
// any kind and answers every question the unattended way, -log writes each
// step as it happens, -extract only unzips, and a run-and-clean-up
// package's own outcomes take Windows Installer's exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"
#include "tools/package_host.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

// The log's lines without their timestamps; every line must have one.
std::vector<std::string> logEvents(const std::string& path) {
    // Group 1 is everything after a date, a time and one space, so the returned events can be
    // compared without the stamp.
    static const std::regex stamped("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$");
    std::vector<std::string> events;
    std::istringstream lines(readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        // getline has already stripped the LF, so a CR LF line still ends in '\r' here; an empty
        // line or a bare LF line fails this check.
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "a line ends with CR LF: " << line;
        // The CR must go before matching, because the pattern's final (.*) is anchored by $ and
        // the expected events hold no CR.
        if (!line.empty()) line.pop_back();
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        events.push_back(m[1]);
    }
    return events;
}

class Unattended : public testing::Test {
protected:
    // run() points TMP and the Windows directory into these folders, so both must exist before any
    // package runs.
    void SetUp() override {
        fs::create_directories(temp.host("tmp"));
        fs::create_directories(temp.host("win/SYSTEM32"));
    }

    // Builds the archive from the entries as local records, then the central directory and its end
    // record. It wraps the archive in the test stub with the given options, writes it under the
    // fixture's folder and returns the host path.
    std::string package(const kpack::Options& options, const std::vector<FixtureEntry>& entries,
                        const std::string& name = "package.exe") {
        ZipFixture zip;
        for (const FixtureEntry& e : entries) zip.local(e);
        zip.centralDirectory().end();
        kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
        std::string path = temp.host(name);
        kpack::writeFile(path, kpack::buildPackage(stubForTests(), archive, options));
        return path;
    }

    // A run-and-clean-up package whose program is setup.exe, started with /norestart before
    // whatever the command line adds.
    std::string tempPackage(const std::string& startMessage = "") {
        kpack::Options options;
        options.tempRun = true;
        options.runCommand = "setup.exe";
        options.runArguments = "/norestart";
        options.startMessage = startMessage;
        return package(options, {storedEntry("setup.exe", "program"), storedEntry("data/a.txt", "alpha")});
    }

    // The fixture's TMP and Windows directory are set first and the caller's prepare runs after
    // them, so a case can undo them, as "no folder" does below.
    PackageRun run(const std::string& packagePath, const std::string& tail, const std::function<void()>& prepare = {}) {
        return runPackage(packagePath, tail, [&] {
            host::setEnvironment("TMP", temp.windows("tmp"));
            host::setWindowsDirectory(temp.windows("win"));
            if (prepare) prepare();
        });
    }

    // The Windows form of the path goes on the command line; the tests read the same file through
    // temp.host("run.log").
    std::string log() const { return temp.windows("run.log"); }

    TempFolder temp;
};

// No dialog, no box, no meter: the overwrite question is answered Yes and
// written to the log word for word, with every step of the run.
TEST_F(Unattended, QuietShowsNoWindowAndLogsWhatABoxWouldHaveSaid) {
    fs::create_directories(temp.host("out"));
    // An existing out/a.txt makes the package ask its overwrite question, which -quiet must answer
    // without a box.
    std::ofstream(temp.host("out/a.txt")) << "old";
    kpack::Options options;
    options.startMessage = "Welcome";
    std::string pkg = package(options, {storedEntry("a.txt", "new"), storedEntry("b/c.txt", "c")});
    PackageRun r = run(pkg, "-quiet -log " + log() + " -auto " + temp.windows("out"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(host::dialogsShown().empty());
    // One registration is allowed, but the empty dialog and box lists show that no window of that
    // class was made.
    EXPECT_EQ(host::count("RegisterClass"), 1u);  // the meter's class, never a window of it
    EXPECT_EQ(readFile(temp.host("out/a.txt")), "new");
    EXPECT_EQ(readFile(temp.host("out/b/c.txt")), "c");
    std::string out = temp.windows("out");
    EXPECT_EQ(logEvents(temp.host("run.log")),
              (std::vector<std::string>{
                  "Started: \"" + temp.windows("package.exe") + "\" -quiet -log " + log() + " -auto " + out,
                  "Message: Welcome",  // the start message, not shown
                  "Target: " + out,
                  "Message: File " + out + "\\a.txt already exists.  Overwrite file?",
                  "Made: " + out + "\\a.txt",
                  "Made: " + out + "\\b\\c.txt",
                  "2 file(s) unzipped successfully",
                  "Exit code: 0",
              }));
}

TEST_F(Unattended, QuietRunAndCleanUpPassesTheProgramsCodeAndLogsTheCleanUp) {
    // Mixed-case switches must still be recognised, and the unknown arguments after the log path
    // are handed to the program.
    PackageRun r = run(tempPackage("Welcome"), " -QUIET -Log " + log() + " /AutoUpgrade=1 -information.txt /s",
                       [] { host::setProgramBehaviour([](const host::ProgramRun&) -> DWORD { return 3010; }); });
    EXPECT_EQ(r.exitCode, 3010);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(host::dialogsShown().empty());
    ASSERT_EQ(host::programRuns().size(), 1u);
    const host::ProgramRun& p = host::programRuns()[0];
    // The package's own /norestart comes first, then the command-line tail as typed.
    EXPECT_EQ(p.commandLine, "\"" + p.application + "\" /norestart /AutoUpgrade=1 -information.txt /s");
    EXPECT_TRUE(p.breakawayAllowed);
    std::vector<std::string> events = logEvents(temp.host("run.log"));
    // At least four events, so the three indexes from the end below stay in range.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 3], "Starting: " + p.commandLine);
    EXPECT_EQ(events[events.size() - 2], "Removed: " + p.directory);
    EXPECT_EQ(events.back(), "Exit code: 3010");
    // The clean-up left nothing in TMP, matching the "Removed" event.
    EXPECT_TRUE(fs::is_empty(temp.host("tmp")));
}

// Written as the run goes: what the log holds while the program runs is
// what a run killed at that moment leaves.
TEST_F(Unattended, TheLogIsWrittenAsTheRunGoes) {
    std::vector<std::string> whileRunning;
    PackageRun r = run(tempPackage(), " -log " + log(), [&] {
        host::setProgramBehaviour([&](const host::ProgramRun&) -> DWORD {
            // Read while the program runs, so this shows what is already on disk at that moment.
            whileRunning = logEvents(temp.host("run.log"));
            return 0;
        });
    });
    EXPECT_EQ(r.exitCode, 0);
    // Started, Target, two Made lines, the unzip summary and Starting; Removed and Exit code come
    // only after the program returns.
    ASSERT_EQ(whileRunning.size(), 6u);
    EXPECT_EQ(whileRunning[0].rfind("Started: ", 0), 0u);
    EXPECT_EQ(whileRunning[1].rfind("Target: ", 0), 0u);
    EXPECT_EQ(whileRunning[2].rfind("Made: ", 0), 0u);
    EXPECT_EQ(whileRunning[4], "2 file(s) unzipped successfully");
    EXPECT_EQ(whileRunning[5].rfind("Starting: ", 0), 0u);
    // The log of a second run follows the first.
    run(tempPackage(), " -log " + log());
    // A full run writes those 6 events plus Removed and Exit code, which is 8. Two runs appended
    // to one file give 16, which is 2 * (6 + 2).
    EXPECT_EQ(logEvents(temp.host("run.log")).size(), 2 * (whileRunning.size() + 2));
}

TEST_F(Unattended, ALogThatCannotBeOpenedEndsTheRunBeforeAnythingIsUnzipped) {
    // The folder does not exist, so the log file cannot be created.
    std::string missing = temp.windows("no-such-folder") + "\\run.log";
    for (bool temporary : {false, true}) {
        kpack::Options options;
        // Auto mode with a default folder would unzip into out without asking, so the missing out
        // folder below proves the run stopped first.
        options.autoMode = true;
        options.defaultFolder = temp.windows("out");
        std::string pkg = temporary ? tempPackage() : package(options, {storedEntry("a.txt", "a")});
        PackageRun r = run(pkg, " -log " + missing);
        // A run-and-clean-up package reports its own failure as 1603, and an ordinary one as 2.
        EXPECT_EQ(r.exitCode, temporary ? 1603 : 2);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].text, "Can't create output file: " + missing);
        EXPECT_FALSE(fs::exists(temp.host("out")));
        EXPECT_TRUE(host::programRuns().empty());
        EXPECT_TRUE(fs::is_empty(temp.host("tmp")));
    }
}

TEST_F(Unattended, ExtractOnlyUnzipsAndRunsNothing) {
    PackageRun r = run(tempPackage("Welcome"), " -quiet -extract " + temp.windows("payload"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(host::programRuns().empty());
    EXPECT_EQ(readFile(temp.host("payload/data/a.txt")), "alpha");
    EXPECT_TRUE(fs::exists(temp.host("payload/setup.exe")));
    EXPECT_TRUE(fs::is_empty(temp.host("tmp")));
}

// temporary picks the package kind, tail is appended to the command line, prepare sets up the host
// before the run, and exitCode is the expected result.
struct CodeCase {
    const char* what;
    bool temporary;
    const char* tail;
    std::function<void()> prepare;
    int exitCode;
};

// The package's own outcomes: 1 and 2 in an ordinary package, Windows
// Installer's 1602 (cancelled or declined) and 1603 (failed) in a
// run-and-clean-up package, so that they cannot be taken for the program's.
TEST_F(Unattended, ExitCodesOfEveryOutcome) {
    // "program's own 2" shows the program's code passes through unchanged. In a run-and-clean-up
    // package it cannot be confused with the package's 1603, because the package's own failures
    // use the installer codes.
    const std::vector<CodeCase> cases = {
        {"declined", false, "", [] { host::queueAnswer(IDCANCEL); }, 1},
        {"declined", true, "", [] { host::queueAnswer(IDCANCEL); }, 1602},
        {"program cannot start", true, " -quiet", [] { host::setProgramStartFails(193); }, 1603},
        {"program's own 2", true, " -quiet", [] { host::setProgramBehaviour([](const host::ProgramRun&) -> DWORD { return 2; }); }, 2},
        {"a percent sign for an .exe", true, " -quiet %PATH%", [] {}, 0},  // an .exe takes it as it is
        {"no folder", true, " -quiet", [] { host::clearEnvironment("TMP"); host::setWindowsDirectory("Q:\\nowhere"); }, 1603},
    };
    for (const CodeCase& c : cases) {
        kpack::Options options;
        options.startMessage = "Welcome";
        // The OK/Cancel start prompt is the question that a queued IDCANCEL declines.
        options.startPrompt = kpack::StartPrompt::OkCancel;
        options.autoMode = true;
        options.defaultFolder = temp.windows("out");
        // The run-and-clean-up variant copies the shared options and clears auto mode and the
        // default folder, so the files go to a temporary folder instead.
        std::string pkg = c.temporary ? [&] {
            kpack::Options t = options;
            t.defaultFolder.clear();
            t.autoMode = false;
            t.tempRun = true;
            t.runCommand = "setup.exe";
            return package(t, {storedEntry("setup.exe", "program")});
        }()
                                      : package(options, {storedEntry("a.txt", "a")});
        PackageRun r = run(pkg, c.tail, c.prepare);
        // "declined" names two cases, so the package kind is added to tell them apart.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << (c.temporary ? " (run and clean up)" : "");
    }
}

TEST_F(Unattended, AnEncryptedPackageCannotBeUnzippedQuietly) {
    std::string plain = "secret";
    FixtureEntry e = storedEntry("a.txt", plain);
    // Bit 0 of the general-purpose flags marks the entry as encrypted.
    e.flags = 1;
    // The traditional encryption header's check byte is the CRC's high byte, as it is for an entry
    // without a data descriptor.
    e.data = encryptTraditional("pw", plain, (uint8_t)(crc32Of(plain) >> 24));
    for (bool temporary : {false, true}) {
        kpack::Options options;
        options.defaultFolder = temp.windows("out");
        if (temporary) {
            options.defaultFolder.clear();
            options.tempRun = true;
            options.runCommand = "a.txt";
        }
        // No password is given, and -quiet cannot ask for one, so the only trace is the log
        // message checked below.
        PackageRun r = run(package(options, {e}), " -quiet -log " + log());
        // The same outcome codes apply as for any other failure: 1603 for run-and-clean-up, 2
        // otherwise.
        EXPECT_EQ(r.exitCode, temporary ? 1603 : 2);
        EXPECT_TRUE(r.boxes.empty());
        std::vector<std::string> events = logEvents(temp.host("run.log"));
        EXPECT_NE(std::find(events.begin(), events.end(), "Message: No password specified"), events.end());
        EXPECT_FALSE(fs::exists(temp.host("out/a.txt")));
    }
}

}  // namespace
