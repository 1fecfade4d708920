// The main dialog on the host desktop, from the built-in template: what it
// shows, the Unzip command from the folder field to the result, auto mode,
// the command after a run, the delayed meter and the small commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "engine/abort_point.h"
#include "base/catalog.h"
#include "resources/resource_numbers.h"
#include "startup/startup.h"
#include "base/text.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"

using namespace kestra_test;
using host::Action;

namespace {

const char kIntroShort[] =
    "To unzip all files in setup.exe to the specified folder press the Unzip button.";

// Each helper fills only the Action fields its kind uses: click and setText address a control by
// id, check carries the new button state in value, key carries a virtual-key code and no id, and
// call runs any test code at that point in the script while the dialog is up.
Action click(int id) {
    Action a;
    a.kind = Action::Click;
    a.id = id;
    return a;
}
Action setText(int id, const std::string& text) {
    Action a;
    a.kind = Action::SetText;
    a.id = id;
    a.text = text;
    return a;
}
Action check(int id, long value) {
    Action a;
    a.kind = Action::Check;
    a.id = id;
    a.value = value;
    return a;
}
Action key(long vk) {
    Action a;
    a.kind = Action::Key;
    a.value = vk;
    return a;
}
Action call(std::function<void()> fn) {
    Action a;
    a.kind = Action::Call;
    a.call = std::move(fn);
    return a;
}

// Controls are looked up on the topmost dialog at the moment of the call, so these helpers are
// used from queued actions and hooks, which run while the dialog is open.
HWND control(int id) {
    return GetDlgItem(host::topDialog(), id);
}
std::string textOf(int id) {
    return host::windowText(control(id));
}

// Keeps the order in which the boxes appeared, since tests compare whole expected sequences.
std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const host::MessageBoxRecord& box : host::messageBoxes()) texts.push_back(box.text);
    return texts;
}

// Position of the first trace line starting with `prefix` at or after
// `from`; -1 when there is none.
long traceIndex(const std::string& prefix, size_t from = 0) {
    const std::vector<std::string>& lines = host::trace();
    // rfind(prefix, 0) == 0 is a starts-with test: for the line "SetTimer 69 500" the prefix
    // "SetTimer 69" matches at 0, while "Timer" does not.
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return (long)i;
    return -1;
}
// True when any trace line starts with prefix, so "EndDialog 1" also matches longer lines that
// begin with it.
bool traced(const std::string& prefix) {
    return traceIndex(prefix) >= 0;
}

// Each test configures sfx, queues scripted user actions and calls runDialog, which returns once
// the dialog ends; checks then read the trace, the message boxes and the files.
class MainDialog : public testing::Test {
protected:
    void SetUp() override {
        // Tests that need another package name overwrite sfx.modulePath after this.
        prepareEngine("Z:\\pkg\\setup.exe");
        registerMeterClass(NULL);
        // The target is given in Windows form and copied as wide text into sfx.targetFolder, the
        // value the folder field shows on start.
        target = temp.windows("out");
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
    }
    void TearDown() override {
        // The handle is closed only when nonzero, which covers tests that never call useArchive.
        if (sfx.archiveFile) _lclose(sfx.archiveFile);
    }

    // Makes `zip` the package's archive; totalSize counts `contentBytes`.
    void useArchive(ZipFixture zip, uint32_t contentBytes) {
        // Order matters: the central directory goes down first, and the size read right after it
        // is where the end record begins, which becomes endRecordOffset; the meter tests later
        // overwrite this offset to probe the size threshold.
        zip.centralDirectory();
        size_t endRecord = zip.size();
        zip.end();
        writeFile(temp.host("archive.zip"), zip.bytes());
        openArchive(temp.host("archive.zip"));
        // The archive starts at the first byte of archive.zip, so its offset within the file is 0.
        sfx.header.archiveOffset = 0;
        sfx.header.endRecordOffset = (uint32_t)endRecord;
        // totalSize is the caller's count of content bytes, not the file size; the meter cases
        // inflate it (10 * kContent) to keep a run under a third done.
        sfx.header.totalSize = contentBytes;
    }
    void useTwoFiles() {
        // a.txt is stored and b/c.txt deflated, five bytes each, hence contentBytes 10; the run
        // also has to create the b subfolder.
        useArchive(ZipFixture().local(storedEntry("a.txt", "alpha")).local(deflatedEntry("b/c.txt", "gamma")),
                   10);
    }

    // Runs the dialog as start-up does, from a copy of the built-in template.
    void runDialog() {
        // MAIN_TEMPLATE_BLOCK bytes of the built-in template are copied into a buffer owned by
        // this call, and the dialog is built from that copy.
        std::vector<unsigned char> block(MAIN_TEMPLATE_BLOCK);
        std::memcpy(block.data(), mainDialogTemplate(), MAIN_TEMPLATE_BLOCK);
        unsigned char* data = block.data();
        // guarded returns 0 when the body returns normally; any other code means an unwind escaped
        // DialogBoxIndirectParamW, and the assertion below fails the test at once.
        int code = guarded([data] {
            // Parent NULL and init parameter 0: the dialog takes its settings from the sfx state
            // filled in before this call.
            DialogBoxIndirectParamW(sfx.moduleInstance, (LPCDLGTEMPLATEW)data, NULL, mainDialogProc, 0);
        });
        ASSERT_EQ(code, 0) << "an unwind left the dialog";
    }

    bool extracted(const std::string& name) const {
        // Looks under the default "out" folder only; tests that redirect the target check their
        // own paths.
        return std::filesystem::exists(temp.host("out/" + name));
    }
    // The dialog ended by itself, before the scripted user ran out of
    // actions and closed it.
    bool endedByItself() const { return traced("EndDialog 1") && !traced("DialogBox out of actions"); }

    // Each test gets its own temporary folder; target is its "out" subfolder in Windows form.
    TempFolder temp;
    std::string target;
};

// ---- what the dialog shows ---------------------------------------------------

struct TitleCase {
    // label names the generated test; flags and caption go into the header and the caption buffer
    // before the run.
    const char* label;
    std::string fileName;
    uint32_t flags;
    const char* caption;
    std::string introName;  // the name the intro shows
    std::string title;
};

class MainDialogTitle : public MainDialog, public testing::WithParamInterface<TitleCase> {};

// The expectations run as the first scripted action, because the intro and title can only be read
// from the live window.
TEST_P(MainDialogTitle, IntroAndTitleNameThePackage) {
    const TitleCase& c = GetParam();
    // Only the file name after "Z:\" matters: up to 24 characters the intro shows it as is, from
    // 25 it is replaced by "this self-extractor file", while the title keeps the full name either
    // way.
    textCopy(sfx.modulePath, PATH_BUFFER, wide("Z:\\" + c.fileName).c_str());
    sfx.header.flags = c.flags;
    textCopy(sfx.captionText, CAPTION_BUFFER, wide(c.caption).c_str());
    host::queueAction(call([&] {
        EXPECT_EQ(textOf(ID_INTRO), "To unzip all files in " + c.introName +
                                   " to the specified folder press the Unzip button.");
        EXPECT_EQ(host::dialogTitle(host::topDialog()), c.title);
    }));
    runDialog();
}

// Twenty letters plus ".exe" make 24 characters, the longest name the intro still shows; kName25
// is one longer, and kName257 is 253 'n's plus ".exe".
const std::string kName24 = "abcdefghijklmnopqrst.exe";
const std::string kName25 = "abcdefghijklmnopqrstu.exe";
const std::string kName257 = std::string(253, 'n') + ".exe";

// The last three cases show the caption is used only with SFX_SETUP_TITLE, an empty caption under
// that flag gives "Setup", and without the flag the usual title stays; the intro is the same in
// all three.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogTitle,
    testing::Values(
        TitleCase{"Short", "setup.exe", 0, "", "setup.exe", "Kestra Self-Extractor - setup.exe"},
        TitleCase{"Name24", kName24, 0, "", kName24, "Kestra Self-Extractor - " + kName24},
        TitleCase{"Name25", kName25, 0, "", "this self-extractor file", "Kestra Self-Extractor - " + kName25},
        TitleCase{"Longest", kName257, 0, "", "this self-extractor file", "Kestra Self-Extractor - " + kName257},
        TitleCase{"SetupCaption", "setup.exe", SFX_SETUP_TITLE, "Acme Tools", "setup.exe", "Acme Tools"},
        TitleCase{"SetupEmpty", "setup.exe", SFX_SETUP_TITLE, "", "setup.exe", "Setup"},
        TitleCase{"CaptionWithoutFlag", "setup.exe", 0, "Acme Tools", "setup.exe",
                  "Kestra Self-Extractor - setup.exe"}),
    [](const testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.label); });

// browseSupported is set, yet the browse button is absent; overwriteAll set before the run must
// show as the checked box.
TEST_F(MainDialog, StartsWithTheFolderTheOverwriteChoiceAndNoMeterOrBrowse) {
    sfx.overwriteAll = TRUE;
    sfx.browseSupported = TRUE;
    host::queueAction(call([&] {
        EXPECT_EQ(textOf(ID_FOLDER), target);
        EXPECT_EQ(host::checkState(control(ID_OVERWRITE)), BST_CHECKED);
        EXPECT_FALSE(host::isVisible(control(ID_METER)));
        EXPECT_TRUE(host::isVisible(control(ID_STATUS)));
        EXPECT_EQ(textOf(ID_STATUS), "");
        EXPECT_FALSE(host::isVisible(control(ID_RUN_COMMAND)));
        // The host offers no folder browser.
        EXPECT_EQ(control(ID_BROWSE), nullptr);
        EXPECT_EQ(sfx.mainWindow, host::topDialog());
    }));
    runDialog();
    // The field takes a path, no more.
    EXPECT_TRUE(traced("SendDlgItemMessage " + std::to_string(ID_FOLDER) + " 0xc5 260 0"));
}

// The folder browser runs between CoInitialize and CoUninitialize; COM
// that is already set up differently is left alone.
struct ComCase {
    // initialised is what the host's CoInitialize returns; uninitialised says whether exactly one
    // CoUninitialize must follow the browser.
    const char* label;
    HRESULT initialised;
    bool uninitialised;
};

class Browse : public MainDialog, public testing::WithParamInterface<ComCase> {};

TEST_P(Browse, RunsTheFolderBrowserInsideCom) {
    // The sfx function pointers are filled with host fakes, so every shell and COM call lands in
    // the trace, and the chosen "Z:\picked" must reach the folder field.
    host::setCoInitializeResult(GetParam().initialised);
    host::setFolderChosen("Z:\\picked");
    sfx.browseSupported = TRUE;
    sfx.SHBrowseForFolder = host::browseForFolder;
    sfx.SHGetMalloc = host::getMalloc;
    sfx.SHGetPathFromIDList = host::pathFromIdList;
    sfx.CoInitialize = host::coInitialize;
    sfx.CoUninitialize = host::coUninitialize;
    host::queueAction(click(ID_BROWSE));
    host::queueAction(call([&] { EXPECT_EQ(textOf(ID_FOLDER), "Z:\\picked"); }));
    runDialog();
    long browsed = traceIndex("SHBrowseForFolder Unzip to Folder:");
    ASSERT_GE(browsed, 0);
    EXPECT_GE(traceIndex("CoInitialize"), 0);
    // CoInitialize must come before the browser, and CoUninitialize is searched for only after it.
    EXPECT_LT(traceIndex("CoInitialize"), browsed);
    EXPECT_EQ(traceIndex("CoUninitialize", browsed) >= 0, GetParam().uninitialised);
    EXPECT_EQ(host::count("CoUninitialize"), GetParam().uninitialised ? 1u : 0u);
}

// Results 0 and 1 (S_OK and S_FALSE) both leave COM initialised by this call, so it must be
// balanced; the third is the result for a thread already set up in another model, after which no
// CoUninitialize may follow.
INSTANTIATE_TEST_SUITE_P(Cases, Browse,
                         testing::Values(ComCase{"Fresh", 0, true}, ComCase{"AlreadyInitialised", 1, true},
                                         ComCase{"OtherModel", (HRESULT)0x80010106, false}),
                         [](const testing::TestParamInfo<ComCase>& info) { return std::string(info.param.label); });

TEST_F(MainDialog, IsCentredOnTheScreen) {
    // With no actions queued the scripted user closes the dialog at once, and the trace still
    // holds the centring call.
    runDialog();
    // 230 by 114 units are 345 by 185 pixels; with the frame 351 by 210.
    EXPECT_TRUE(traced("SetWindowPos 336 279 0 0 0x11"));
}

// "." is resolved against the current directory, which the host sets to the temporary folder, so
// the field shows an absolute path rather than the dot.
TEST_F(MainDialog, FolderDotIsThePackagesFolder) {
    textCopy(sfx.targetFolder, PATH_BUFFER, WSTR("."));
    std::string here = host::toWindowsPath(temp.hostPath());
    host::setCurrentDirectory(here);
    host::queueAction(call([&] { EXPECT_EQ(textOf(ID_FOLDER), here); }));
    runDialog();
}

// With no folder, TMP is used, and its trailing backslash is dropped: the field must equal the
// path without it.
TEST_F(MainDialog, NoFolderGivenTakesTheTemporaryFolder) {
    sfx.targetFolder[0] = 0;
    std::string tmp = host::toWindowsPath(temp.hostPath());
    host::setEnvironment("TMP", tmp + "\\");
    host::queueAction(call([&] { EXPECT_EQ(textOf(ID_FOLDER), tmp); }));
    runDialog();
}

TEST_F(MainDialog, AsianFontGoesToTheIntroAndStatusOnly) {
    LOGFONTA font{};
    font.lfHeight = 14;
    sfx.asianFont = CreateFontIndirectA(&font);
    runDialog();
    // The dialog sends the font to itself, and passes that same font on.
    long own = traceIndex("SendMessage 0x30 ");
    ASSERT_GE(own, 0);
    // fontAndRedraw is the rest of the WM_SETFONT line, the font handle and the redraw flag; the
    // next check requires that flag to be 1.
    std::string fontAndRedraw = host::trace()[own].substr(std::strlen("SendMessage 0x30 "));
    EXPECT_EQ(fontAndRedraw.substr(fontAndRedraw.size() - 2), " 1");
    // The exact same font-and-flag text must go once each to the intro and status controls, and
    // never to the folder field or the overwrite box.
    EXPECT_EQ(host::count("SendMessage " + std::to_string(ID_INTRO) + " 0x30 " + fontAndRedraw), 1u);
    EXPECT_EQ(host::count("SendMessage " + std::to_string(ID_STATUS) + " 0x30 " + fontAndRedraw), 1u);
    EXPECT_EQ(host::count("SendMessage " + std::to_string(ID_FOLDER) + " 0x30"), 0u);
    EXPECT_EQ(host::count("SendMessage " + std::to_string(ID_OVERWRITE) + " 0x30"), 0u);
}

// boxText is the expected check-box text and longText the text of the separate long-command line.
struct CommandBoxCase {
    const char* label;
    const char* command;
    std::string boxText;
    std::string longText;
};

class MainDialogCommandBox : public MainDialog, public testing::WithParamInterface<CommandBoxCase> {};

TEST_P(MainDialogCommandBox, ShowsTheCommandInTheBoxOrBelowIt) {
    // Setting sfx.runCommand alone makes the command box appear, already checked.
    const CommandBoxCase& c = GetParam();
    textCopy(sfx.runCommand, COMMAND_BUFFER, wide(c.command).c_str());
    host::queueAction(call([&] {
        EXPECT_TRUE(host::isVisible(control(ID_RUN_COMMAND)));
        EXPECT_EQ(host::checkState(control(ID_RUN_COMMAND)), BST_CHECKED);
        EXPECT_EQ(textOf(ID_RUN_COMMAND), c.boxText);
        EXPECT_EQ(textOf(ID_LONG_COMMAND), c.longText);
    }));
    runDialog();
}

// 256 characters, the longest command the cases cover.
const std::string kLongestCommand(256, 'c');

// Commands of up to ten characters fit in the box ("readme.txt" has ten); from eleven
// ("install.bat") the box text stops after "open: " and the full command moves to ID_LONG_COMMAND.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogCommandBox,
    testing::Values(CommandBoxCase{"Short", "go.bat", "When &done unzipping open: go.bat", ""},
                    CommandBoxCase{"Ten", "readme.txt", "When &done unzipping open: readme.txt", ""},
                    CommandBoxCase{"Eleven", "install.bat", "When &done unzipping open: ", "install.bat"},
                    CommandBoxCase{"Longest", kLongestCommand.c_str(), "When &done unzipping open: ",
                                   kLongestCommand}),
    [](const testing::TestParamInfo<CommandBoxCase>& info) { return std::string(info.param.label); });

// ---- the Unzip command -----------------------------------------------------------

struct RefusedFolderCase {
    // codePage is set on the host before the folder is typed; message is the one box expected.
    const char* label;
    std::string folder;
    UINT codePage;
    std::string message;
};

class MainDialogRefusedFolder : public MainDialog, public testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(MainDialogRefusedFolder, SaysWhyLeavesUnzipEnabledAndEnterPressesClose) {
    const RefusedFolderCase& c = GetParam();
    useTwoFiles();
    host::setCodePage(c.codePage);
    host::queueAction(setText(ID_FOLDER, c.folder));
    host::queueAction(click(ID_UNZIP));
    // Checked right after the refused click: Unzip is enabled again, and the next action, Enter,
    // must press Close.
    host::queueAction(call([] { EXPECT_TRUE(host::isEnabled(control(ID_UNZIP))); }));
    host::queueAction(key(VK_RETURN));
    runDialog();

    ASSERT_EQ(host::messageBoxes().size(), 1u);
    const host::MessageBoxRecord& box = host::messageBoxes()[0];
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.type, (UINT)MB_ICONSTOP);
    EXPECT_EQ(box.caption, "Kestra Self-Extractor");
    // No file was opened and the wait cursor never set, so the refusal comes before any extraction
    // work.
    EXPECT_FALSE(traced("CreateFile"));
    EXPECT_FALSE(traced("SetCursor wait"));  // no run started
    EXPECT_TRUE(endedByItself());             // Enter pressed Close
    EXPECT_EQ(lastRunResult(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogRefusedFolder, testing::Values(RefusedFolderCase{"Empty", "", 1252, "No folder specified."}),
    [](const testing::TestParamInfo<RefusedFolderCase>& info) { return std::string(info.param.label); });

// A character whose double-byte form under code page 932 ends in 0x5C, the
// backslash's byte, is a character of the folder like any other.
TEST_F(MainDialog, AFolderOfAnyCharactersIsUsedAsTyped) {
    useTwoFiles();
    host::setCodePage(932);
    // The path names a folder ソ with a subfolder x under the temporary folder, both created by the
    // run.
    std::string typed = temp.windows("ソ\\x");
    host::queueAction(setText(ID_FOLDER, typed));
    host::queueAction(click(ID_UNZIP));
    runDialog();
    // sfx.targetFolder holds the typed path unchanged, so the 0x5C byte inside ソ was not taken as
    // a separator.
    EXPECT_EQ(utf8(sfx.targetFolder), typed);
    EXPECT_EQ(readFile(temp.host("ソ/x/a.txt")), "alpha");
    EXPECT_EQ(readFile(temp.host("ソ/x/b/c.txt")), "gamma");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"2 file(s) unzipped successfully"});
}

TEST_F(MainDialog, UnzipExtractsReportsAndStaysOpenWithCloseAsDefault) {
    useTwoFiles();
    host::queueAction(click(ID_UNZIP));
    // After the result box the status line repeats the result, Unzip is enabled again and the
    // meter stays hidden for this small run.
    host::queueAction(call([] {
        EXPECT_EQ(textOf(ID_STATUS), "2 file(s) unzipped successfully");
        EXPECT_TRUE(host::isEnabled(control(ID_UNZIP)));
        EXPECT_FALSE(host::isVisible(control(ID_METER)));
        EXPECT_TRUE(host::isVisible(control(ID_STATUS)));
    }));
    // Enter ends the dialog: after a successful run Close is the default button.
    host::queueAction(key(VK_RETURN));
    runDialog();

    EXPECT_TRUE(extracted("a.txt"));
    EXPECT_TRUE(extracted("b/c.txt"));
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    EXPECT_EQ(host::messageBoxes()[0].text, "2 file(s) unzipped successfully");
    // The success box is plain MB_OK, unlike the refusal's MB_ICONSTOP.
    EXPECT_EQ(host::messageBoxes()[0].type, (UINT)MB_OK);
    EXPECT_TRUE(endedByItself());
    EXPECT_EQ(lastRunResult(), 0);
}

TEST_F(MainDialog, UnzipReadsTheFolderAndOverwriteChoiceFromTheDialog) {
    useTwoFiles();
    std::string other = temp.windows("elsewhere");
    host::queueAction(setText(ID_FOLDER, other));
    // The live controls win over the values sfx held at start: both the folder and the overwrite
    // check are read back into sfx at the click.
    host::queueAction(check(ID_OVERWRITE, BST_CHECKED));
    host::queueAction(click(ID_UNZIP));
    runDialog();
    EXPECT_TRUE(std::filesystem::exists(temp.host("elsewhere/a.txt")));
    EXPECT_FALSE(extracted("a.txt"));
    EXPECT_EQ(utf8(sfx.targetFolder), other);
    EXPECT_TRUE(sfx.overwriteAll);
}

TEST_F(MainDialog, ButtonIsDisabledWhileTheRunGoes) {
    useTwoFiles();
    bool enabledDuringRun = true;
    // The hook runs on every _lwrite, so enabledDuringRun holds the button state at the last
    // write; it starts true so a run with no writes cannot pass, and the _lwrite trace check
    // confirms writes happened.
    host::setWriteHook([&](unsigned) { enabledDuringRun = host::isEnabled(control(ID_UNZIP)); });
    host::queueAction(click(ID_UNZIP));
    runDialog();
    EXPECT_TRUE(traced("_lwrite"));
    EXPECT_FALSE(enabledDuringRun);
}

TEST_F(MainDialog, SecondUnzipExtractsAgainAskingBeforeOverwriting) {
    useTwoFiles();
    host::queueAction(click(ID_UNZIP));
    host::queueAction(click(ID_UNZIP));
    runDialog();
    // overwriteAll is left unset, so the second run asks once per existing file, in archive order,
    // before its own success box.
    std::vector<std::string> expected = {
        "2 file(s) unzipped successfully",
        "File " + target + "\\a.txt already exists.  Overwrite file?",
        "File " + target + "\\b\\c.txt already exists.  Overwrite file?",
        "2 file(s) unzipped successfully",
    };
    EXPECT_EQ(boxTexts(), expected);
}

// result is the value lastRunResult must report after the failed run.
struct FailureCase {
    const char* label;
    int result;
};

class MainDialogFailure : public MainDialog, public testing::WithParamInterface<FailureCase> {};

// Cancel at an overwrite question, a fatal error, and an abort asked for
// during the run all end the dialog with "Unzip Aborted".
TEST_P(MainDialogFailure, EndsTheDialogAsAbortedWithTheRunsCode) {
    const FailureCase& c = GetParam();
    std::string label = c.label;
    // Each label sets up its own failure: a cancelled overwrite question, a CRC that cannot match
    // "alpha", or Escape pressed during the first write of a large file.
    if (label == "OverwriteCancelled") {
        useTwoFiles();
        std::filesystem::create_directories(temp.host("out"));
        writeFile(temp.host("out/a.txt"), "old");
        host::queueAnswer(IDCANCEL);
    } else if (label == "BadCrc") {
        FixtureEntry bad = storedEntry("a.txt", "alpha");
        bad.crc = 0x12345678;
        useArchive(ZipFixture().local(bad), 5);
    } else {  // AbortAsked
        useArchive(ZipFixture().local(storedEntry("big.bin", patternBytes(8 * 32768))), 8 * 32768);
        // Escape is pressed from inside the first write; the IDYES queued below answers the box it
        // brings up, so the abort goes through.
        host::setWriteHook([](unsigned index) {
            if (index == 0) {
                Action escape = key(VK_ESCAPE);
                host::performAction(escape);
            }
        });
        host::queueAnswer(IDYES);
    }
    host::queueAction(click(ID_UNZIP));
    runDialog();

    EXPECT_EQ(lastRunResult(), c.result);
    // All three show "Unzip Aborted" on the status line, and no box may report success.
    EXPECT_TRUE(traced("SetDlgItemText " + std::to_string(ID_STATUS) + " Unzip Aborted"));
    EXPECT_TRUE(endedByItself());
    for (const std::string& text : boxTexts()) EXPECT_EQ(text.find("unzipped successfully"), std::string::npos);
}

// 1 and 2 are the run's results for the cancel and the bad CRC; the abort ends with
// UNWIND_ABORTED.
INSTANTIATE_TEST_SUITE_P(Cases, MainDialogFailure,
                         testing::Values(FailureCase{"OverwriteCancelled", 1}, FailureCase{"BadCrc", 2},
                                         FailureCase{"AbortAsked", UNWIND_ABORTED}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST_F(MainDialog, AutoModeUnzipsAndClosesWithoutTheResultBox) {
    useTwoFiles();
    // In auto mode the run starts with no click; the result goes only to the status line and the
    // dialog ends by itself.
    sfx.autoMode = TRUE;
    runDialog();
    EXPECT_TRUE(extracted("a.txt"));
    EXPECT_TRUE(extracted("b/c.txt"));
    EXPECT_TRUE(host::messageBoxes().empty());
    EXPECT_TRUE(traced("SetDlgItemText " + std::to_string(ID_STATUS) + " 2 file(s) unzipped successfully"));
    EXPECT_TRUE(endedByItself());
    EXPECT_EQ(lastRunResult(), 0);
}

TEST_F(MainDialog, AutoModeWithoutAFolderWaitsForTheUser) {
    useTwoFiles();
    sfx.autoMode = TRUE;
    sfx.targetFolder[0] = 0;  // and no temporary folder to be found
    runDialog();
    // The refusal box shows, and the dialog ends only when the scripted user runs out of actions.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"No folder specified."});
    EXPECT_FALSE(endedByItself());
}

// ---- the command after a run -----------------------------------------------------

TEST_F(MainDialog, CheckedCommandBoxEntersTheFolderAndEndsTheDialog) {
    useTwoFiles();
    // A non-empty runCommand makes the box checked by default, so after the run the dialog enters
    // the target folder and ends; a.txt is one of the extracted files.
    textCopy(sfx.runCommand, COMMAND_BUFFER, WSTR("a.txt"));
    host::queueAction(click(ID_UNZIP));
    runDialog();
    EXPECT_EQ(host::currentDirectory(), target);
    EXPECT_TRUE(endedByItself());
    EXPECT_EQ(lastRunResult(), 0);
}

TEST_F(MainDialog, UncheckedCommandBoxLeavesTheDialogOpen) {
    useTwoFiles();
    textCopy(sfx.runCommand, COMMAND_BUFFER, WSTR("a.txt"));
    // Taken before the run, to show afterwards that the directory was not changed.
    std::string before = host::currentDirectory();
    host::queueAction(check(ID_RUN_COMMAND, BST_UNCHECKED));
    host::queueAction(click(ID_UNZIP));
    runDialog();
    EXPECT_EQ(host::currentDirectory(), before);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"2 file(s) unzipped successfully"});
    EXPECT_FALSE(endedByItself());
}

TEST_F(MainDialog, FolderGoneBeforeTheCommandIsReportedAndTheDialogStays) {
    useTwoFiles();
    textCopy(sfx.runCommand, COMMAND_BUFFER, WSTR("a.txt"));
    std::string outFolder = temp.host("out");
    // The handler answers every box with 0 and deletes the out folder as soon as the success box
    // appears, so the folder is gone when the dialog tries to enter it.
    host::setMessageBoxHandler([&](const host::MessageBoxRecord& box) {
        if (box.text.find("unzipped successfully") != std::string::npos) std::filesystem::remove_all(outFolder);
        return 0;
    });
    host::queueAction(click(ID_UNZIP));
    runDialog();
    std::vector<std::string> expected = {"2 file(s) unzipped successfully",
                                         "Error changing to \"Unzip To\" folder"};
    EXPECT_EQ(boxTexts(), expected);
    // The error box is MB_OK, and the dialog stays open after it.
    EXPECT_EQ(host::messageBoxes()[1].type, (UINT)MB_OK);
    EXPECT_FALSE(endedByItself());
}

// ---- the delayed meter -----------------------------------------------------------

// One stored file of eight output blocks.
const uint32_t kBlocks = 8;
// kBlock is the size of one output write, so bytesDone grows by 32768 per write; kContent is
// 262144.
const uint32_t kBlock = 32768;
const uint32_t kContent = kBlocks * kBlock;

struct MeterCase {
    const char* label;
    uint32_t endRecordOffset;  // 0: the archive's own
    uint32_t flags;
    uint32_t totalSize;
    int advanceAfterWrite;  // -1: the clock stands still
    // setTimerFails makes the host's SetTimer fail; timerStarted means a running timer is expected
    // and must be killed once; meterShown says whether the meter appears at all.
    bool setTimerFails;
    bool timerStarted;
    bool meterShown;
};

class MainDialogMeter : public MainDialog, public testing::WithParamInterface<MeterCase> {};

TEST_P(MainDialogMeter, AppearsAtOnceOrAfterTheDelayWhileLessThanAThirdIsDone) {
    const MeterCase& c = GetParam();
    // The archive always holds one stored 262144-byte file; each case then overrides the
    // end-record offset, the flags and totalSize.
    useArchive(ZipFixture().local(storedEntry("big.bin", patternBytes(kContent))), kContent);
    if (c.endRecordOffset) sfx.header.endRecordOffset = c.endRecordOffset;
    sfx.header.flags = c.flags;
    sfx.header.totalSize = c.totalSize;
    host::setSetTimerFails(c.setTimerFails);
    long firstWrite = -1;
    // firstWrite keeps the trace length at the first write, so a meter shown earlier in the trace
    // appeared before any output; at the chosen write index the clock jumps 600 ms, past the 500
    // ms timer.
    host::setWriteHook([&](unsigned index) {
        if (firstWrite < 0) firstWrite = (long)host::trace().size();
        if ((int)index == c.advanceAfterWrite) host::advanceTime(600);
    });
    host::queueAction(click(ID_UNZIP));
    runDialog();

    // SetTimer is traced when attempted, so it appears both when the timer runs and when it fails.
    EXPECT_EQ(traced("SetTimer 69 500"), c.timerStarted || c.setTimerFails);
    long shown = traceIndex("ShowWindow " + std::to_string(ID_METER) + " 5");
    EXPECT_EQ(shown >= 0, c.meterShown);
    if (c.meterShown) {
        EXPECT_LT(traceIndex("ShowWindow " + std::to_string(ID_STATUS) + " 0"), shown);  // the status line makes room
        bool atOnce = c.advanceAfterWrite < 0;
        // Without a clock jump the meter can only have been shown at once, before the first write;
        // with one it appears after writes began.
        EXPECT_EQ(shown < firstWrite, atOnce);
        // After the run the status line comes back.
        EXPECT_GT(traceIndex("ShowWindow " + std::to_string(ID_METER) + " 0", shown), shown);
        EXPECT_GT(traceIndex("ShowWindow " + std::to_string(ID_STATUS) + " 5", shown), shown);
    }
    // A started timer is killed exactly once.
    if (c.timerStarted) EXPECT_EQ(host::count("KillTimer 69"), 1u);
    EXPECT_TRUE(extracted("big.bin"));
}

// bytesDone counts whole blocks: after write i it is (i + 1) * 32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogMeter,
    testing::Values(
        MeterCase{"LargePackage", 0x80000, 0, kContent, -1, false, false, true},
        MeterCase{"JustSmall", 0x7FFFF, 0, kContent, -1, false, true, false},
        MeterCase{"Spanned", 0, SFX_SPANNED, kContent, -1, false, false, true},
        MeterCase{"NoTimer", 0, 0, kContent, -1, true, false, true},
        MeterCase{"QuickRun", 0, 0, kContent, -1, false, true, false},
        MeterCase{"SlowRun", 0, 0, 10 * kContent, 0, false, true, true},
        MeterCase{"BelowAThird", 0, 0, kContent, 1, false, true, true},            // 65536 < 87381
        MeterCase{"PastAThird", 0, 0, kContent, 2, false, true, false},            // 98304 >= 87381
        MeterCase{"ExactlyAThird", 0, 0, 9 * kBlock + 2, 2, false, true, false},   // 98304 == 294914 / 3
        MeterCase{"JustUnderAThird", 0, 0, 9 * kBlock + 3, 2, false, true, true}),  // 98304 < 98305
    [](const testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.label); });

TEST_F(MainDialog, MeterWaitsWhileAMessageBoxIsUp) {
    // totalSize is ten times the content, so the meter would be due; the existing big.bin makes
    // the overwrite question come first.
    useArchive(ZipFixture().local(storedEntry("big.bin", patternBytes(kContent))), 10 * kContent);
    std::filesystem::create_directories(temp.host("out"));
    writeFile(temp.host("out/big.bin"), "old");
    bool shownUnderTheBox = true;
    host::setMessageBoxHandler([&](const host::MessageBoxRecord& box) {
        // Only the overwrite question advances the clock; other boxes return 0 untouched.
        if (box.text.rfind("File ", 0) != 0) return 0;
        // The box's own loop delivers the timer while the box is up.
        host::advanceTime(600);
        host::pumpMessages();
        // Recorded while the question is still up: the meter must stay hidden under it.
        shownUnderTheBox = host::isVisible(control(ID_METER));
        return IDYES;
    });
    host::setWriteHook([](unsigned index) {
        // The first write moves the clock a further 500 ms; the meter must then show after the
        // answer.
        if (index == 0) host::advanceTime(500);
    });
    host::queueAction(click(ID_UNZIP));
    runDialog();
    EXPECT_FALSE(shownUnderTheBox);
    // "Answer 6" is the IDYES reply in the trace; the meter's show must come after it.
    long answered = traceIndex("Answer 6");
    ASSERT_GE(answered, 0);
    EXPECT_GT(traceIndex("ShowWindow " + std::to_string(ID_METER) + " 5"), answered);
}

// ---- Help, About and the archiver ---------------------------------------------------

TEST_F(MainDialog, HelpNamesThePackageInFull) {
    // Help uses the full 257-character name, where the intro would show only "this self-extractor
    // file".
    textCopy(sfx.modulePath, PATH_BUFFER, wide("Z:\\" + kName257).c_str());
    host::queueAction(click(ID_HELP));
    runDialog();
    ASSERT_EQ(host::messageBoxes().size(), 1u);
    const std::string& text = host::messageBoxes()[0].text;
    // Catalog text 38 with its %s replaced by the name is the whole expected box, which must begin
    // with the sentence checked next.
    std::string expected = utf8(CatalogText(38));
    expected.replace(expected.find("%s"), 2, kName257);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.rfind("To unzip all files in " + kName257 + " press the \"Unzip\" button.", 0), 0u);
    EXPECT_EQ(host::messageBoxes()[0].type, (UINT)MB_OK);
}

TEST_F(MainDialog, AboutShowsTheCreditsAndTheDialogStays) {
    host::queueAction(click(ID_ABOUT));
    // About, then the archiver hand-off; both boxes are recorded in that order.
    host::queueAction(click(ID_HAND_OFF));
    runDialog();
    ASSERT_EQ(host::messageBoxes().size(), 2u);
    EXPECT_EQ(host::messageBoxes()[0].text, utf8(CatalogText(43)));
    EXPECT_EQ(host::messageBoxes()[0].type, (UINT)MB_OK);
    // No archiver on the host: the hand-off says so and the dialog stays.
    EXPECT_EQ(host::messageBoxes()[1].text.rfind("Kestra not found on your system.", 0), 0u);
    EXPECT_FALSE(endedByItself());
}

// ---- the exit code of the process -----------------------------------------------

struct ExitCase {
    const char* label;
    int exitCode;
};

// No dialog fixture here: each case builds a real package file and runs it whole.
class PackageExit : public testing::TestWithParam<ExitCase> {
protected:
    TempFolder temp;
};

// An unattended package run to its end: the run's result becomes the
// process's exit code.
TEST_P(PackageExit, IsTheResultOfTheRun) {
    const ExitCase& c = GetParam();
    std::string label = c.label;
    ZipFixture zip;
    zip.local(storedEntry("a.txt", "alpha")).centralDirectory().end();
    kpack::Options options;
    // Auto mode with a default folder makes the run unattended, so no click is scripted.
    options.autoMode = true;
    options.defaultFolder = temp.windows("out");
    // Cancelled leaves an old a.txt so the run asks to overwrite; Failed puts a plain file where
    // the out folder must go.
    if (label == "Cancelled") {
        std::filesystem::create_directories(temp.host("out"));
        writeFile(temp.host("out/a.txt"), "old");
    } else if (label == "Failed") {
        writeFile(temp.host("out"), "a file where the folder should be");
    }
    kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
    // The package is built from the test stub, the archive bytes and the options.
    kpack::writeFile(temp.host("package.exe"), kpack::buildPackage(stubForTests(), archive, options));

    // The cancel answer for the overwrite question is queued in the callback runPackage takes.
    PackageRun run = runPackage(temp.host("package.exe"), "", [&] {
        if (label == "Cancelled") host::queueAnswer(IDCANCEL);
    });
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(std::filesystem::is_regular_file(temp.host("out/a.txt")), label != "Failed");
    if (label == "Done") {
        EXPECT_EQ(readFile(temp.host("out/a.txt")), "alpha");
        EXPECT_TRUE(run.boxes.empty());
    }
    if (label == "Failed") {
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].type, (UINT)MB_ICONSTOP);
    }
    if (label == "Cancelled") EXPECT_EQ(readFile(temp.host("out/a.txt")), "old");
}

// Exit codes 1 and 2 match lastRunResult in the dialog's cancel and bad-CRC cases.
INSTANTIATE_TEST_SUITE_P(Cases, PackageExit,
                         testing::Values(ExitCase{"Done", 0}, ExitCase{"Cancelled", 1}, ExitCase{"Failed", 2}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });

}  // namespace
