// Paths, command lines and texts in any script, end to end on the host:
// texts of the package in the code page it records, variables in its
// default folder, names shown exactly, a command tail passed on as it came
// (and quoted as cmd.exe needs for a batch program), and the temporary
// folder made for the running user only and removed without ever leaving it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "resources/resource_numbers.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"
#include "tools/package_host.h"

using namespace kestra_test;
namespace fs = std::filesystem;

namespace {

const uint16_t kUtf8Name = 0x800;

FixtureEntry utf8Entry(const std::string& name, const std::string& content) {
    FixtureEntry e = storedEntry(name, content);
    e.flags = kUtf8Name;
    return e;
}

std::vector<std::string> namesIn(const std::string& hostFolder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(hostFolder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool traceHas(const std::string& prefix) {
    for (const std::string& line : host::trace())
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// Whether the run created a file whose path ends with `name`.
bool created(const std::string& name) {
    for (const std::string& line : host::trace())
        if (line.rfind("CreateFile ", 0) == 0 && line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

std::string traceLine(const std::string& prefix) {
    for (const std::string& line : host::trace())
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}

class Everywhere : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp.host("tmp"));
        fs::create_directories(temp.host("win/SYSTEM32"));
    }

    std::string package(const kpack::Options& options, const std::vector<FixtureEntry>& entries) {
        ZipFixture zip;
        for (const FixtureEntry& e : entries) zip.local(e);
        zip.centralDirectory().end();
        kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
        std::string path = temp.host("package.exe");
        kpack::writeFile(path, kpack::buildPackage(stubForTests(), archive, options));
        return path;
    }

    kpack::Options tempRun(const std::string& program) {
        kpack::Options options;
        options.tempRun = true;
        options.runCommand = program;
        return options;
    }

    std::vector<FixtureEntry> programFiles(const std::string& program) {
        return {storedEntry(program, "program"), utf8Entry("data/説明書.txt", "manual")};
    }

    // A run with TMP set to tmp\ and the Windows folder in win\.
    PackageRun run(const std::string& packagePath, const std::string& tail, const std::function<void()>& prepare = {}) {
        return runPackage(packagePath, tail, [&] {
            host::setEnvironment("TMP", temp.windows("tmp"));
            host::setWindowsDirectory(temp.windows("win"));
            if (prepare) prepare();
        });
    }

    TempFolder temp;
};

// ---- the package's own texts and folder ----------------------------------

struct TextCase {
    unsigned codePage;
    const char* typed;  // UTF-8, as given to the packager
};

class StartMessage : public Everywhere, public testing::WithParamInterface<TextCase> {};

// The start message reads as written whatever the code page it was stored
// in, as long as the header says which.
TEST_P(StartMessage, ShowsAsWrittenFromItsRecordedCodePage) {
    kpack::Options options;
    options.codePage = GetParam().codePage;
    options.startMessage = GetParam().typed;
    options.caption = GetParam().typed;
    options.defaultFolder = temp.windows("out");
    options.autoMode = true;
    PackageRun r = run(package(options, {storedEntry("a.txt", "a")}), "");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.boxes.empty());
    EXPECT_EQ(r.boxes[0].text, GetParam().typed);
    EXPECT_EQ(r.boxes[0].caption, GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartMessage,
                         testing::Values(TextCase{65001, "Ωmega, 日本語 und 😀: Łukasz"},
                                         TextCase{1252, "Café für Björn"}));

TEST_F(Everywhere, TheDefaultFolderExpandsTheUsersVariables) {
    kpack::Options options;
    options.defaultFolder = "%LOCALAPPDATA%\\Acme";
    options.autoMode = true;
    fs::create_directories(temp.host("users/山田/AppData"));
    PackageRun r = run(package(options, {utf8Entry("説明書.txt", "manual")}), "", [&] {
        host::setEnvironment("LOCALAPPDATA", temp.windows("users/山田/AppData"));
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(temp.host("users/山田/AppData/Acme/説明書.txt")));
}

// A variable the machine does not have stays as written, as Windows leaves it.
TEST_F(Everywhere, AnUnknownVariableStaysAsWritten) {
    kpack::Options options;
    options.defaultFolder = "%KESTRA_NOT_SET%\\Acme";
    options.autoMode = true;
    PackageRun r = run(package(options, {storedEntry("a.txt", "a")}), "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(temp.host("%KESTRA_NOT_SET%/Acme/a.txt")));
}

// ---- names shown exactly ---------------------------------------------------

TEST_F(Everywhere, TargetFoldersAndNamesAreUsedAndShownExactly) {
    for (const char* folder : {"日本語", "😀", "Łukasz", "ｆｕｌｌ", "x∕y"}) {
        kpack::Options options;
        std::string tail = "-auto \"" + temp.windows("out") + "\\" + folder + "\"";
        PackageRun r = run(package(options, {utf8Entry("日本/説明書.txt", "manual")}), tail);
        EXPECT_EQ(r.exitCode, 0) << folder;
        EXPECT_TRUE(fs::exists(temp.host("out/" + std::string(folder) + "/日本/説明書.txt"))) << folder;
        EXPECT_TRUE(traceHas("SetDlgItemText " + std::to_string(ID_STATUS) + " Unzipping 説明書.txt")) << folder;
    }
    // Nothing landed in a look-alike.
    EXPECT_EQ(namesIn(temp.host("out")), (std::vector<std::string>{"x∕y", "Łukasz", "日本語", "ｆｕｌｌ", "😀"}));

    // The overwrite question names the file exactly.
    kpack::Options options;
    std::string tail = "-auto \"" + temp.windows("out") + "\\日本語\"";
    PackageRun again = run(package(options, {utf8Entry("日本/説明書.txt", "new")}), tail,
                           [] { host::queueAnswer(IDNO); });
    ASSERT_EQ(again.boxes.size(), 1u);
    EXPECT_EQ(again.boxes[0].text, "File " + temp.windows("out") + "\\日本語\\日本\\説明書.txt already exists.  Overwrite file?");
}

TEST_F(Everywhere, APackageUnderANameOutsideTheCodePageOpensItself) {
    fs::create_directories(temp.host("users/山田/Downloads"));
    std::string built = package(kpack::Options(), {storedEntry("a.txt", "a")});
    std::string named = temp.host("users/山田/Downloads/セットアップ.exe");
    fs::rename(built, named);
    PackageRun r = run(named, "-auto " + temp.windows("out"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(fs::exists(temp.host("out/a.txt")));
}

// ---- the program's command line ---------------------------------------------

TEST_F(Everywhere, TheTailReachesAProgramExactlyAsItCame) {
    // The first word is not one of the package's options: all of it is the
    // program's.
    const std::string tail = "/user=Łukasz /log C:\\ログ\\install.log \"C:\\data\\a＂ /evil=1 ＂b\" Привет";
    PackageRun r = run(package(tempRun("setup.exe"), programFiles("setup.exe")), tail);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(host::programRuns().size(), 1u);
    const host::ProgramRun& p = host::programRuns()[0];
    EXPECT_EQ(p.commandLine, "\"" + p.application + "\" " + tail);
}

class BatchProgram : public Everywhere, public testing::WithParamInterface<const char*> {};

// A batch program gets what the package's command line passed on exactly
// as it came, through the system's own cmd.exe, where cmd.exe takes it as it
// is: what cmd.exe would act on stands inside double quotes.
TEST_P(BatchProgram, GetsTheTailUnchangedThroughTheSystemsCmd) {
    PackageRun r = run(package(tempRun("setup.cmd"), programFiles("setup.cmd")), GetParam());
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(host::programRuns().size(), 1u);
    const host::ProgramRun& p = host::programRuns()[0];
    std::string cmd = temp.windows("win") + "\\SYSTEM32\\cmd.exe";
    EXPECT_EQ(p.application, cmd);
    EXPECT_EQ(p.commandLine, "\"" + cmd + "\" /d /e:ON /v:OFF /s /c \"\"" + p.directory + "\\setup.cmd\" " +
                                 GetParam() + "\"");
    EXPECT_TRUE(p.inJob);
    EXPECT_TRUE(p.waited);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchProgram,
                         testing::Values("", "/passive /norestart", "\"C:\\Program Files\\Acme\"",
                                         "x\" & echo INJECTED> C:\\probe\\inj.txt & \"", "\"a & b\" \"(x)\" \"^y|z<>\"",
                                         "a!b", "\"C:\\dir with space\\\\\"", "Łukasz 日本", "a\\\"b"));

class RefusedTail : public Everywhere, public testing::WithParamInterface<const char*> {};

// A tail cmd.exe would not pass on as it is ends the run before anything
// is unzipped, and the folder goes.
TEST_P(RefusedTail, EndsTheRunBeforeAnythingIsUnzipped) {
    PackageRun r = run(package(tempRun("setup.cmd"), programFiles("setup.cmd")), GetParam());
    EXPECT_EQ(r.exitCode, 1603);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text,
              "Cannot pass these arguments to setup.cmd safely: a batch program cannot receive a double quote, a "
              "percent sign or a line break.");
    EXPECT_TRUE(host::programRuns().empty());
    EXPECT_FALSE(created("\\setup.cmd"));
    EXPECT_FALSE(created("説明書.txt"));
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTail,
                         testing::Values("a&calc", "c|d", "(x)", "^y", "<in", ">out", "%PATH%", "\"50%\"", "a\nb",
                                         "\"a\\\" & calc\"", "\"x\" & calc & \"y\""));

TEST_F(Everywhere, ATailTooLongForAnyCommandLineIsRefusedBeforeUnzipping) {
    PackageRun r = run(package(tempRun("setup.exe"), programFiles("setup.exe")), std::string(32760, 'x'));
    EXPECT_EQ(r.exitCode, 1603);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text, "The command line for setup.exe is too long.");
    EXPECT_TRUE(host::programRuns().empty());
    EXPECT_FALSE(created("\\setup.exe"));
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
}

// ---- the temporary folder ---------------------------------------------------

TEST_F(Everywhere, TheTemporaryFolderIsTheRunningUsersAlone) {
    PackageRun r = run(package(tempRun("setup.exe"), programFiles("setup.exe")), "",
                       [] { host::setUser("S-1-5-21-7-7-7-1234"); });
    EXPECT_EQ(r.exitCode, 0);
    std::string made = traceLine("CreateDirectory " + temp.windows("tmp") + "\\kestra-");
    const std::string descriptor = " D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-7-7-7-1234)";
    ASSERT_GT(made.size(), descriptor.size());
    EXPECT_EQ(made.substr(made.size() - descriptor.size()), descriptor) << made;
}

struct BaseCase {
    const char* user;
    bool newCall;       // GetTempPath2W there
    const char* under;  // host folder below temp
};

class TempBase : public Everywhere, public testing::WithParamInterface<BaseCase> {};

// SYSTEM's temporary folder is the one only SYSTEM may write to, where the
// system has it; everyone else's is the user's own.
TEST_P(TempBase, IsTheOneTheUserShouldHave) {
    fs::create_directories(temp.host("win/SystemTemp"));
    std::string seen;
    PackageRun r = run(package(tempRun("setup.exe"), programFiles("setup.exe")), "", [&] {
        host::setUser(GetParam().user);
        if (!GetParam().newCall) host::hideKernelExport("GetTempPath2W");
        host::setProgramBehaviour([&](const host::ProgramRun& p) -> DWORD {
            seen = p.directory;
            return 0;
        });
    });
    EXPECT_EQ(r.exitCode, 0);
    std::string base = temp.windows(GetParam().under) + "\\kestra-";
    EXPECT_EQ(seen.rfind(base, 0), 0u) << seen;
    EXPECT_TRUE(namesIn(temp.host(GetParam().under)).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TempBase,
                         testing::Values(BaseCase{"S-1-5-18", true, "win/SystemTemp"},
                                         BaseCase{"S-1-5-18", false, "tmp"},
                                         BaseCase{"S-1-5-21-1-2-3-1001", true, "tmp"}));

// Systems without the descriptor language make the folder as before.
TEST_F(Everywhere, WithoutTheDescriptorLanguageTheFolderIsStillMade) {
    PackageRun r = run(package(tempRun("setup.exe"), programFiles("setup.exe")), "",
                       [] { host::hideKernelExport("ConvertStringSecurityDescriptorToSecurityDescriptorW"); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(host::programRuns().size(), 1u);
    std::string made = traceLine("CreateDirectory " + temp.windows("tmp") + "\\kestra-");
    EXPECT_EQ(made.find("D:P"), std::string::npos) << made;
}

// What the program and the archive leave is removed by the names as listed:
// read-only files, names in any script, names of look-alike dots and
// backslashes; a link goes as itself and what it points to stays.
TEST_F(Everywhere, CleanUpRemovesEverythingInsideAndNothingOutside) {
    fs::create_directories(temp.host("probe/victim"));
    std::ofstream(temp.host("probe/victim/canary.txt")) << "keep";
    std::vector<FixtureEntry> entries = programFiles("setup.exe");
    entries.push_back(utf8Entry("．．＼．．＼．．＼probe＼victim/inside.txt", "x"));
    PackageRun r = run(package(tempRun("setup.exe"), entries), "", [&] {
        host::setProgramBehaviour([&](const host::ProgramRun& p) -> DWORD {
            std::string folder = temp.host("tmp") + "/" + p.directory.substr(temp.windows("tmp").size() + 1);
            std::ofstream(folder + "/read-only.txt") << "r";
            chmod((folder + "/read-only.txt").c_str(), 0444);
            fs::create_directories(folder + "/logs/ログ");
            std::ofstream(folder + "/logs/ログ/install.log") << "log";
            chmod((folder + "/logs/ログ/install.log").c_str(), 0444);
            fs::create_directory_symlink(temp.host("probe/victim"), folder + "/link-to-victim");
            fs::create_symlink(temp.host("probe/victim/canary.txt"), folder + "/link-to-canary");
            return 3010;
        });
    });
    EXPECT_EQ(r.exitCode, 3010);
    EXPECT_TRUE(namesIn(temp.host("tmp")).empty());
    EXPECT_EQ(namesIn(temp.host("probe/victim")), (std::vector<std::string>{"canary.txt"}));
}

}  // namespace
