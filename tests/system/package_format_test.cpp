// The packager and the stub agree on the package format: packages built by
// kestra-pack are read back through the stub's own start-up ("-info" stops
// it after the header, the stub CRC check and the configuration texts), and
// what the stub decoded is compared with what the packager meant.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "builder/package_builder.h"
#include "startup/startup.h"
#include "tests/support/engine_scene.h"
#include "tools/package_host.h"
#include "tests/support/test_stub.h"
#include "tests/support/wide_text.h"

namespace {

using kestra_test::PackageRun;
using kestra_test::TempFolder;
using kestra_test::utf8;

const char kInfo[] = "format check";

kpack::Bytes zipOf(const std::string& password) {
    TempFolder source;
    std::ofstream(source.host("readme.txt")) << "hello\n";
    kpack::FolderOptions options;
    options.password = password;
    return kpack::zipFolder(source.hostPath(), options);
}

// Writes the package and starts it with "-info"; the state record keeps
// what start-up decoded and read.
PackageRun startWithInfo(const kpack::Bytes& package) {
    TempFolder folder;
    std::string path = folder.host("setup.exe");
    std::ofstream(path, std::ios::binary).write((const char*)package.data(), (std::streamsize)package.size());
    return kestra_test::runPackage(path, "-info");
}

// What a run that ends at "-info" leaves open or allocated.
void releaseRun() {
    TearDown();
    if (sfx.startMessage) LocalFree(sfx.startMessage);
    sfx.startMessage = nullptr;
}

void expectHeaderAsWritten(const kpack::Bytes& package, const std::string& label) {
    kpack::Inspection written = kpack::inspectPackage(package);
    const SfxHeader& read = sfx.header;
    EXPECT_EQ(read.stubCrc, written.stubCrc) << label;
    EXPECT_EQ(read.archiveOffset, written.archiveOffset) << label;
    EXPECT_EQ(read.configOffset, written.configOffset) << label;
    EXPECT_EQ(read.endRecordOffset, written.endRecordOffset) << label;
    EXPECT_EQ(read.totalSize, written.totalSize) << label;
    EXPECT_EQ(read.configLength, written.configLength) << label;
    EXPECT_EQ(read.flags, written.flags) << label;
    EXPECT_EQ(read.complete, written.complete) << label;
    EXPECT_EQ(read.entryPoint, written.entryPoint) << label;
    EXPECT_EQ(read.totalSize, 6u) << label;
    EXPECT_EQ(read.complete, SFX_COMPLETE_MARK) << label;
    EXPECT_EQ(read.entryPoint, kestra_test::SYNTHETIC_ENTRY_POINT) << label;
}

struct FlagCase {
    const char* label;
    std::function<void(kpack::Options&)> set;
    uint32_t flags;          // what the stub must decode
    bool encrypted = false;  // the archive has a password
    bool patched = false;    // set in the header afterwards: the packager does not write these bits yet
};

// What the packager writes unless told to lay a package out as earlier ones.
constexpr uint32_t LARGE = SFX_OFFSETS_64;

const FlagCase kFlagCases[] = {
    {"Defaults", [](kpack::Options&) {}, LARGE | SFX_CRC_SKIPS_PE_HEADERS},
    {"WholeStubCrc", [](kpack::Options& o) { o.crcMode = kpack::CrcMode::WholeStub; }, LARGE},
    {"Overwrite", [](kpack::Options& o) { o.overwrite = true; }, LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_DEFAULT_OVERWRITE},
    {"Caption", [](kpack::Options& o) { o.caption = "c"; }, LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_CUSTOM_CAPTION},
    {"Encrypted", [](kpack::Options&) {}, LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_HAS_ENCRYPTED, true},
    {"Auto", [](kpack::Options& o) { o.autoMode = true; }, LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_AUTO},
    {"InstallVerb",
     [](kpack::Options& o) {
         o.runCommand = "a.exe";
         o.installVerb = true;
     },
     LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_INSTALL_VERB},
    {"SetupTitle", [](kpack::Options& o) { o.setupTitle = true; }, LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_SETUP_TITLE},
    {"TempRun",
     [](kpack::Options& o) {
         o.runCommand = "setup.exe";
         o.tempRun = true;
     },
     LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_TEMP_RUN},
    {"AsksYesNo",
     [](kpack::Options& o) {
         o.startMessage = "m";
         o.startPrompt = kpack::StartPrompt::YesNo;
     },
     LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_START_ASK},
    {"AsksOkCancel",
     [](kpack::Options& o) {
         o.startMessage = "m";
         o.startPrompt = kpack::StartPrompt::OkCancel;
     },
     LARGE | SFX_CRC_SKIPS_PE_HEADERS | SFX_START_ASK | SFX_START_OKCANCEL},
    {"SpannedExeParts", [](kpack::Options& o) { o.crcMode = kpack::CrcMode::None; },
     LARGE | SFX_SPANNED | SFX_SPAN_EXE_PARTS, false, true},
    // Packages of earlier packagers: the archive inside the last section.
    {"ArchiveInSection", [](kpack::Options& o) { o.archiveInSection = true; }, SFX_CRC_SKIPS_PE_HEADERS},
};

// Every flag of the format's table is written by some case and decoded by
// the stub as the packager wrote it; a new flag without a case fails here.
TEST(PackageFormat, EveryFlagReadsBackThroughStartUp) {
    uint32_t covered = 0;
    for (const FlagCase& c : kFlagCases) {
        kpack::Options options;
        options.infoText = kInfo;
        c.set(options);
        kpack::Bytes package =
            kpack::buildPackage(kestra_test::syntheticStub(), zipOf(c.encrypted ? "secret" : ""), options);
        if (c.patched) {
            uint32_t at = kestra_test::SYNTHETIC_HEADER_OFFSET + SFX_OFF_FLAGS;
            writeLe32(package.data() + at, readLe32(package.data() + at) | c.flags);
        }
        PackageRun run = startWithInfo(package);
        EXPECT_EQ(sfx.header.flags, c.flags) << c.label;
        expectHeaderAsWritten(package, c.label);
        EXPECT_EQ(sfx.spanned != 0, (c.flags & SFX_SPANNED) != 0) << c.label;
        EXPECT_EQ(sfx.exeVolumes != 0, (c.flags & SFX_SPAN_EXE_PARTS) != 0) << c.label;
        if (!c.patched) {
            // The stub CRC check passed and the info text was found.
            ASSERT_EQ(run.boxes.size(), 1u) << c.label;
            EXPECT_EQ(run.boxes[0].text, kInfo) << c.label;
            EXPECT_EQ(run.exitCode, EXIT_DONE) << c.label;
        }
        covered |= c.flags;
        releaseRun();
    }
    for (const SfxFlagName& f : SFX_FLAG_NAMES) EXPECT_NE(covered & f.bit, 0u) << f.name << " has no case";
    EXPECT_EQ(covered & ~SFX_KNOWN_FLAGS, 0u);
}

struct Texts {
    std::string folder, startMessage, caption, info, command, arguments;
};

kpack::Options optionsFor(const Texts& t) {
    kpack::Options o;
    o.defaultFolder = t.folder;
    o.startMessage = t.startMessage;
    o.caption = t.caption;
    o.infoText = t.info;
    o.runCommand = t.command;
    o.runArguments = t.arguments;
    return o;
}

std::string filled(char c, unsigned length) { return std::string(length, c); }

// Each text slot at its limit, and whole blocks at their limits, land in
// the stub's buffers whole and in their places.
TEST(PackageFormat, EveryTextSlotReadsBackThroughStartUp) {
    const unsigned* limit = SFX_TEXT_LIMITS;
    // The info text that fills a five-text block whose other texts are at
    // their limits (the unused text is empty).
    unsigned infoRoom = SFX_BLOCK_LIMIT_SHORT;
    infoRoom -= SFX_TEXTS_SHORT + limit[SFX_TEXT_FOLDER] + limit[SFX_TEXT_START_MESSAGE] + limit[SFX_TEXT_CAPTION];
    struct Case {
        const char* label;
        Texts texts;
    } cases[] = {
        {"Folder", {filled('f', limit[SFX_TEXT_FOLDER]), "s", "c", "i", "", ""}},
        {"StartMessage", {"f", filled('s', limit[SFX_TEXT_START_MESSAGE]), "c", "i", "", ""}},
        {"Caption", {"f", "s", filled('c', limit[SFX_TEXT_CAPTION]), "i", "", ""}},
        {"Info", {"f", "s", "c", filled('i', limit[SFX_TEXT_INFO]), "", ""}},
        {"Command", {"f", "s", "c", "i", filled('x', limit[SFX_TEXT_COMMAND]), "a"}},
        {"Arguments", {"f", "s", "c", "i", "x", filled('a', limit[SFX_TEXT_ARGUMENTS])}},
        {"ShortBlockAtItsLimit",
         {filled('f', limit[SFX_TEXT_FOLDER]), filled('s', limit[SFX_TEXT_START_MESSAGE]),
          filled('c', limit[SFX_TEXT_CAPTION]),
          filled('i', infoRoom),
          "", ""}},
        {"LongBlockAtItsLimit",
         {filled('f', limit[SFX_TEXT_FOLDER]), filled('s', limit[SFX_TEXT_START_MESSAGE]),
          filled('c', limit[SFX_TEXT_CAPTION]),
          filled('i', infoRoom),
          filled('x', limit[SFX_TEXT_COMMAND]), filled('a', limit[SFX_TEXT_ARGUMENTS])}},
        {"NoTexts", {"", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        const Texts& t = c.texts;
        kpack::Bytes package = kpack::buildPackage(kestra_test::syntheticStub(), zipOf(""), optionsFor(t));
        PackageRun run = startWithInfo(package);
        expectHeaderAsWritten(package, c.label);
        ASSERT_EQ(run.boxes.size(), 1u) << c.label;
        EXPECT_EQ(run.boxes[0].text, t.info) << c.label;
        EXPECT_EQ(utf8(sfx.targetFolder), t.folder) << c.label;
        EXPECT_EQ(utf8(sfx.startMessage), t.startMessage) << c.label;
        EXPECT_EQ(sfx.startMessage != nullptr, !t.startMessage.empty()) << c.label;
        EXPECT_EQ(utf8(sfx.captionText), t.caption) << c.label;
        EXPECT_EQ(utf8(sfx.infoText), t.info) << c.label;
        EXPECT_EQ(utf8(sfx.runCommand), t.command) << c.label;
        EXPECT_EQ(utf8(sfx.runArguments), t.arguments) << c.label;
        releaseRun();
    }

    // One byte over a block's limit is refused by the packager, as the stub
    // would refuse it.
    Texts over = cases[6].texts;
    over.info += "i";
    EXPECT_THROW(kpack::buildPackage(kestra_test::syntheticStub(), zipOf(""), optionsFor(over)), kpack::Error);
    over = cases[7].texts;
    over.info += "i";
    EXPECT_THROW(kpack::buildPackage(kestra_test::syntheticStub(), zipOf(""), optionsFor(over)), kpack::Error);
}

}  // namespace
