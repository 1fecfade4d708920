// Starting other programs: the command opened after a run (how it is split,
// looked up and opened, and what each result shows) and the hand-off of the
// package to the registered archiver (the command line it forms, Shift, the
// spanned rename); then both inside whole package runs, with the dialog's
// end and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "base/catalog.h"
#include "base/text.h"
#include "resources/resource_numbers.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"
#include "ui/launch.h"

using namespace kestra_test;
using host::Action;
using host::ProgramStart;

namespace {

// The registry value handOff reads to find the archiver command; tests set it to pick the command
// and check that the trace names this key exactly once.
const char kArchiverKey[] = "kestra\\shell\\open\\command";
// First line of the box shown when no archiver is registered; the test checks that the box text
// starts with it and a blank line.
const char kNotFound[] = "Kestra not found on your system.";
// Installed as sfx.mainWindow in SetUp, so every start and box recorded by the host is expected to
// carry it as its owner.
HWND const kOwner = (HWND)(uintptr_t)0x5150;

// Keeps the host trace lines that start with prefix, in their order; rfind with position 0 only
// matches at the start, so "FindExecutable a.txt|" is kept for the prefix "FindExecutable" and
// "SetCursor wait" is not.
std::vector<std::string> traceWith(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : host::trace())
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// Prepares the engine with the module path Z:\pkg\setup.exe, which is the path handOff later puts
// in quotes on the archiver's command line.
class Programs : public testing::Test {
protected:
    void SetUp() override {
        prepareEngine("Z:\\pkg\\setup.exe");
        sfx.mainWindow = kOwner;
    }
    // Copies the command and its arguments into the sfx buffers, then runs launchCommand on them
    // with true, the mode that looks the file up and opens it through the shell; false, tested
    // further down, starts a plain command line instead.
    int open(const char* command, const char* arguments = "") {
        textCopy(sfx.runCommand, COMMAND_BUFFER, wide(command).c_str());
        textCopy(sfx.runArguments, COMMAND_BUFFER, wide(arguments).c_str());
        return launchCommand(sfx.runCommand, sfx.runArguments, true);
    }
};

// ---- the command after a run ---------------------------------------------------

struct SplitCase {
    // The whole command given to launchCommand; the lookup is expected to get it as the file and
    // folder below.
    const char* command;
    // Expected after the "|" in the FindExecutable trace line; "" when the command has no
    // backslash.
    const char* folder;
    const char* file;
};

class OpenSplit : public Programs, public testing::WithParamInterface<SplitCase> {};

// FindExecutableW is asked about the file in its folder; ShellExecuteExW is
// given the whole command, without a folder, so the program starts in the
// current folder; with no zone check (the user already let the package
// run), waiting until it is started, and no error box of the shell's own.
TEST_P(OpenSplit, LooksUpTheFileInItsFolderAndOpensTheWholeCommand) {
    const SplitCase& c = GetParam();
    host::setFindExecutableResult(42, "C:\\WINDOWS\\NOTEPAD.EXE");
    host::setCurrentDirectory("Z:\\");
    EXPECT_EQ(open(c.command), 42);
    // The trace line is "FindExecutable file|folder", so "bin\\setup.exe" must give
    // "FindExecutable setup.exe|bin".
    EXPECT_EQ(traceWith("FindExecutable"),
              std::vector<std::string>{std::string("FindExecutable ") + c.file + "|" + c.folder});
    ASSERT_EQ(host::programsStarted().size(), 1u);
    const ProgramStart& start = host::programsStarted()[0];
    EXPECT_EQ(start.way, ProgramStart::ShellExecute);
    EXPECT_EQ(start.mask, (ULONG)(SEE_MASK_NOZONECHECKS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
    EXPECT_EQ(start.owner, kOwner);
    EXPECT_FALSE(start.hasVerb);
    // The shell gets the command as written, folder included, not only the file part the lookup
    // saw.
    EXPECT_EQ(start.file, c.command);
    EXPECT_FALSE(start.hasParameters);
    EXPECT_FALSE(start.hasDirectory);
    // No directory is passed, so the start records the current folder set before the call.
    EXPECT_EQ(start.currentDirectory, "Z:\\");
    EXPECT_EQ(start.show, SW_SHOWNORMAL);
    EXPECT_TRUE(host::messageBoxes().empty());
}

// The folder keeps its final backslash for "D:\\", "..\\" and "\\", and loses it for "bin" and
// "C:\\a\\b"; the space in "read me.txt" stays in the file part, since the split is made only at
// the last backslash.
INSTANTIATE_TEST_SUITE_P(Cases, OpenSplit,
                         testing::Values(SplitCase{"setup.exe", "", "setup.exe"},
                                         SplitCase{"bin\\setup.exe", "bin", "setup.exe"},
                                         SplitCase{"D:\\setup.exe", "D:\\", "setup.exe"},
                                         SplitCase{"..\\setup.exe", "..\\", "setup.exe"},
                                         SplitCase{"\\setup.exe", "\\", "setup.exe"},
                                         SplitCase{"C:\\a\\b\\setup.exe", "C:\\a\\b", "setup.exe"},
                                         SplitCase{"docs\\read me.txt", "docs", "read me.txt"}));

struct ResultCase {
    const char* label;
    // Values of 32 or less make launchCommand stop before ShellExecuteExW.
    UINT_PTR found;         // FindExecutableW's result
    INT_PTR opened;         // ShellExecuteExW's result (hInstApp)
    // What launchCommand returns: the shell's result when it is above 32, otherwise 0.
    int returned;
    bool opens;             // ShellExecuteExW is called
    const char* text;       // the box shown, "" for none
    UINT type;
};

class OpenResult : public Programs, public testing::WithParamInterface<ResultCase> {};

TEST_P(OpenResult, ReturnsTheResultOrSaysWhyNothingStarted) {
    const ResultCase& c = GetParam();
    // The path FindExecutableW reports is left empty; only its result decides what happens.
    host::setFindExecutableResult(c.found, "");
    host::setShellExecuteResult(c.opened);
    EXPECT_EQ(open("bin\\guide.kdoc"), c.returned);
    EXPECT_EQ(host::programsStarted().size(), c.opens ? 1u : 0u);
    // An empty text means the case expects no box at all.
    if (!*c.text) {
        EXPECT_TRUE(host::messageBoxes().empty());
        return;
    }
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    const host::MessageBoxRecord& box = host::messageBoxes()[0];
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, "Kestra Self-Extractor");
    EXPECT_EQ(box.type, c.type);
    EXPECT_EQ(box.owner, kOwner);
}

// Lookup result 31 has its own stop box naming the file; any other lookup result of 32 or less,
// and any shell result of 32 or less, gives "Error N running command" with MB_OK and a return of
// 0. For example, Opened has lookup 42 and shell 33, so 33 is returned and no box is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenResult,
    testing::Values(
        ResultCase{"Opened", 42, 33, 33, true, "", 0},
        ResultCase{"NoAssociation", SE_ERR_NOASSOC, 42, 0, false,
                   "Cannot use command file bin\\guide.kdoc\nWindows does not have a program associated to run "
                   "with it.",
                   MB_ICONSTOP},
        ResultCase{"FileNotFound", 2, 42, 0, false, "Error 2 running command bin\\guide.kdoc", MB_OK},
        ResultCase{"LookupResult32", 32, 42, 0, false, "Error 32 running command bin\\guide.kdoc", MB_OK},
        // 31 from the shell is an error like any other.
        ResultCase{"OpenNoAssociation", 42, SE_ERR_NOASSOC, 0, true, "Error 31 running command bin\\guide.kdoc",
                   MB_OK},
        ResultCase{"OpenOutOfMemory", 42, 0, 0, true, "Error 0 running command bin\\guide.kdoc", MB_OK},
        ResultCase{"OpenResult32", 42, 32, 0, true, "Error 32 running command bin\\guide.kdoc", MB_OK}),
    [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.label); });

struct VerbCase {
    const char* label;
    // Written into sfx.header.flags before the open.
    uint32_t flags;
    const char* arguments;
    bool hasVerb;
    bool hasParameters;
};

class OpenVerb : public Programs, public testing::WithParamInterface<VerbCase> {};

TEST_P(OpenVerb, InstallOnlyWithItsFlagAndParametersOnlyWhenGiven) {
    const VerbCase& c = GetParam();
    // Only the header flag is varied; the command and its lookup stay fixed.
    sfx.header.flags = c.flags;
    host::setFindExecutableResult(42, "");
    open("setup.exe", c.arguments);
    ASSERT_EQ(host::programsStarted().size(), 1u);
    const ProgramStart& start = host::programsStarted()[0];
    EXPECT_EQ(start.hasVerb, c.hasVerb);
    if (c.hasVerb) EXPECT_EQ(start.verb, "Install");
    EXPECT_EQ(start.hasParameters, c.hasParameters);
    // Compared even when no parameters are passed, so the recorded parameters are then "".
    EXPECT_EQ(start.parameters, c.arguments);
}

// The verb is set only by SFX_INSTALL_VERB: every other bit set (OtherFlags) gives none, and
// SFX_SPANNED beside it changes nothing. Parameters are passed only when the arguments are not
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenVerb,
    testing::Values(VerbCase{"Default", 0, "", false, false},
                    VerbCase{"Install", SFX_INSTALL_VERB, "", true, false},
                    VerbCase{"InstallWithArguments", SFX_INSTALL_VERB | SFX_SPANNED, "/quiet a b", true, true},
                    VerbCase{"OtherFlags", 0xFFFFFFFFu & ~(uint32_t)SFX_INSTALL_VERB, "a b", false, true}),
    [](const testing::TestParamInfo<VerbCase>& info) { return std::string(info.param.label); });

// A command line that does not start (an error code of 31 or less from the
// host's starter) is 0: nothing started.
TEST_F(Programs, CommandLineModeRunsCommandAndArgumentsAndSaysWhetherItStarted) {
    // Pairs of the starter's result and launchCommand's expected return: 33 comes back as it is,
    // while 2 and 0 both come back as 0.
    const std::pair<UINT, int> cases[] = {{33, 33}, {2, 0}, {0, 0}};
    for (const auto& [result, returned] : cases) {
        SCOPED_TRACE(result);
        // Clears the starts and boxes of the previous pass, so each pass expects exactly its own
        // two starts.
        host::reset();
        host::setWinExecResult(result);
        // False selects the command-line mode: command and arguments are joined into one line for
        // the host's starter.
        EXPECT_EQ(launchCommand(WSTR("tool.exe"), WSTR("a b"), false), returned);
        EXPECT_EQ(launchCommand(WSTR("tool.exe"), WSTR(""), false), returned);
        ASSERT_EQ(host::programsStarted().size(), 2u);
        EXPECT_EQ(host::programsStarted()[0].way, ProgramStart::WinExec);
        // The command and arguments are joined by one space.
        EXPECT_EQ(host::programsStarted()[0].file, "tool.exe a b");
        EXPECT_EQ(host::programsStarted()[0].show, SW_SHOWNORMAL);
        // With empty arguments no trailing space is added.
        EXPECT_EQ(host::programsStarted()[1].file, "tool.exe");
        // This mode shows no box, even when the start failed.
        EXPECT_TRUE(host::messageBoxes().empty());
    }
}

// ---- the hand-off to the archiver ----------------------------------------------------

struct HandOffCase {
    const char* label;
    // The registry value handOff reads.
    std::string registered;
    std::string line;  // the command line started; "" when none is
    // When false the value is stored by setRegistryBytes, without its ending zero.
    bool terminated = true;  // stored with the zero that ends it
};

class HandOff : public Programs, public testing::WithParamInterface<HandOffCase> {};

// 3 + 246 + 11 characters, the longest value the hand-off accepts; TooLong adds one character to
// it.
const std::string kLongProgram = "C:\\" + std::string(246, 'k') + "\\kestra.exe";  // 260 characters

TEST_P(HandOff, StartsTheProgramPartWithThePackageInQuotes) {
    const HandOffCase& c = GetParam();
    // The two setters differ only in whether the stored value ends with a zero.
    if (c.terminated) host::setRegistryValue(kArchiverKey, c.registered);
    else host::setRegistryBytes(kArchiverKey, c.registered);
    // True only when the archiver was started.
    bool started = handOff();
    // The key is read once, whatever the value turns out to be.
    EXPECT_EQ(traceWith("RegQueryValue"), std::vector<std::string>{"RegQueryValue kestra\\shell\\open\\command"});
    if (c.line.empty()) {
        EXPECT_FALSE(started);
        EXPECT_TRUE(host::programsStarted().empty());
        ASSERT_EQ(host::messageBoxes().size(), 1u);
        // The same box is expected whenever nothing is handed over, whether the value was unusable
        // or Shift was held.
        EXPECT_EQ(host::messageBoxes()[0].text, utf8(CatalogText(27)));
        return;
    }
    EXPECT_TRUE(started);
    ASSERT_EQ(host::programsStarted().size(), 1u);
    EXPECT_EQ(host::programsStarted()[0].way, ProgramStart::WinExec);
    EXPECT_EQ(host::programsStarted()[0].file, c.line);
    EXPECT_EQ(host::programsStarted()[0].show, SW_SHOWNORMAL);
    EXPECT_TRUE(host::messageBoxes().empty());
}

// The program part ends at the first space, or at the closing quote when it starts with one;
// anything after it is dropped and replaced by the package path in quotes. For example,
// "kestra.exe /open \"%1\" /x" becomes "kestra.exe \"Z:\\pkg\\setup.exe\"". Leading blanks and
// tabs are passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOff,
    testing::Values(
        HandOffCase{"ProgramAndPlaceholder", "C:\\KESTRA\\KESTRA.EXE %1", "C:\\KESTRA\\KESTRA.EXE \"Z:\\pkg\\setup.exe\""},
        HandOffCase{"ProgramOnly", "C:\\KESTRA\\KESTRA.EXE", "C:\\KESTRA\\KESTRA.EXE \"Z:\\pkg\\setup.exe\""},
        HandOffCase{"EverythingAfterTheFirstSpaceGoes", "kestra.exe /open \"%1\" /x", "kestra.exe \"Z:\\pkg\\setup.exe\""},
        // A quoted path keeps its spaces: cut at the first one, it would
        // start C:\Program.exe.
        HandOffCase{"QuotedPathWithSpaces", "\"C:\\Program Files\\Kestra\\kestra.exe\" \"%1\"",
                    "\"C:\\Program Files\\Kestra\\kestra.exe\" \"Z:\\pkg\\setup.exe\""},
        HandOffCase{"QuotedPathAlone", "\"C:\\Program Files\\Kestra\\kestra.exe\"",
                    "\"C:\\Program Files\\Kestra\\kestra.exe\" \"Z:\\pkg\\setup.exe\""},
        HandOffCase{"LongestValue", kLongProgram, kLongProgram + " \"Z:\\pkg\\setup.exe\""},
        // One character more than the buffer holds: no command, rather
        // than a cut one.
        HandOffCase{"TooLong", kLongProgram + "x", ""},
        HandOffCase{"Empty", "", ""},
        // A value without its zero may have lost its end, however short.
        HandOffCase{"Unterminated", "C:\\KESTRA\\KESTRA.EXE %1", "", false},
        HandOffCase{"UnterminatedLongest", kLongProgram, "", false},
        // Without a program the line would start the package itself.
        HandOffCase{"BlanksOnly", "   ", ""},
        HandOffCase{"BlanksAndTabsOnly", " \t \t", ""},
        HandOffCase{"LeadingBlanksPassedOver", " \t C:\\KESTRA\\KESTRA.EXE %1",
                    "C:\\KESTRA\\KESTRA.EXE \"Z:\\pkg\\setup.exe\""}),
    [](const testing::TestParamInfo<HandOffCase>& info) { return std::string(info.param.label); });

TEST_F(Programs, HandOffOfTheLongestValueAndPathFitsWhole) {
    // 3 + 253 + 4 characters, the same length as kLongProgram.
    std::string module = "Z:\\" + std::string(253, 'p') + ".exe";  // 260 characters
    textCopy(sfx.modulePath, PATH_BUFFER, wide(module).c_str());
    host::setRegistryValue(kArchiverKey, kLongProgram);
    EXPECT_TRUE(handOff());
    ASSERT_EQ(host::programsStarted().size(), 1u);
    // The expected line is 260 + 2 + 260 + 1 = 523 characters, and it must come through uncut.
    EXPECT_EQ(host::programsStarted()[0].file, kLongProgram + " \"" + module + "\"");
}

// No registry value is set in this test, so the archiver lookup finds nothing.
TEST_F(Programs, HandOffWithoutARegisteredArchiverSaysWhereToGetIt) {
    EXPECT_FALSE(handOff());
    EXPECT_TRUE(host::programsStarted().empty());
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    const host::MessageBoxRecord& box = host::messageBoxes()[0];
    EXPECT_EQ(box.text.rfind(std::string(kNotFound) + "\n\n", 0), 0u);
    // sizeof counts the ending zero, giving 33, so the text must exceed 73 characters: at least 40
    // more after the 32-character line and its blank line.
    EXPECT_GT(box.text.size(), sizeof kNotFound + 40);
    EXPECT_EQ(box.type, (UINT)MB_OK);
    EXPECT_EQ(box.owner, kOwner);
}

// Shift is checked before the registry: the trace must hold no RegQueryValue line.
TEST_F(Programs, ShiftHeldHandsNothingOverEvenWithAnArchiver) {
    host::setRegistryValue(kArchiverKey, "C:\\KESTRA\\KESTRA.EXE %1");
    host::setShiftDown(true);
    EXPECT_FALSE(handOff());
    EXPECT_TRUE(host::programsStarted().empty());
    EXPECT_TRUE(traceWith("RegQueryValue").empty());
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    EXPECT_EQ(host::messageBoxes()[0].text, utf8(CatalogText(27)));
}

TEST_F(Programs, OnlyAnArchiverThatStartedCountsAsHandedOver) {
    host::setRegistryValue(kArchiverKey, "C:\\KESTRA\\KESTRA.EXE %1");
    // Only a result above 31 counts as handed over, so 0, 2 and 31 give false while 32 and 33 give
    // true.
    for (UINT result : {0u, 2u, 31u, 32u, 33u}) {
        host::setWinExecResult(result);
        EXPECT_EQ(handOff(), result > 31) << result;
    }
    // A failed start of a registered archiver shows no box in any of the passes.
    EXPECT_TRUE(host::messageBoxes().empty());
}

struct SpanCase {
    const char* label;
    uint32_t flags;
    const char* handedOver;
};

class HandOffSpanned : public Programs, public testing::WithParamInterface<SpanCase> {};

// The module path is set to a short name so the renamed extension is easy to compare.
TEST_P(HandOffSpanned, NamesASetOfZipVolumesByItsZipExtension) {
    const SpanCase& c = GetParam();
    textCopy(sfx.modulePath, PATH_BUFFER, WSTR("A:\\SETUP.EXE"));
    sfx.header.flags = c.flags;
    host::setRegistryValue(kArchiverKey, "K.EXE %1");
    EXPECT_TRUE(handOff());
    ASSERT_EQ(host::programsStarted().size(), 1u);
    EXPECT_EQ(host::programsStarted()[0].file, std::string("K.EXE \"") + c.handedOver + "\"");
}

// Only SFX_SPANNED without SFX_SPAN_EXE_PARTS replaces the extension, with a lowercase ".zip",
// turning A:\SETUP.EXE into A:\SETUP.zip; SFX_SPAN_EXE_PARTS alone changes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, HandOffSpanned,
                         testing::Values(SpanCase{"ZipVolumes", SFX_SPANNED, "A:\\SETUP.zip"},
                                         SpanCase{"ExeVolumes", SFX_SPANNED | SFX_SPAN_EXE_PARTS, "A:\\SETUP.EXE"},
                                         SpanCase{"NotSpanned", SFX_SPAN_EXE_PARTS, "A:\\SETUP.EXE"}),
                         [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.label); });

// ---- inside whole package runs ----------------------------------------------------------

Action click(int id) {
    // Builds a click on the dialog control with this id, for host::queueAction.
    Action a;
    a.kind = Action::Click;
    a.id = id;
    return a;
}

// Builds a real package file in a temporary folder and runs it whole through runPackage.
class ProgramsInPackage : public testing::Test {
protected:
    // A package of a.txt with the command `run` and its arguments.
    std::string makePackage(const std::string& run, const std::string& arguments, bool autoMode) {
        ZipFixture zip;
        // One stored entry, a.txt holding "alpha", followed by its central directory and end
        // record.
        zip.local(storedEntry("a.txt", "alpha")).centralDirectory().end();
        kpack::Options options;
        options.autoMode = autoMode;
        // The extraction folder is "out" inside the temporary folder, which the tests read back
        // and check.
        options.defaultFolder = temp.windows("out");
        options.runCommand = run;
        options.runArguments = arguments;
        kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
        std::string path = temp.host("package.exe");
        kpack::writeFile(path, kpack::buildPackage(stubForTests(), archive, options));
        return path;
    }
    // True only when "EndDialog 1" was traced and "DialogBox out of actions" was not, so a dialog
    // that was still open when the queued actions ran out does not count as ended by itself.
    static bool endedByItself() {
        bool ended = false, outOfActions = false;
        for (const std::string& line : host::trace()) {
            ended = ended || line == "EndDialog 1";
            outOfActions = outOfActions || line == "DialogBox out of actions";
        }
        return ended && !outOfActions;
    }
    TempFolder temp;
};

struct AfterRunCase {
    const char* label;
    UINT_PTR found;
    INT_PTR opened;
    // Boxes expected after the first one, which reports the unzipped files.
    size_t boxes;  // besides the result box
};

class CommandAfterRun : public ProgramsInPackage, public testing::WithParamInterface<AfterRunCase> {};

// The command is opened from the target folder, and the dialog ends
// whatever came of it; the run succeeded, so the exit code is 0.
TEST_P(CommandAfterRun, OpensFromTheTargetFolderAndEndsTheDialogWhateverTheResult) {
    const AfterRunCase& c = GetParam();
    // The command is the extracted a.txt itself, with arguments "a b"; autoMode is off, so the
    // dialog waits for the queued click.
    std::string package = makePackage("a.txt", "a b", false);
    // The host results and the queued clicks are set inside the callback given to runPackage.
    PackageRun run = runPackage(package, "", [&] {
        host::setFindExecutableResult(c.found, "");
        host::setShellExecuteResult(c.opened);
        host::queueAction(click(ID_UNZIP));
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(endedByItself());
    EXPECT_EQ(readFile(temp.host("out/a.txt")), "alpha");
    ASSERT_EQ(run.boxes.size(), 1 + c.boxes);
    EXPECT_EQ(run.boxes[0].text, "1 file(s) unzipped successfully");
    // a.txt has no backslash, so the lookup gets an empty folder; the target folder reaches the
    // start only as its current folder.
    EXPECT_EQ(traceWith("FindExecutable"), std::vector<std::string>{"FindExecutable a.txt|"});
    // With lookup result 31 nothing is started, and the second box is the stop box.
    if (c.found == SE_ERR_NOASSOC) {
        EXPECT_TRUE(host::programsStarted().empty());
        EXPECT_EQ(run.boxes[1].type, (UINT)MB_ICONSTOP);
        return;
    }
    ASSERT_EQ(host::programsStarted().size(), 1u);
    const ProgramStart& start = host::programsStarted()[0];
    EXPECT_EQ(start.file, "a.txt");
    EXPECT_EQ(start.parameters, "a b");
    EXPECT_EQ(start.currentDirectory, temp.windows("out"));
    // The start is owned by a window; outside these runs the tests set that owner by hand.
    EXPECT_NE(start.owner, nullptr);
}

// OpenFailed: the shell's result 5 is 32 or less, so an error box follows, yet the dialog still
// ends and the exit code stays 0.
INSTANTIATE_TEST_SUITE_P(Cases, CommandAfterRun,
                         testing::Values(AfterRunCase{"Opened", 42, 42, 0},
                                         AfterRunCase{"NoAssociation", SE_ERR_NOASSOC, 42, 1},
                                         AfterRunCase{"OpenFailed", 42, 5, 1}),
                         [](const testing::TestParamInfo<AfterRunCase>& info) {
                             return std::string(info.param.label);
                         });

// In automatic mode no click is queued, and the only box is the no-association box; the lookup
// still splits the command into "guide.kdoc|docs".
TEST_F(ProgramsInPackage, UnattendedRunOpensTheCommandOnceAndExits0EvenWithoutAProgram) {
    std::string package = makePackage("docs\\guide.kdoc", "", true);
    PackageRun run = runPackage(package, "", [] { host::setFindExecutableResult(SE_ERR_NOASSOC, ""); });
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text,
              "Cannot use command file docs\\guide.kdoc\nWindows does not have a program associated to run with it.");
    EXPECT_EQ(traceWith("FindExecutable"), std::vector<std::string>{"FindExecutable guide.kdoc|docs"});
}

TEST_F(ProgramsInPackage, CommandBoxClearedByHandStartsNothing) {
    // Automatic mode is off, so the run waits for the queued check and click.
    std::string package = makePackage("a.txt", "", false);
    PackageRun run = runPackage(package, "", [] {
        host::setFindExecutableResult(42, "");
        Action uncheck;
        uncheck.kind = Action::Check;
        // Clearing this check box before the Unzip click turns the command off for this run.
        uncheck.id = ID_RUN_COMMAND;
        uncheck.value = BST_UNCHECKED;
        host::queueAction(uncheck);
        host::queueAction(click(ID_UNZIP));
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readFile(temp.host("out/a.txt")), "alpha");
    EXPECT_TRUE(host::programsStarted().empty());
    EXPECT_TRUE(traceWith("FindExecutable").empty());
    // Without the command the dialog stays open after the run, so it does not end by itself.
    EXPECT_FALSE(endedByItself());
}

struct HandOffDialogCase {
    const char* label;
    // Whether the archiver key holds a command.
    bool registered;
    // The starter's result; above 31 means started.
    UINT winExec;
    // Whether the dialog is expected to end by itself.
    bool ends;
    size_t boxes;
};

class HandOffInDialog : public ProgramsInPackage, public testing::WithParamInterface<HandOffDialogCase> {};

// Run Kestra ends the dialog only when the archiver was started; the
// package then exits with 0 without unzipping anything.
TEST_P(HandOffInDialog, EndsTheDialogOnlyWhenTheArchiverStarted) {
    const HandOffDialogCase& c = GetParam();
    // No run command, so the only program that can start is the archiver.
    std::string package = makePackage("", "", false);
    PackageRun run = runPackage(package, "", [&] {
        if (c.registered) host::setRegistryValue(kArchiverKey, "\"C:\\Program Files\\Kestra\\k.exe\" \"%1\"");
        host::setWinExecResult(c.winExec);
        host::queueAction(click(ID_HAND_OFF));
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(endedByItself(), c.ends);
    EXPECT_EQ(run.boxes.size(), c.boxes);
    EXPECT_EQ(host::programsStarted().size(), c.registered ? 1u : 0u);
    if (c.registered)
        EXPECT_EQ(host::programsStarted()[0].file,
                  "\"C:\\Program Files\\Kestra\\k.exe\" \"" + host::toWindowsPath(package) + "\"");
    // The hand-off never unzips, so the target folder is not even created.
    EXPECT_FALSE(std::filesystem::exists(temp.host("out")));
}

// Only a start returning 33 ends the dialog. A result of 2 or 0 keeps it open with no box, while a
// missing archiver keeps it open with one box. The exit code is 0 in every case.
INSTANTIATE_TEST_SUITE_P(Cases, HandOffInDialog,
                         testing::Values(HandOffDialogCase{"Started", true, 33, true, 0},
                                         HandOffDialogCase{"StartFailedWithACode", true, 2, false, 0},
                                         HandOffDialogCase{"NotStarted", true, 0, false, 0},
                                         HandOffDialogCase{"NoArchiver", false, 33, false, 1}),
                         [](const testing::TestParamInfo<HandOffDialogCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
