// Start-up of whole packages on the host desktop: the checks and refusals
// in their order, "-info", the start message, the configuration block, and
// the exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "builder/package_builder.h"
#include "base/catalog.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/wide_text.h"

namespace {

using kestra_test::PackageRun;
using kestra_test::runPackage;
using kestra_test::TempFolder;
using kestra_test::utf8;

// Shown when the stub CRC, an archive offset or the configuration block fails its check, in the
// tests below; each such run shows this one stop box and ends with 2.
const char kHeaderCorrupt[] =
    "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
// Shown when the end record is moved or the entry point is changed, in the tests below.
const char kDamaged[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this file, try "
    "downloading again.";
// The text the run shows once the completion field has been zeroed.
const char kIncomplete[] = "This is an incomplete self-extractor;\nplease re-create the file and try again.";

// One stored readme.txt holding "hello\n". The source folder is removed when the function returns,
// after zipFolder has already handed back the bytes.
kpack::Bytes smallZip() {
    TempFolder source;
    std::ofstream(source.host("readme.txt")) << "hello\n";
    return kpack::zipFolder(source.hostPath());
}

// Keeps the built package in memory so a test can damage header fields or bytes first; every run
// writes the current bytes out again, so edits made between runs take effect.
struct Package {
    TempFolder folder;
    kpack::Bytes bytes;
    uint32_t headerAt = 0;

    // All field offsets below are taken from this header position in the synthetic stub.
    explicit Package(const kpack::Options& options = {}) {
        bytes = kpack::buildPackage(kestra_test::syntheticStub(), smallZip(), options);
        headerAt = kestra_test::SYNTHETIC_HEADER_OFFSET;
    }
    // Reads a little-endian 32-bit field: bytes 10 02 00 00 give 0x210. p[3] is widened before the
    // shift by 24, so a top byte of 0x80 or more is not shifted into the sign bit of an int.
    uint32_t field(unsigned offset) const {
        const uint8_t* p = &bytes[headerAt + offset];
        return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
    // Writes the low `width` bytes, lowest first: 0x12345678 with width 2 writes 78 56 and leaves
    // the two bytes after them alone.
    void setField(unsigned offset, uint32_t value, unsigned width = 4) {
        for (unsigned i = 0; i < width; ++i) bytes[headerAt + offset + i] = (uint8_t)(value >> (8 * i));
    }
    // The stream is a temporary, so it is closed and flushed at the end of the statement, before
    // runPackage opens the file; each call truncates and rewrites it.
    std::string path() {
        std::string p = folder.host("setup.exe");
        std::ofstream(p, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return p;
    }
    // `tail` follows the package's own path on the command line, and `prepare` scripts the host
    // before the start.
    PackageRun run(const std::string& tail = "", const std::function<void()>& prepare = {}) {
        return runPackage(path(), tail, prepare);
    }
};

// Tests that change header fields build with no CRC check, so the stub CRC cannot refuse first and
// hide the check under test.
kpack::Options noCrc() {
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    return options;
}

// The option is taken whether it stands first, follows a space or follows -auto; each spelling
// gives the info box alone, with MB_OK, and exit 0.
TEST(Startup, InfoShowsTheInfoTextAsAnOptionOfItsOwn) {
    kpack::Options options;
    options.infoText = "Made for testing.";
    Package package(options);
    for (const char* tail : {"-info", " -info -auto", "-auto -info"}) {
        PackageRun run = package.run(tail);
        ASSERT_EQ(run.boxes.size(), 1u) << tail;
        EXPECT_EQ(run.boxes[0].text, "Made for testing.");
        EXPECT_EQ(run.boxes[0].caption, "Kestra Self-Extractor");
        EXPECT_EQ(run.boxes[0].type, (UINT)MB_OK);
        EXPECT_EQ(run.exitCode, 0);
    }
    // Only as a word of its own: "-information.txt" is not the option.
    PackageRun longer = package.run("-information.txt");
    // Boxes may still appear for this run, but none may carry the info text.
    for (const auto& box : longer.boxes) EXPECT_NE(box.text, "Made for testing.");
}

// A folder whose name holds "-info" is a folder: the run unzips into it.
TEST(Startup, AutoFolderNamedLikeInfoIsUnzippedInto) {
    kpack::Options options;
    options.infoText = "Made for testing.";
    Package package(options);
    TempFolder out;
    std::string folder = out.host("out-infozip");
    // The Windows path ends in "out-infozip", so "-info" appears inside a word that -auto takes as
    // its folder.
    PackageRun run = package.run("-auto " + out.windows("out-infozip"));
    for (const auto& box : run.boxes) EXPECT_NE(box.text, "Made for testing.");
    EXPECT_EQ(run.exitCode, 0);
    // Reading the file back proves the archive went into that folder.
    std::ifstream file(folder + "/readme.txt");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "hello\n");
}

TEST(Startup, IncompletePackageIsRefused) {
    // Built with no CRC check, so only the zeroed 2-byte completion field can be what refuses it.
    Package package(noCrc());
    package.setField(SFX_OFF_COMPLETE, 0, 2);
    PackageRun run = package.run();
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, kIncomplete);
    EXPECT_EQ(run.boxes[0].type, (UINT)MB_ICONSTOP);
    EXPECT_EQ(run.exitCode, 2);
}

TEST(Startup, OldWindowsFamilyIsRefusedButOldNtIsNot) {
    Package package;
    // With the high bit of the version value set, GetVersion reports a platform that is not NT;
    // the same major version 3 with the bit clear is NT and goes on.
    PackageRun old = package.run("", [] { host::setVersion(0x80000003); });
    ASSERT_EQ(old.boxes.size(), 1u);
    EXPECT_EQ(old.boxes[0].text, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT");
    EXPECT_EQ(old.exitCode, 2);

    PackageRun nt = package.run("", [] { host::setVersion(0x00000003); });
    // The NT run may show other boxes, but never the refusal text.
    for (const auto& box : nt.boxes) EXPECT_NE(box.text, old.boxes[0].text);
    EXPECT_EQ(nt.exitCode, 0);
}

// A damaged package shows only the message of the first check that fails,
// and "-info" is answered only after the checks.
TEST(Startup, ChecksRunInOrderBeforeInfo) {
    // Each case sets the CRC mode the package is built with, the damage done after building, and
    // the one message expected.
    struct Case {
        const char* what;
        kpack::CrcMode mode;
        std::function<void(Package&)> damage;
        const char* message;
    } cases[] = {
        {"stub byte", kpack::CrcMode::WholeStub, [](Package& p) { p.bytes[0x200] ^= 1; }, kHeaderCorrupt},
        {"config byte", kpack::CrcMode::SkipPeHeaders,
         [](Package& p) { p.bytes[p.field(SFX_OFF_CONFIG)] ^= 1; }, kHeaderCorrupt},
        {"PE header, whole-stub mode", kpack::CrcMode::WholeStub, [](Package& p) { p.bytes[0x80 + 8] ^= 1; },
         kHeaderCorrupt},
        {"end record moved", kpack::CrcMode::None,
         [](Package& p) { p.setField(SFX_OFF_END_RECORD, p.field(SFX_OFF_END_RECORD) + 1); }, kDamaged},
        {"entry point", kpack::CrcMode::SkipPeHeaders, [](Package& p) { p.bytes[0x80 + 40] ^= 1; }, kDamaged},
        {"end record and entry point", kpack::CrcMode::None,
         [](Package& p) {
             // Both faults at once still give a single kDamaged box, so the run stops at the first
             // failing check.
             p.setField(SFX_OFF_END_RECORD, p.field(SFX_OFF_END_RECORD) - 1);
             p.bytes[0x80 + 40] ^= 1;
         },
         kDamaged},
        {"stub CRC before end record", kpack::CrcMode::WholeStub,
         [](Package& p) { p.setField(SFX_OFF_END_RECORD, p.field(SFX_OFF_END_RECORD) + 1); }, kHeaderCorrupt},
    };
    // Every package carries info text and runs with -info; one stop box and exit 2 show that -info
    // is never answered once a check has failed.
    for (Case& c : cases) {
        kpack::Options options;
        options.crcMode = c.mode;
        options.infoText = "info";
        Package package(options);
        c.damage(package);
        PackageRun run = package.run("-info");
        ASSERT_EQ(run.boxes.size(), 1u) << c.what;
        EXPECT_EQ(run.boxes[0].text, c.message) << c.what;
        EXPECT_EQ(run.boxes[0].type, (UINT)MB_ICONSTOP) << c.what;
        EXPECT_EQ(run.exitCode, 2) << c.what;
    }
}

// An archive offset is compared with the package's size before the stub's
// bytes are allocated and read for the CRC check: a damaged one ends at once.
TEST(Startup, AnArchiveOffsetPastTheFileIsRefusedBeforeAnyAllocation) {
    // Both offsets lie far past any package; the largest allocation staying under 1 MiB (1u << 20
    // bytes) shows the refusal came before the stub was read for the CRC.
    for (uint32_t offset : {0x7FFFFFFFu, 0xFFFFFFF0u}) {
        Package package;
        package.setField(SFX_OFF_ARCHIVE, offset);
        PackageRun run = package.run("-info");
        ASSERT_EQ(run.boxes.size(), 1u) << offset;
        EXPECT_EQ(run.boxes[0].text, kHeaderCorrupt) << offset;
        EXPECT_EQ(run.exitCode, 2) << offset;
        EXPECT_LT(host::largestAllocation(), 1u << 20) << offset;
    }
    // One byte past the end is refused without reading the file whole.
    Package past;
    // The smallest offset that is too large: the package size plus one.
    past.setField(SFX_OFF_ARCHIVE, (uint32_t)past.bytes.size() + 1);
    PackageRun run = past.run("-info");
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, kHeaderCorrupt);
    // No allocation larger than the package itself is allowed here.
    EXPECT_LE(host::largestAllocation(), past.bytes.size());
}

// The shell's library and COM's are loaded by their full paths in the
// system folder, never by a bare name the search order could find beside
// the package.
TEST(Startup, TheShellLibraryComesFromTheSystemFolderOnly) {
    Package package;
    // The system folder is taken as Z:\WIN\SYSTEM32. The trailing 8 in the trace is the flags
    // value, LOAD_WITH_ALTERED_SEARCH_PATH.
    PackageRun run = package.run("-info", [] { host::setWindowsDirectory("Z:\\WIN"); });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(host::count("LoadLibraryEx Z:\\WIN\\SYSTEM32\\Shell32.dll 8"), 1u);
    EXPECT_EQ(host::count("LoadLibraryEx Z:\\WIN\\SYSTEM32\\ole32.dll 8"), 1u);
    // The space in "LoadLibrary " keeps LoadLibraryEx calls out of this count.
    EXPECT_EQ(host::count("LoadLibrary "), 0u);
    // Without a system folder nothing is loaded at all.
    PackageRun none = package.run("-info");
    EXPECT_EQ(none.exitCode, 0);
    // Here the prefix has no space, so neither form may be called; -info still ends with 0.
    EXPECT_EQ(host::count("LoadLibrary"), 0u);
}

// Flipping every bit of that byte must leave the CRC matching in the default mode, so the info box
// appears instead of a refusal.
TEST(Startup, SkippingPeHeadersLeavesTheCrcAloneForHeaderChanges) {
    Package package;  // the default mode skips the PE headers
    package.bytes[0x80 + 64] ^= 0xFF;  // the PE checksum field
    PackageRun run = package.run("-info");
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].type, (UINT)MB_OK);  // the info box, no refusal
    EXPECT_EQ(run.exitCode, 0);
}

// The kind of prompt, the answer queued for it, the box type expected, and the exit code.
struct StartCase {
    kpack::StartPrompt prompt;
    int answer;
    UINT type;
    int exitCode;
};

// Answering No or Cancel ends the run with 1; the Call action queued after the answer must run
// exactly when the run goes on and ends with 0.
TEST(Startup, StartMessageAsksAndEndsOnNoOrCancel) {
    StartCase cases[] = {
        {kpack::StartPrompt::Notice, IDOK, MB_TASKMODAL | MB_OK, 0},
        {kpack::StartPrompt::YesNo, IDYES, MB_TASKMODAL | MB_YESNO, 0},
        {kpack::StartPrompt::YesNo, IDNO, MB_TASKMODAL | MB_YESNO, 1},
        {kpack::StartPrompt::OkCancel, IDOK, MB_TASKMODAL | MB_OKCANCEL, 0},
        {kpack::StartPrompt::OkCancel, IDCANCEL, MB_TASKMODAL | MB_OKCANCEL, 1},
    };
    for (const StartCase& c : cases) {
        kpack::Options options;
        options.startMessage = "Welcome.";
        options.startPrompt = c.prompt;
        options.caption = "My Caption";
        Package package(options);
        bool dialogShown = false;
        PackageRun run = package.run("", [&] {
            host::queueAnswer(c.answer);
            host::Action look{host::Action::Call};
            look.call = [&] { dialogShown = true; };
            host::queueAction(look);
        });
        ASSERT_GE(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].text, "Welcome.");
        EXPECT_EQ(run.boxes[0].caption, "My Caption");
        EXPECT_EQ(run.boxes[0].type, c.type);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(dialogShown, c.exitCode == 0) << "answer " << c.answer;
    }
}

// With no caption set, the start box takes the package's title.
TEST(Startup, StartMessageUsesTheTitleWithoutCustomCaption) {
    kpack::Options options;
    options.startMessage = "Welcome.";
    Package package(options);
    PackageRun run = package.run();
    ASSERT_GE(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].caption, "Kestra Self-Extractor");
}

// The configuration block is refused as a damaged header when its texts do
// not keep to their count and limits, whatever bytes it holds.
TEST(Startup, MalformedConfigurationBlockIsRefused) {
    kpack::Options options = noCrc();
    options.infoText = std::string(300, 'i');
    // Leaving only the texts makes the block 300 info bytes plus five zero ends: 305 bytes, five
    // texts, four of them empty.
    options.languages = "en";  // the texts alone
    Package base(options);
    uint32_t at = base.field(SFX_OFF_CONFIG);
    ASSERT_EQ(base.field(SFX_OFF_CONFIG_LENGTH), 305u);

    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"folder over its limit", std::string(261, 'f') + '\0' + '\0' + '\0' + '\0' + std::string(39, 'i') + '\0'},
        {"four texts", std::string(4, '\0') + std::string(300, 'i') + 'x'},
        {"six texts", std::string(6, '\0') + std::string(298, 'i') + '\0'},
        {"last text without its zero", std::string(5, '\0') + std::string(300, 'i')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.block.size(), 305u) << c.what;
        Package package(options);
        // The block is replaced in place; with no CRC check, any refusal can only come from
        // reading the block.
        std::memcpy(&package.bytes[at], c.block.data(), c.block.size());
        PackageRun run = package.run();
        ASSERT_EQ(run.boxes.size(), 1u) << c.what;
        EXPECT_EQ(run.boxes[0].text, kHeaderCorrupt) << c.what;
        EXPECT_EQ(run.exitCode, 2) << c.what;
    }
}

// package.run() fills the engine's global sfx state, which is read after the run returns.
TEST(Startup, ConfigurationBlockFillsTheState) {
    kpack::Options options;
    options.defaultFolder = "C:\\Target";
    options.caption = "Caption";
    options.infoText = "Info";
    options.runCommand = "readme.txt";
    options.runArguments = "/x";
    Package package(options);
    package.run();
    EXPECT_EQ(utf8(sfx.targetFolder), "C:\\Target");
    EXPECT_EQ(utf8(sfx.captionText), "Caption");
    EXPECT_EQ(utf8(sfx.infoText), "Info");
    EXPECT_EQ(utf8(sfx.runCommand), "readme.txt");
    EXPECT_EQ(utf8(sfx.runArguments), "/x");

    // The block offset and the stored stub CRC are both zeroed, and the texts are then expected to
    // stay empty.
    Package plain;
    plain.setField(SFX_OFF_CONFIG, 0);
    plain.setField(SFX_OFF_STUB_CRC, 0);
    plain.run();
    EXPECT_EQ(utf8(sfx.captionText), "");
    EXPECT_EQ(utf8(sfx.infoText), "");
    EXPECT_EQ(utf8(sfx.runCommand), "");
}

TEST(Startup, CatalogueHoldsTextsAndTheMainTemplate) {
    // Sets up the engine without running a package, so only the catalogue and the template are
    // read.
    kestra_test::prepareEngine();
    EXPECT_EQ(utf8(CatalogText(16)), "File %s already exists.  Overwrite file?");
    EXPECT_EQ(utf8(CatalogText(51)), "this self-extractor file");
    host::DialogTemplateInfo main;
    // The main dialog template is parsed from block MAIN_TEMPLATE_BLOCK and must hold 14 items.
    ASSERT_TRUE(host::parseDialogTemplate(mainDialogTemplate(), MAIN_TEMPLATE_BLOCK, &main));
    EXPECT_EQ(main.items.size(), 14u);
}

}  // namespace
