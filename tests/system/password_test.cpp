// The password dialog on the host desktop, from the built-in templates:
// when it is shown, what OK and Cancel do, how the typed password serves
// later runs, what a wrong or missing password ends with, and that the
// password shows up nowhere.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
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
#include "ui/main_dialog.h"
#include "ui/meter.h"

using namespace kestra_test;
using host::Action;

namespace {

// Dialog actions and the count of password dialogs match windows by these exact titles, so a
// change to either title in the stub leaves queued actions without their dialog.
const char kPasswordTitle[] = "Kestra Self-Extractor - Password";
const char kMainTitle[] = "Kestra Self-Extractor - setup.exe";

// Actions for the main dialog or, with forPassword, the password dialog.
Action click(int id, bool forPassword = false) {
    Action a;
    a.kind = Action::Click;
    a.id = id;
    // Without forPassword the click goes to the main dialog, whose Unzip button is IDOK just as
    // the password dialog's OK is.
    a.dialogTitle = forPassword ? kPasswordTitle : kMainTitle;
    return a;
}
Action typePassword(const std::string& text) {
    Action a;
    a.kind = Action::SetText;
    a.id = ID_PASSWORD;
    a.text = text;
    a.dialogTitle = kPasswordTitle;
    return a;
}
// Runs the function when the queue reaches it, so a test can check state while the dialogs it
// queued are still open.
Action call(std::function<void()> fn) {
    Action a;
    a.kind = Action::Call;
    a.call = std::move(fn);
    return a;
}
// The password dialog answered: the text typed, then OK.
void answerPassword(const std::string& text) {
    // The queue is taken in order, so the text must precede OK, or OK would find an empty field.
    host::queueAction(typePassword(text));
    host::queueAction(click(IDOK, true));
}

// Only templates with the password title count, so the main dialog never adds to the result.
unsigned passwordDialogsShown() {
    unsigned n = 0;
    for (const host::DialogTemplateInfo& info : host::dialogsShown()) n += info.title == kPasswordTitle;
    return n;
}

std::vector<std::string> boxTexts(const std::vector<host::MessageBoxRecord>& boxes) {
    std::vector<std::string> texts;
    for (const host::MessageBoxRecord& box : boxes) texts.push_back(box.text);
    return texts;
}

// Bit 0 of the general-purpose flags marks a ZIP entry as encrypted; traditional encryption checks
// its header against the CRC's high byte, which is why that byte is passed.
FixtureEntry encryptedEntry(const std::string& name, const std::string& content, const std::string& password) {
    FixtureEntry entry = storedEntry(name, content);
    entry.flags = 0x1;
    entry.data = encryptTraditional(password, content, (uint8_t)(crc32Of(content) >> 24));
    return entry;
}

class PasswordDialog : public testing::Test {
protected:
    // This fixture skips start-up and drives the main dialog directly, so the state start-up would
    // leave is set here by hand.
    void SetUp() override {
        prepareEngine("Z:\\pkg\\setup.exe");
        registerMeterClass(NULL);
        target = temp.windows("out");
        textCopy(sfx.targetFolder, PATH_BUFFER, wide(target).c_str());
        sfx.encrypted = TRUE;  // as start-up sets it from the header flag
    }
    // Tests that loop call SetUp and TearDown themselves, so the archive handle each iteration
    // opens is closed here.
    void TearDown() override {
        if (sfx.archiveFile) _lclose(sfx.archiveFile);
    }

    // The end record's offset is taken before end() appends it; archiveOffset is 0 because the
    // archive file holds the ZIP alone.
    void useArchive(ZipFixture zip) {
        zip.centralDirectory();
        size_t endRecord = zip.size();
        zip.end();
        writeFile(temp.host("archive.zip"), zip.bytes());
        openArchive(temp.host("archive.zip"));
        sfx.header.archiveOffset = 0;
        sfx.header.endRecordOffset = (uint32_t)endRecord;
        sfx.header.totalSize = 100;
    }
    // An encrypted entry, then a plain one.
    void useMixedArchive(const std::string& password = "right") {
        // The password parameter lets a test encrypt with a text other than the one it types.
        useArchive(ZipFixture().local(encryptedEntry("s.txt", "secret", password)).local(storedEntry("p.txt", "plain")));
    }

    // The template is copied into a block of its own before the dialog is created from it; guarded
    // gives a nonzero code when the dialog was left by an unwind instead of a return.
    void runDialog() {
        std::vector<unsigned char> block(MAIN_TEMPLATE_BLOCK);
        std::memcpy(block.data(), mainDialogTemplate(), MAIN_TEMPLATE_BLOCK);
        unsigned char* data = block.data();
        int code = guarded([data] {
            DialogBoxIndirectParamA(sfx.moduleInstance, (LPCDLGTEMPLATEA)data, NULL, mainDialogProc, 0);
        });
        ASSERT_EQ(code, 0) << "an unwind left the dialog";
    }

    // "(none)" stands in for a missing file so a failed comparison prints something readable.
    std::string extracted(const std::string& name) const {
        std::string path = temp.host("out/" + name);
        return std::filesystem::exists(path) ? readFile(path) : "(none)";
    }
    // The host traces this line when a dialog was still open after the queue ran dry, which means
    // the dialog had not ended by itself.
    bool mainDialogEndedByItself() const {
        for (const std::string& line : host::trace())
            if (line == "DialogBox out of actions") return false;
        return true;
    }

    TempFolder temp;
    std::string target;
};

// The second iteration repeats SetUp and clears the output folder, so extracted() only sees files
// from that iteration.
TEST_F(PasswordDialog, IsShownOnlyWhileTheArchiveIsKnownToBeEncrypted) {
    for (BOOL encrypted : {FALSE, TRUE}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        SetUp();
        std::filesystem::remove_all(temp.host("out"));
        sfx.encrypted = encrypted;
        useArchive(ZipFixture().local(storedEntry("p.txt", "plain")));
        host::queueAction(click(IDOK));
        if (encrypted) answerPassword("anything");
        runDialog();
        EXPECT_EQ(passwordDialogsShown(), encrypted ? 1u : 0u);
        EXPECT_EQ(extracted("p.txt"), "plain");
        EXPECT_EQ(boxTexts(host::messageBoxes()), std::vector<std::string>{"1 file(s) unzipped successfully"});
        TearDown();
    }
}

// The call runs while the password dialog is on top, which is when the main dialog's state must be
// checked.
TEST_F(PasswordDialog, TypedPasswordDecryptsAndTheDialogIsCentredWithTheFieldFocused) {
    useMixedArchive();
    host::queueAction(click(IDOK));
    host::queueAction(call([] {
        HWND dialog = host::topDialog();
        EXPECT_EQ(host::dialogTitle(dialog), kPasswordTitle);
        // The main dialog waits behind it, its Unzip button already off.
        EXPECT_FALSE(host::isEnabled(GetDlgItem(sfx.mainWindow, IDOK)));
    }));
    answerPassword("right");
    runDialog();
    EXPECT_EQ(extracted("s.txt"), "secret");
    EXPECT_EQ(extracted("p.txt"), "plain");
    // 186 by 76 units are 279 by 123 pixels; with the frame 285 by 148.
    EXPECT_EQ(host::count("SetWindowPos 369 310 0 0 0x11"), 1u);
}

// The first OK comes with an empty field; the check confirms that the dialog is still up and that
// no password was stored, and the later answer goes to that same dialog, which is why only one is
// counted.
TEST_F(PasswordDialog, OkWithAnEmptyFieldKeepsTheDialogOpen) {
    useMixedArchive();
    host::queueAction(click(IDOK));
    host::queueAction(click(IDOK, true));
    host::queueAction(call([] {
        EXPECT_EQ(host::dialogTitle(host::topDialog()), kPasswordTitle);
        EXPECT_EQ(sfx.password, nullptr);
    }));
    answerPassword("right");
    runDialog();
    EXPECT_EQ(passwordDialogsShown(), 1u);
    EXPECT_EQ(extracted("s.txt"), "secret");
}

// The entry is encrypted with the first 254 typed characters, so it decrypts only if exactly 254
// are taken: 300 typed, 46 dropped.
TEST_F(PasswordDialog, AtMost254TypedCharactersAreTaken) {
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += (char)('a' + i % 26);
    std::string taken = typed.substr(0, 254);
    useMixedArchive(taken);
    host::queueAction(click(IDOK));
    answerPassword(typed);
    runDialog();
    ASSERT_NE(sfx.password, nullptr);
    EXPECT_EQ(std::string(sfx.password), taken);
    EXPECT_EQ(extracted("s.txt"), "secret");
}

// The failed allocation leaves the typed text in the field, so the second OK at the end succeeds
// without retyping.
TEST_F(PasswordDialog, OkWithoutMemoryForThePasswordKeepsTheDialogForAnotherTry) {
    useMixedArchive();
    host::queueAction(click(IDOK));
    host::queueAction(typePassword("right"));
    // "right" in the ANSI code page and in UTF-8, each with its zero.
    host::queueAction(call([] { host::failAllocation(12); }));
    // 0x11 in the earlier SetWindowPos check is SWP_NOSIZE | SWP_NOACTIVATE; here OK meets the
    // failing allocation.
    host::queueAction(click(IDOK, true));
    host::queueAction(call([] {
        EXPECT_EQ(host::dialogTitle(host::topDialog()), kPasswordTitle);
        EXPECT_EQ(sfx.password, nullptr);
    }));
    host::queueAction(click(IDOK, true));
    runDialog();
    EXPECT_EQ(extracted("s.txt"), "secret");
}

// Cancel, by the button or by Escape, in an interactive and in an
// unattended start: nothing is extracted and the main dialog stays open
// with Unzip enabled; a later Unzip asks again.
TEST_F(PasswordDialog, CancelExtractsNothingAndLeavesUnzipEnabled) {
    // In auto mode the dialog starts unzipping by itself, so the first Unzip click is queued only
    // for the interactive run; each run then cancels twice, once by button and once by Escape,
    // giving two password dialogs.
    for (BOOL autoMode : {FALSE, TRUE}) {
        SCOPED_TRACE(autoMode ? "auto" : "interactive");
        SetUp();
        std::filesystem::remove_all(temp.host("out"));
        sfx.autoMode = autoMode;
        useMixedArchive();
        if (!autoMode) host::queueAction(click(IDOK));
        host::queueAction(click(IDCANCEL, true));
        host::queueAction(call([] {
            EXPECT_EQ(host::dialogTitle(host::topDialog()), kMainTitle);
            EXPECT_TRUE(host::isEnabled(GetDlgItem(host::topDialog(), IDOK)));
        }));
        host::queueAction(click(IDOK));
        Action escape;
        escape.kind = Action::Key;
        escape.value = VK_ESCAPE;
        escape.dialogTitle = kPasswordTitle;
        host::queueAction(escape);
        runDialog();
        EXPECT_EQ(passwordDialogsShown(), 2u);
        EXPECT_FALSE(std::filesystem::exists(temp.host("out")));
        EXPECT_TRUE(host::messageBoxes().empty());
        EXPECT_EQ(sfx.password, nullptr);
        EXPECT_FALSE(mainDialogEndedByItself());  // the user closed it in the end
        EXPECT_EQ(lastRunResult(), 0);
        TearDown();
    }
}

// After the first run, p.txt was read last and cleared the encrypted state; s.txt is changed and
// Overwrite checked, so the second Unzip must decrypt s.txt again, and with no second dialog it
// can only use the stored password.
TEST_F(PasswordDialog, ASecondUnzipAfterAPlainLastEntryDecryptsWithTheEarlierPassword) {
    useMixedArchive();
    host::queueAction(click(IDOK));
    answerPassword("right");
    host::queueAction(call([] { EXPECT_FALSE(sfx.encrypted); }));  // p.txt was read last
    Action overwrite;
    overwrite.kind = Action::Check;
    overwrite.id = ID_OVERWRITE;
    overwrite.value = BST_CHECKED;
    host::queueAction(overwrite);
    host::queueAction(call([&] { writeFile(temp.host("out/s.txt"), "changed"); }));
    host::queueAction(click(IDOK));
    runDialog();
    EXPECT_EQ(passwordDialogsShown(), 1u);
    EXPECT_EQ(extracted("s.txt"), "secret");
    EXPECT_EQ(boxTexts(host::messageBoxes()),
              (std::vector<std::string>{"2 file(s) unzipped successfully", "2 file(s) unzipped successfully"}));
}

// 0x30 is WM_SETFONT; the password field gets the font once and the prompt and both buttons never
// do.
TEST_F(PasswordDialog, OnlyTheFieldTakesTheAsianFont) {
    LOGFONTA font{};
    font.lfHeight = 14;
    sfx.asianFont = CreateFontIndirectA(&font);
    useMixedArchive();
    host::queueAction(click(IDOK));
    answerPassword("right");
    runDialog();
    EXPECT_EQ(host::count("SendMessage " + std::to_string(ID_PASSWORD) + " 0x30 "), 1u);
    for (int id : {ID_PASSWORD_PROMPT, ID_PASSWORD_OK, ID_PASSWORD_CANCEL})
        EXPECT_EQ(host::count("SendMessage " + std::to_string(id) + " 0x30"), 0u);
}

// ---- whole packages: the password's life and the failures it ends with ------------------

struct FailureCase {
    const char* label;
    // With nullptr the run's hook clears SFX_HAS_ENCRYPTED, so the stub meets the encrypted entry
    // without a password.
    const char* typed;  // nullptr: the package does not say it is encrypted, so nobody asks
    bool fileExists;
    const char* message;
};

class PasswordFailure : public testing::TestWithParam<FailureCase> {
protected:
    TempFolder temp;
};

// An unattended, overwriting package whose encrypted entry cannot be
// decrypted: the run ends with the message and 2, makes no file of that
// entry and leaves a file of its name as it was.
TEST_P(PasswordFailure, EndsWithTheMessageAndTouchesNoFile) {
    const FailureCase& c = GetParam();
    ZipFixture zip;
    // The plain entry precedes the encrypted one, so the run shows whether a failure undoes files
    // already written.
    zip.local(storedEntry("a.txt", "alpha")).local(encryptedEntry("s.txt", "secret", "right"));
    zip.centralDirectory().end();
    kpack::Options options;
    options.autoMode = true;
    options.overwrite = true;
    options.defaultFolder = temp.windows("out");
    kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
    kpack::writeFile(temp.host("setup.exe"), kpack::buildPackage(stubForTests(), archive, options));
    if (c.fileExists) {
        std::filesystem::create_directories(temp.host("out"));
        writeFile(temp.host("out/s.txt"), "old");
    }

    PackageRun run = runPackage(temp.host("setup.exe"), "", [&] {
        if (c.typed) {
            answerPassword(c.typed);
        } else {
            // The flag word is rewritten little-endian, byte by byte, with only the encrypted bit
            // cleared.
            uint32_t flags = readLe32(sfxHeaderImage + SFX_OFF_FLAGS) & ~(uint32_t)SFX_HAS_ENCRYPTED;
            for (int i = 0; i < 4; ++i) sfxHeaderImage[SFX_OFF_FLAGS + i] = (unsigned char)(flags >> (8 * i));
        }
    });
    EXPECT_EQ(passwordDialogsShown(), c.typed ? 1u : 0u);
    EXPECT_EQ(boxTexts(run.boxes), std::vector<std::string>{c.message});
    EXPECT_EQ(run.exitCode, 2);
    // a.txt was extracted before the failure and stays, so a failure does not remove earlier
    // entries.
    EXPECT_EQ(readFile(temp.host("out/a.txt")), "alpha");
    if (c.fileExists)
        EXPECT_EQ(readFile(temp.host("out/s.txt")), "old");
    else
        EXPECT_FALSE(std::filesystem::exists(temp.host("out/s.txt")));
}

// The name generator uses each label, so failures read as, for example,
// Cases/PasswordFailure.EndsWithTheMessageAndTouchesNoFile/Wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFailure,
    testing::Values(FailureCase{"Wrong", "wrong", false, "Incorrect password specified"},
                    FailureCase{"WrongOverAFile", "wrong", true, "Incorrect password specified"},
                    FailureCase{"Missing", nullptr, false, "No password specified"},
                    FailureCase{"MissingOverAFile", nullptr, true, "No password specified"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(PasswordSecrecy, ThePasswordIsNeitherTracedNorLeftInFreedMemory) {
    TempFolder temp;
    // The keys come from the cp1252 bytes while the field holds the UTF-8 text, so the two forms
    // differ: 17 bytes against 19.
    const std::string password = "Kestra S3cret \xE9t\xE9";  // cp1252 bytes, as the keys were made
    const std::string typed = "Kestra S3cret été";            // as the user types it
    const std::u16string units = wide(typed);
    // The password in every form the stub holds it: the bytes of the keys
    // and the text read from the field.
    const std::string forms[] = {password, typed, std::string((const char*)units.data(), units.size() * 2)};
    ZipFixture zip;
    zip.local(encryptedEntry("s.txt", "secret", password)).centralDirectory().end();
    kpack::Options options;
    options.autoMode = true;
    options.defaultFolder = temp.windows("out");
    kpack::Bytes archive(zip.bytes().begin(), zip.bytes().end());
    kpack::writeFile(temp.host("setup.exe"), kpack::buildPackage(stubForTests(), archive, options));

    bool passwordBlockFreed = false;
    std::vector<std::string> leaks;
    PackageRun run = runPackage(temp.host("setup.exe"), "", [&] {
        answerPassword(typed);
        // Every freed block is searched for each form; the password block is recognised by its
        // size, 17 + 1 + 19 + 1 = 38, and counts as freed only if all 38 bytes are zero, that is,
        // wiped before the free.
        host::setFreeHook([&](const void* bytes, size_t size) {
            std::string block((const char*)bytes, size);
            for (const std::string& form : forms)
                if (block.find(form) != std::string::npos) leaks.push_back(std::to_string(size) + " bytes");
            // The block holds the ANSI form and the UTF-8 one, each with its zero.
            if (size == password.size() + 1 + typed.size() + 1 && block == std::string(size, '\0'))
                passwordBlockFreed = true;
        });
    });
    // The hook is cleared so that frees after this run are not scanned.
    host::setFreeHook({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readFile(temp.host("out/s.txt")), "secret");
    EXPECT_TRUE(leaks.empty()) << "freed with the password in it: " << leaks[0];
    EXPECT_TRUE(passwordBlockFreed) << "the password's block was not wiped and freed at tear-down";
    // The trace shows the SetText action with "(password)" in place of its text, and exactly one
    // such action was queued.
    EXPECT_EQ(host::count("Action SetText " + std::to_string(ID_PASSWORD) + " (password)"), 1u);
    // No trace line and no message box may contain any part of the password.
    for (const std::string& line : host::trace()) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
    for (const std::string& text : boxTexts(run.boxes)) EXPECT_EQ(text.find("S3cret"), std::string::npos);
}

}  // namespace
