// Run-and-clean-up packages on the host: the fresh folder below the
// temporary folder, the program's start, command line, wait and exit code,
// and the removal of the folder on every way out, without following links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

// The entries directly in a folder, not below it, sorted so comparisons do not depend on the order
// the directory lists them in; an empty result shows the folder was cleaned up.
std::vector<std::string> namesIn(const std::string& hostFolder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(hostFolder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts trace lines that equal `line` in full, so "Sleep 100" is not matched by a sleep of any
// other length.
unsigned traced(const std::string& line) {
    unsigned n = 0;
    for (const std::string& l : host::trace()) n += l == line;
    return n;
}

class TempRun : public testing::Test {
protected:
    // TMP points at tmp, so it must exist before a run; only NoTemporaryFolderNoRun points it
    // somewhere else.
    void SetUp() override { fs::create_directories(temp.host("tmp")); }

    // The archive holds the program (the bytes "MZ program"), data\a.txt, and big.bin when bigFile
    // is given. The package runs the program with "/norestart" from a temporary folder, and every
    // call rewrites the same package.exe.
    std::string makePackage(const std::string& program = "setup.exe", const std::string& bigFile = "") {
        ZipFixture zip;
        zip.local(storedEntry(program, "MZ program")).local(storedEntry("data\\a.txt", "alpha"));
        if (!bigFile.empty()) zip.local(storedEntry("big.bin", bigFile));
        zip.centralDirectory().end();
        kpack::Options options;
        options.tempRun = true;
        options.runCommand = program;
        options.runArguments = "/norestart";
        kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
        std::string path = temp.host("package.exe");
        kpack::writeFile(path, kpack::buildPackage(stubForTests(), archive, options));
        return path;
    }

    // Runs the package with TMP set to tmp\; `prepare` scripts the rest.
    PackageRun run(const std::string& tail, const std::function<void()>& prepare = {}) {
        // A fresh default package is built on every call.
        std::string package = makePackage();
        return runPackage(package, tail, [&] {
            // TMP is set before `prepare` runs, so `prepare` can point it somewhere else.
            host::setEnvironment("TMP", temp.windows("tmp"));
            if (prepare) prepare();
        });
    }

    // The host path of a folder the program saw.
    std::string hostOf(const std::string& windowsFolder) const {
        // Strips the tmp prefix and its backslash: "<tmp>\kestra-0000dddd" becomes
        // temp.host("tmp") + "/kestra-0000dddd". Only a folder directly below tmp maps correctly,
        // since no further backslash is turned into a slash.
        std::string base = temp.windows("tmp");
        return temp.host("tmp") + "/" + windowsFolder.substr(base.size() + 1);
    }

    TempFolder temp;
};

TEST_F(TempRun, RunsTheProgramFromAFreshFolderWaitsAndPassesItsExitCodeOn) {
    std::vector<std::string> filesSeen;
    PackageRun r = run(" /passive", [&] {
        host::setProgramBehaviour([&](const host::ProgramRun& p) -> DWORD {
            // The folder is listed while the program is running, before any clean-up; 3010 must
            // come out as the package's exit code.
            filesSeen = namesIn(hostOf(p.directory));
            return 3010;
        });
    });
    EXPECT_EQ(r.exitCode, 3010);
    EXPECT_TRUE(r.boxes.empty());
    ASSERT_EQ(host::programRuns().size(), 1u);
    const host::ProgramRun& p = host::programRuns()[0];
    std::string prefix = temp.windows("tmp") + "\\kestra-";
    EXPECT_EQ(p.directory.rfind(prefix, 0), 0u) << p.directory;
    // Eight characters follow "kestra-", as in kestra-0000dddd.
    EXPECT_EQ(p.directory.size(), prefix.size() + 8);
    EXPECT_EQ(p.application, p.directory + "\\setup.exe");
    // The quoted program path comes first, then the run arguments, then the command-line tail.
    EXPECT_EQ(p.commandLine, "\"" + p.directory + "\\setup.exe\" /norestart /passive");
    EXPECT_TRUE(p.flags & CREATE_SUSPENDED);
    EXPECT_TRUE(p.inJob);
    EXPECT_TRUE(p.waited);
    EXPECT_EQ(filesSeen, (std::vector<std::string>{"data", "setup.exe"}));
    // After the run the whole temporary folder is gone.
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

struct TailCase {
    const char* tail;
    // Expected text after " /norestart", with the package's own option taken out.
    const char* passed;  // after the run arguments
};

class TempRunTail : public TempRun, public testing::WithParamInterface<TailCase> {};

// A first AUTO or NOAUTO option is the package's own and takes no folder;
// everything else goes to the program as written.
TEST_P(TempRunTail, PassesWhatFollowsThePackagesOwnOption) {
    PackageRun r = run(GetParam().tail);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(host::programRuns().size(), 1u);
    const host::ProgramRun& p = host::programRuns()[0];
    EXPECT_EQ(p.commandLine, "\"" + p.application + "\" /norestart" + GetParam().passed);
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

// -auto and -NOAUTO are dropped in either case, and C:\elsewhere then goes to the program rather
// than being taken as a folder; in " /s /auto" the first option is /s, so both words pass.
INSTANTIATE_TEST_SUITE_P(Cases, TempRunTail,
                         testing::Values(TailCase{"", ""}, TailCase{" /passive /log x.txt", " /passive /log x.txt"},
                                         TailCase{" -auto /passive", " /passive"}, TailCase{" -NOAUTO", ""},
                                         TailCase{" -auto C:\\elsewhere", " C:\\elsewhere"},
                                         TailCase{" /s /auto", " /s /auto"}));

TEST_F(TempRun, NeverReusesANameThatExists) {
    fs::create_directories(temp.host("tmp/kestra-0000aaaa"));
    writeFile(temp.host("tmp/kestra-0000aaaa/planted.txt"), "mine");
    writeFile(temp.host("tmp/kestra-0000bbbb"), "a file");
    fs::create_directory_symlink(temp.host("tmp/kestra-0000aaaa"), temp.host("tmp/kestra-0000cccc"));
    // Random values become eight hex digits, so 0xaaaa gives kestra-0000aaaa. The names taken by a
    // folder, a file and a link are each skipped, and the fourth value is used.
    PackageRun r = run("", [] { host::setRandomValues({0xaaaa, 0xbbbb, 0xcccc, 0xdddd}); });
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(host::programRuns().size(), 1u);
    EXPECT_EQ(host::programRuns()[0].directory, temp.windows("tmp") + "\\kestra-0000dddd");
    EXPECT_EQ(namesIn(temp.host("tmp")),
              (std::vector<std::string>{"kestra-0000aaaa", "kestra-0000bbbb", "kestra-0000cccc"}));
    // What was planted under the skipped names keeps its contents.
    EXPECT_EQ(readFile(temp.host("tmp/kestra-0000aaaa/planted.txt")), "mine");
    EXPECT_EQ(readFile(temp.host("tmp/kestra-0000bbbb")), "a file");
}

// Links that the program leaves in the folder (to a folder and to a file
// outside it) go themselves; what they point to stays whole.
TEST_F(TempRun, RemovesPlantedLinksWithoutTouchingWhatTheyPointTo) {
    fs::create_directories(temp.host("keep/inner"));
    writeFile(temp.host("keep/inner/k.txt"), "kept");
    writeFile(temp.host("keep/f.txt"), "kept too");
    PackageRun r = run("", [&] {
        host::setProgramBehaviour([&](const host::ProgramRun& p) -> DWORD {
            std::string folder = hostOf(p.directory);
            // The program leaves a folder link inside data, a link to a file outside, and a link
            // whose target does not exist.
            fs::create_directory_symlink(temp.host("keep"), folder + "/data/junction");
            fs::create_symlink(temp.host("keep/f.txt"), folder + "/file-link");
            fs::create_symlink(temp.host("missing"), folder + "/dangling");
            return 0;
        });
    });
    EXPECT_EQ(r.exitCode, 0);
    // Every link is removed along with the folder, while what they point to under keep stays.
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
    EXPECT_EQ(readFile(temp.host("keep/inner/k.txt")), "kept");
    EXPECT_EQ(readFile(temp.host("keep/f.txt")), "kept too");
}

TEST_F(TempRun, LeavesAFileInUseAfterRetryingAndStillEnds) {
    PackageRun r = run("", [&] {
        host::setProgramBehaviour([&](const host::ProgramRun& p) -> DWORD {
            // The locked program file cannot be removed, so clean-up gives up on it but keeps the
            // program's own code, 1603.
            host::lockFile(p.directory + "\\setup.exe");
            return 1603;
        });
    });
    EXPECT_EQ(r.exitCode, 1603);
    // 4500 ms of sleeping in all, 9 × 500, before it gives up.
    EXPECT_EQ(host::sleptMilliseconds(), 9u * 500u);
    std::vector<std::string> left = namesIn(temp.host("tmp"));
    ASSERT_EQ(left.size(), 1u);
    // Only the locked file is left; everything else in the folder is removed.
    EXPECT_EQ(namesIn(temp.host("tmp/" + left[0])), std::vector<std::string>{"setup.exe"});
}

TEST_F(TempRun, WaitsUntilTheJobHoldsNoProcess) {
    PackageRun r = run("", [] {
        // The job reports a live process for three queries and then none; each busy query is
        // followed by a 100 ms sleep.
        host::setJobLingers(3);
        host::setProgramBehaviour([](const host::ProgramRun&) -> DWORD { return 7; });
    });
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(traced("QueryInformationJobObject 1"), 3u);
    EXPECT_EQ(traced("QueryInformationJobObject 0"), 1u);
    EXPECT_EQ(traced("Sleep 100"), 3u);
}

// Without a job (an older system, or a job that cannot be made) the
// program's own process is waited for.
TEST_F(TempRun, WithoutAJobWaitsForTheProcessAlone) {
    for (bool hidden : {false, true}) {
        PackageRun r = run("", [&] {
            // The two ways of having no job: CreateJobObjectW missing from the kernel's exports,
            // or job creation failing.
            if (hidden) host::hideKernelExport("CreateJobObjectW");
            else host::setJobsUnavailable(true);
            host::setProgramBehaviour([](const host::ProgramRun&) -> DWORD { return 5; });
        });
        EXPECT_EQ(r.exitCode, 5);
        ASSERT_EQ(host::programRuns().size(), 1u);
        EXPECT_FALSE(host::programRuns()[0].inJob);
        EXPECT_TRUE(host::programRuns()[0].waited);
        EXPECT_EQ(host::count("QueryInformationJobObject"), 0u);
        EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
    }
}

TEST_F(TempRun, OpensOtherFilesThroughTheShellAndWaitsForTheirProcess) {
    // A file that is not an .exe is opened through the shell.
    std::string package = makePackage("install.msi");
    PackageRun r = runPackage(package, " /passive", [&] {
        host::setEnvironment("TMP", temp.windows("tmp"));
        host::setProgramBehaviour([](const host::ProgramRun&) -> DWORD { return 3010; });
    });
    EXPECT_EQ(r.exitCode, 3010);
    ASSERT_EQ(host::programRuns().size(), 1u);
    const host::ProgramRun& p = host::programRuns()[0];
    EXPECT_TRUE(p.throughShell);
    EXPECT_EQ(p.application, p.directory + "\\install.msi");
    // Through the shell, the command line holds the arguments alone, without the file's path.
    EXPECT_EQ(p.commandLine, "/norestart /passive");
    // SEE_MASK_NOCLOSEPROCESS keeps a process handle, which is what the wait uses.
    EXPECT_EQ(p.flags, (DWORD)(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOZONECHECKS));
    EXPECT_TRUE(p.waited);
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

// The package's own failures end with Windows Installer's 1603, which no
// program's own code is taken for.
TEST_F(TempRun, AProgramThatCannotStartIsNamedAndEndsWith1603) {
    // Starting the program fails with error 193: the box names the code and the command, the exit
    // is 1603, and the folder is still removed.
    PackageRun r = run("", [] { host::setProgramStartFails(193); });
    EXPECT_EQ(r.exitCode, 1603);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "Error 193 running command setup.exe");
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

TEST_F(TempRun, ACancelledRunStartsNothingAndLeavesNoFolder) {
    // 8 × 32768 = 262144 bytes, so unzipping takes more than one write and the hook can press
    // Escape at the first.
    std::string package = makePackage("setup.exe", patternBytes(8 * 32768));
    PackageRun r = runPackage(package, "", [&] {
        host::setEnvironment("TMP", temp.windows("tmp"));
        host::setWriteHook([](unsigned index) {
            if (index == 0) {
                host::Action escape;
                escape.kind = host::Action::Key;
                escape.value = VK_ESCAPE;
                host::performAction(escape);
            }
        });
        // Yes is queued as the answer for the next box that is shown.
        host::queueAnswer(IDYES);
    });
    // 1602 rather than 1603: the run is cancelled, and nothing is started.
    EXPECT_EQ(r.exitCode, 1602);  // the user cancelled
    EXPECT_TRUE(host::programRuns().empty());
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

TEST_F(TempRun, NoTemporaryFolderNoRun) {
    // TMP names a folder that does not exist, so the run folder cannot be made beneath it.
    PackageRun r = run("", [&] { host::setEnvironment("TMP", temp.windows("no-such-folder")); });
    EXPECT_EQ(r.exitCode, 1603);
    ASSERT_EQ(r.boxes.size(), 1u);
    // The message starts with the folder to be made, quoted, and the text after it is not checked.
    EXPECT_EQ(r.boxes[0].text.find("Could not create \"" + temp.windows("no-such-folder") + "\\\""), 0u)
        << r.boxes[0].text;
    EXPECT_TRUE(host::programRuns().empty());
}

}  // namespace
