// The user's language: which of a package's languages the stub takes (the
// UI language, -lang), the texts it then shows, the maker's texts per
// language, and packages whose languages block is out of its bounds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "format/languages.h"
#include "platform/host/host_control.h"
#include "resources/resource_numbers.h"
#include "tests/support/engine_scene.h"
#include "tests/support/test_stub.h"
#include "tests/support/zip_fixture.h"
#include "tools/package_host.h"

namespace {

using kestra_test::PackageRun;
using kestra_test::runPackage;
using kestra_test::TempFolder;

const char kHeaderCorrupt[] =
    "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

// Builds a one-file archive holding readme.txt with "hello\n"; only the returned bytes are used
// afterwards, so nothing depends on the temporary folder once the call has returned.
kpack::Bytes smallZip() {
    TempFolder source;
    std::ofstream(source.host("readme.txt")) << "hello\n";
    return kpack::zipFolder(source.hostPath());
}

// Reads a little-endian 32-bit value at `at`, so at + 3 must lie inside `b`; the top byte is cast
// to uint32_t before its shift of 24 so it is not shifted into the sign bit of an int. Example:
// bytes 78 56 34 12 give 0x12345678.
uint32_t get32(const kpack::Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Keeps the built bytes with a folder of their own; path() writes the current bytes out again on
// every call, so a test may edit `bytes` (as replaceBlock and the flag case do) after construction
// and the next run sees the edit.
struct Package {
    TempFolder folder;
    kpack::Bytes bytes;
    explicit Package(const kpack::Options& options) {
        bytes = kpack::buildPackage(kestra_test::syntheticStub(), smallZip(), options);
    }
    // Offsets are taken from the synthetic stub's header offset, so field(), blockAt() and room()
    // only hold for packages built on syntheticStub().
    uint32_t field(unsigned offset) const { return get32(bytes, kestra_test::SYNTHETIC_HEADER_OFFSET + offset); }
    // Where the languages block starts, and the room up to the archive.
    uint32_t blockAt() const { return field(SFX_OFF_CONFIG) + field(SFX_OFF_CONFIG_LENGTH); }
    // Unsigned, so a block start past the archive would wrap to a huge room; replaceBlock asserts
    // that its new contents fit in this room.
    uint32_t room() const { return field(SFX_OFF_ARCHIVE) - blockAt(); }
    // Each call overwrites setup.exe in the package's folder with the bytes as they are now and
    // returns its host path.
    std::string path() {
        std::string p = folder.host("setup.exe");
        std::ofstream(p, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return p;
    }
    // The UI language is set before the optional `more`, so a case that hides the kernel export
    // still gets a language set first; `more` may be empty.
    PackageRun run(const std::string& tail, WORD uiLanguage, const std::function<void()>& more = {}) {
        return runPackage(path(), tail, [&] {
            host::setUiLanguage(uiLanguage);
            if (more) more();
        });
    }
};

// Each language's info text names the language, so -info shows which one
// the stub took.
const char kInfoTexts[] =
    "[de]\nINFO = de\n[de-AT]\nINFO = de-AT\n[pt-BR]\nINFO = pt-BR\n[zh-CN]\nINFO = zh-CN\n"
    "[zh-TW]\nINFO = zh-TW\n[ja]\nINFO = ja\n";

// CRC checking off, the English info text "english", and per-language info texts from kInfoTexts,
// so the single -info box names the language the stub took.
kpack::Options infoOptions() {
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    options.infoText = "english";
    options.textsFiles.emplace_back("info.txt", kInfoTexts);
    return options;
}

// `label` becomes the test's name, `tail` is appended to "-info ", and `shown` is the text the one
// box must hold.
struct ChoiceCase {
    const char* label;
    WORD uiLanguage;
    const char* tail;
    const char* shown;
};

class LanguageChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LanguageChoice, TakesTheTextsOfTheBestLanguage) {
    // Static, so the package is built once and shared by every case; the cases differ only in UI
    // language and command tail.
    static Package package(infoOptions());
    const ChoiceCase& c = GetParam();
    // A UI language of 0 also hides GetUserDefaultUILanguage, leaving the stub no way to ask; the
    // cases with 0 expect English.
    PackageRun run = package.run(std::string("-info ") + c.tail, c.uiLanguage, [&] {
        if (c.uiLanguage == 0) host::hideKernelExport("GetUserDefaultUILanguage");
    });
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, c.shown);
}

// The last argument turns each case's label into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageChoice,
    testing::Values(
        // Exact language and region first, then the primary language.
        ChoiceCase{"GermanyTakesGerman", 0x0407, "", "de"}, ChoiceCase{"AustriaTakesItsOwn", 0x0C07, "", "de-AT"},
        ChoiceCase{"SwitzerlandTakesGerman", 0x0807, "", "de"}, ChoiceCase{"BrazilExact", 0x0416, "", "pt-BR"},
        ChoiceCase{"PortugalTakesBrazilian", 0x0816, "", "pt-BR"},
        // Simplified and Traditional Chinese stay apart.
        ChoiceCase{"China", 0x0804, "", "zh-CN"}, ChoiceCase{"Singapore", 0x1004, "", "zh-CN"},
        ChoiceCase{"HansNeutral", 0x0004, "", "zh-CN"}, ChoiceCase{"Taiwan", 0x0404, "", "zh-TW"},
        ChoiceCase{"HongKong", 0x0C04, "", "zh-TW"}, ChoiceCase{"Macao", 0x1404, "", "zh-TW"},
        ChoiceCase{"HantNeutral", 0x7C04, "", "zh-TW"},
        // No translation, or no way to ask: English.
        ChoiceCase{"DutchTakesEnglish", 0x0413, "", "english"}, ChoiceCase{"UsEnglish", 0x0409, "", "english"},
        ChoiceCase{"NoUiLanguageFunction", 0, "", "english"},
        // -lang forces a language by its code, in any case; an unknown
        // code and en give English.
        ChoiceCase{"LangJaOnGerman", 0x0407, "-lang ja", "ja"}, ChoiceCase{"LangUpperCase", 0x0407, "-LANG ZH-tw", "zh-TW"},
        ChoiceCase{"LangUnknown", 0x0407, "-lang xx", "english"}, ChoiceCase{"LangEnglish", 0x0411, "/lang en", "english"},
        ChoiceCase{"LangPrefixIsNoCode", 0x0407, "-lang pt", "english"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });

// A language's texts for the catalogue and the maker's texts replace the
// English ones; a maker's language without a start message keeps the one
// of --start-message.
TEST(Languages, StartMessageAndCaptionPerLanguageFallBackToTheDefaults) {
    // German gets both a start message and a caption from the maker's texts; Japanese gets only
    // INFO, so it must fall back to "Welcome" and "Acme".
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    options.startMessage = "Welcome";
    options.caption = "Acme";
    options.textsFiles.emplace_back("texts.txt", "[de]\nSTART_MESSAGE = Willkommen\nCAPTION = Acme GmbH\n[ja]\nINFO = x\n");
    Package package(options);
    auto startBox = [&](WORD language) {
        // IDOK answers the start box; the first box recorded is taken, or an empty record when no
        // box showed, so the checks below fail instead of indexing past the end.
        PackageRun run = package.run("", language, [] { host::queueAnswer(IDOK); });
        return run.boxes.empty() ? host::MessageBoxRecord{} : run.boxes[0];
    };
    host::MessageBoxRecord german = startBox(0x0407);
    EXPECT_EQ(german.text, "Willkommen");
    EXPECT_EQ(german.caption, "Acme GmbH");
    host::MessageBoxRecord japanese = startBox(0x0411);
    EXPECT_EQ(japanese.text, "Welcome");
    EXPECT_EQ(japanese.caption, "Acme");
}

// The main dialog's controls take the chosen texts, and the dialog is
// widened as the packager measured.
TEST(Languages, MainDialogShowsTheChosenLanguage) {
    // No language texts are given, so the German texts checked below come from the stub's own
    // catalogue.
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    Package package(options);
    std::string unzip, label, overwrite;
    LONG germanWidth = 0, englishWidth = 0;
    // Queues an action that runs once the dialog is up and reads up to three control texts (a null
    // pointer skips one) and the client width; the pointers are captured by value because the
    // action runs after `look` has returned.
    auto look = [&](std::string* a, std::string* b, std::string* c, LONG* width) {
        host::Action action;
        action.kind = host::Action::Call;
        action.call = [=] {
            HWND dialog = host::topDialog();
            if (a) *a = host::windowText(GetDlgItem(dialog, ID_UNZIP));
            if (b) *b = host::windowText(GetDlgItem(dialog, ID_FOLDER_LABEL));
            if (c) *c = host::windowText(GetDlgItem(dialog, ID_OVERWRITE));
            RECT r;
            GetClientRect(dialog, &r);
            *width = r.right;
        };
        host::queueAction(action);
    };
    package.run("", 0x0407, [&] { look(&unzip, &label, &overwrite, &germanWidth); });
    // The "&" marks each control's access key and is part of the window text.
    EXPECT_EQ(unzip, "&Entpacken");
    EXPECT_EQ(label, "Entpacken &nach: ");
    EXPECT_EQ(overwrite, "Dateien ohne Rückfrage ü&berschreiben");
    package.run("", 0x0409, [&] { look(&unzip, nullptr, nullptr, &englishWidth); });
    EXPECT_EQ(unzip, "&Unzip");
    // Only the order of the widths is checked: the longer German texts must give a wider client
    // area than English.
    EXPECT_GT(germanWidth, englishWidth);
}

// While a file is unzipped the dialog says so in the chosen language: a
// large package on the meter, which paints the text itself, a small one on
// the status line.
TEST(Languages, UnzippingTextOfTheMeterAndStatusLineIsInTheChosenLanguage) {
    struct Case {
        size_t size;
        std::string where;  // how the host's trace shows the text drawn or set
    };
    // Trace lines start with the call's name and the control id followed by a space, and end with
    // the text drawn or set; the checks below match that prefix and then the suffix.
    const std::string meter = "ExtTextOut " + std::to_string(ID_METER) + " ";
    const std::string status = "SetDlgItemText " + std::to_string(ID_STATUS) + " ";
    // 600 KiB stands for a package large enough for the meter and 100 bytes for one small enough
    // for the status line.
    for (const Case& c : {Case{600 * 1024, meter}, Case{100, status}}) {
        TempFolder source;
        std::string content(c.size, '\0');
        uint32_t seed = 1;
        // A linear congruential sequence whose upper bits are kept, as its low bits repeat with a
        // short period; the bytes do not compress, so the package stays about as large as
        // `content`.
        for (char& b : content) b = (char)((seed = seed * 1103515245 + 12345) >> 16);  // does not compress
        std::ofstream(source.host("big.bin"), std::ios::binary) << content;
        kpack::Options options;
        options.crcMode = kpack::CrcMode::None;
        kpack::Bytes bytes = kpack::buildPackage(kestra_test::syntheticStub(), kpack::zipFolder(source.hostPath()),
                                                 options);
        std::ofstream(source.host("setup.exe"), std::ios::binary)
            .write((const char*)bytes.data(), (std::streamsize)bytes.size());
        // The same package is run once per language; in German the name follows a colon, in
        // English it follows the verb.
        for (auto [language, text] : {std::pair<WORD, std::string>{0x0407, "Wird entpackt: big.bin"},
                                      std::pair<WORD, std::string>{0x0409, "Unzipping big.bin"}}) {
            SCOPED_TRACE(c.where + text);
            PackageRun run = runPackage(source.host("setup.exe"), "-auto " + source.windows("out"),
                                        [&] { host::setUiLanguage(language); });
            EXPECT_EQ(run.exitCode, 0);
            std::vector<std::string> shown;
            // rfind(prefix, 0) == 0 is a starts-with test, so only lines of the expected call on
            // the expected control are kept.
            for (const std::string& line : host::trace())
                if (line.rfind(c.where, 0) == 0) shown.push_back(line);
            // The size check comes first so that compare is never asked for a suffix longer than
            // the line.
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& line) {
                return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
            })) << testing::PrintToString(shown);
        }
    }
}

// ---- hostile blocks ------------------------------------------------------------

std::vector<uint8_t> units(std::initializer_list<std::u16string> parts) {
    // Writes each UTF-16 unit as two little-endian bytes, low byte first: u"de" becomes 64 00 65
    // 00.
    std::vector<uint8_t> out;
    for (const std::u16string& part : parts)
        for (char16_t u : part) out.push_back((uint8_t)u), out.push_back((uint8_t)(u >> 8));
    return out;
}

kpack::Bytes deflated(const std::vector<uint8_t>& data) {
    // Raw deflate (negative window bits: no zlib header or trailer) at level 9; deflateBound sizes
    // the output so one Z_FINISH call can finish, and the buffer is then cut down to total_out.
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    kpack::Bytes out(deflateBound(&s, (uLong)data.size()));
    s.next_in = const_cast<uint8_t*>(data.data());
    s.avail_in = (uInt)data.size();
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A German language with the given texts, as units after its header.
std::vector<uint8_t> german(std::initializer_list<std::u16string> texts) {
    // Three header units, the code "de", and a zero unit ending the code; the texts then follow as
    // given.
    std::vector<uint8_t> data = units({std::u16string{0x0007, 1024, 1024}, u"de", std::u16string(1, 0)});
    std::vector<uint8_t> rest = units(texts);
    data.insert(data.end(), rest.begin(), rest.end());
    return data;
}

// A text is a one-unit key, its units and a zero unit; SFX_LANG_END closes the language's texts.
const std::u16string kEnd(1, SFX_LANG_END);
std::u16string key(unsigned k) { return std::u16string(1, (char16_t)k); }
std::u16string zero() { return std::u16string(1, 0); }

// The package's block replaced by `record` and `packed` (zeros after it).
void replaceBlock(Package& p, uint16_t count, uint32_t packedSize, uint32_t unpackedSize, const kpack::Bytes& packed) {
    // Zeros everything from the block start up to the archive, so no byte of the old block
    // survives past the new data, then writes the record and the packed bytes after it; the fit is
    // asserted only after the fill and the record have been written.
    uint32_t at = p.blockAt();
    std::fill(p.bytes.begin() + at, p.bytes.begin() + p.field(SFX_OFF_ARCHIVE), 0);
    SfxLanguagesRecord record{count, packedSize, unpackedSize};
    encodeLanguagesRecord(record, p.bytes.data() + at);
    ASSERT_LE(SFX_LANG_RECORD_SIZE + packed.size(), p.room());
    std::copy(packed.begin(), packed.end(), p.bytes.begin() + at + SFX_LANG_RECORD_SIZE);
}

struct HostileCase {
    const char* label;
    std::function<void(Package&)> spoil;
};

class HostileBlock : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileBlock, IsADamagedPackage) {
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    Package package(options);
    GetParam().spoil(package);
    PackageRun run = package.run("", 0x0407);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, kHeaderCorrupt);
    EXPECT_NE(run.exitCode, 0);
}

// A well-formed German block holding one text, "&Los" for the main dialog's Unzip button, keyed by
// the control id plus SFX_LANG_KEY_MAIN; each case below spoils one thing about it.
const std::vector<uint8_t> kGoodGerman = german({key(ID_UNZIP + (unsigned)SFX_LANG_KEY_MAIN), u"&Los", zero(), kEnd});

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBlock,
    testing::Values(
        HostileCase{"PackedPastTheArchive",
                    [](Package& p) {
                        kpack::Bytes packed = deflated(kGoodGerman);
                        // The packed size claims the whole room, which with the record in front of
                        // it reaches past the archive's start.
                        replaceBlock(p, 1, p.room(), (uint32_t)kGoodGerman.size(), packed);
                    }},
        HostileCase{"UnpackedOverTheLimit",
                    [](Package& p) {
                        kpack::Bytes packed = deflated(kGoodGerman);
                        // The recorded unpacked size is two more than SFX_LANG_MAX_UNPACKED.
                        replaceBlock(p, 1, (uint32_t)packed.size(), SFX_LANG_MAX_UNPACKED + 2, packed);
                    }},
        HostileCase{"InflatesToMoreThanRecorded",
                    [](Package& p) {
                        kpack::Bytes packed = deflated(kGoodGerman);
                        // The record claims two bytes fewer than the data inflates to.
                        replaceBlock(p, 1, (uint32_t)packed.size(), (uint32_t)kGoodGerman.size() - 2, packed);
                    }},
        HostileCase{"MoreLanguagesThanTheDataHolds",
                    [](Package& p) {
                        kpack::Bytes packed = deflated(kGoodGerman);
                        // The record counts two languages while the data holds one.
                        replaceBlock(p, 2, (uint32_t)packed.size(), (uint32_t)kGoodGerman.size(), packed);
                    }},
        HostileCase{"TextWithoutItsZero",
                    [](Package& p) {
                        // The text lacks its zero unit, and the block has no end marker.
                        std::vector<uint8_t> data = german({key(ID_UNZIP + (unsigned)SFX_LANG_KEY_MAIN), u"&Los"});
                        kpack::Bytes packed = deflated(data);
                        replaceBlock(p, 1, (uint32_t)packed.size(), (uint32_t)data.size(), packed);
                    }},
        HostileCase{"CodeTooLong",
                    [](Package& p) {
                        // The code is "de-" followed by 13 x's, a code this test expects the stub
                        // to refuse.
                        std::vector<uint8_t> data =
                            units({std::u16string{0x0007, 1024, 1024}, u"de-xxxxxxxxxxxxx", zero(), kEnd});
                        kpack::Bytes packed = deflated(data);
                        replaceBlock(p, 1, (uint32_t)packed.size(), (uint32_t)data.size(), packed);
                    }},
        HostileCase{"LanguagesWithoutTheLargeLayout",
                    [](Package& p) {
                        size_t flags = kestra_test::SYNTHETIC_HEADER_OFFSET + SFX_OFF_FLAGS;
                        // The third flags byte holds bits 16 to 23 of the little-endian field, so
                        // the flag shifted down by 16 clears SFX_OFFSETS_64 there while the
                        // languages block stays.
                        p.bytes[flags + 2] &= (uint8_t)~(SFX_OFFSETS_64 >> 16);
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// A translation of a format that takes other arguments than the English
// one is not used: the English text is shown. A text longer than the
// stub's buffer is cut.
TEST(Languages, TextsThatDoNotFitTheirUseAreNotTrusted) {
    TempFolder out;
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    // A default folder lets the run without -auto unzip into `out` once Unzip is clicked.
    options.defaultFolder = out.windows("out");
    Package package(options);
    std::u16string longInfo(3000, u'x');
    // Key 21 gets a format the test expects to take other arguments than the English one; the
    // maker's info text is 3000 units, more than SFX_TEXT_LIMITS[SFX_TEXT_INFO]; and the Unzip
    // button gets "&Los".
    std::vector<uint8_t> data = german({key(21 /* TEXT_UNZIPPED */), u"%s Dateien", zero(),
                                        key((unsigned)SFX_LANG_KEY_MAKER + SFX_TEXT_INFO), longInfo, zero(),
                                        key(ID_UNZIP + (unsigned)SFX_LANG_KEY_MAIN), u"&Los", zero(), kEnd});
    kpack::Bytes packed = deflated(data);
    replaceBlock(package, 1, (uint32_t)packed.size(), (uint32_t)data.size(), packed);

    PackageRun info = package.run("-info", 0x0407);
    ASSERT_EQ(info.boxes.size(), 1u);
    // Exactly the limit's number of x's is shown: the long text is cut, not refused.
    EXPECT_EQ(info.boxes[0].text, std::string(SFX_TEXT_LIMITS[SFX_TEXT_INFO], 'x'));

    std::string unzip;
    // The actions run in the order queued: the button's text is read first, and only then is Unzip
    // clicked.
    PackageRun run = package.run("", 0x0407, [&] {
        host::Action look;
        look.kind = host::Action::Call;
        look.call = [&] { unzip = host::windowText(GetDlgItem(host::topDialog(), ID_UNZIP)); };
        host::queueAction(look);
        host::Action click;
        click.kind = host::Action::Click;
        click.id = ID_UNZIP;
        host::queueAction(click);
    });
    EXPECT_EQ(unzip, "&Los");
    ASSERT_FALSE(run.boxes.empty());
    // The final box is the English text because the German format was not used; smallZip holds one
    // file.
    EXPECT_EQ(run.boxes.back().text, "1 file(s) unzipped successfully");
}

}  // namespace

namespace {

// The password dialog in the chosen language: its title, prompt and buttons.
TEST(Languages, PasswordDialogShowsTheChosenLanguage) {
    TempFolder source, out;
    std::ofstream(source.host("s.txt")) << "secret\n";
    kpack::FolderOptions folder;
    folder.password = "right";
    kpack::Options options;
    options.crcMode = kpack::CrcMode::None;
    options.languages = "de";
    options.defaultFolder = out.windows("out");
    // Package is first built with `options` for its folder and run(); its bytes are then replaced
    // by a package whose archive needs a password.
    Package package(options);
    package.bytes = kpack::buildPackage(kestra_test::syntheticStub(), kpack::zipFolder(source.hostPath(), folder),
                                        options);
    std::string title, prompt, ok, cancel;
    // With -auto and the default folder set, the password dialog is the top dialog when the queued
    // action runs; the action only reads the texts and types no password.
    PackageRun run = package.run("-auto", 0x0407, [&] {
        host::Action look;
        look.kind = host::Action::Call;
        look.call = [&] {
            HWND dialog = host::topDialog();
            title = host::dialogTitle(dialog);
            prompt = host::windowText(GetDlgItem(dialog, ID_PASSWORD_PROMPT));
            ok = host::windowText(GetDlgItem(dialog, ID_PASSWORD_OK));
            cancel = host::windowText(GetDlgItem(dialog, ID_PASSWORD_CANCEL));
        };
        host::queueAction(look);
    });
    EXPECT_EQ(title, "Kestra Self-Extractor - Kennwort");
    EXPECT_EQ(prompt, "Diese Zip-Datei ist kennwortgeschützt.\n\nBitte geben Sie das &Kennwort ein:");
    EXPECT_EQ(ok, "OK");
    EXPECT_EQ(cancel, "Abbrechen");
}

}  // namespace
