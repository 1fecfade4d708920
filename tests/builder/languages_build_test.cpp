// kestra-pack's languages: which translations --languages puts into a
// package, a maker's --texts file (a text replaced, a language added, the
// refusals), and what inspect says of them.
#include <fstream>
#include <regex>

#include "builder/languages.h"
#include "builder_fixture.h"
#include "format/package_format.h"
#include "generated/catalog_names.h"
#include "tests/support/test_stub.h"

namespace builder_test {
namespace {

// Every test packs the same one-file folder small/a.txt with the test stub, so only the arguments
// after the fixed build options differ between runs.
class LanguagesBuild : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        kpack::writeFile(path("stub.exe"), kestra_test::stubForTests());
        std::filesystem::create_directories(path("small"));
        std::ofstream(path("small/a.txt")) << "hello\n";
    }
    // Runs from the scratch directory so that the relative names stub.exe, out.exe, small and
    // texts.txt resolve there; each call writes out.exe again, replacing the package of the
    // previous call.
    CommandResult pack(const std::string& arguments) {
        return runCommand("cd " + shellQuote(dir.string()) + " && " + packTool() +
                          " build --stub stub.exe -o out.exe --from small " + arguments);
    }
    // Returns only inspect's printed output; its exit code is not checked here, so tests judge the
    // package by the result line instead.
    std::string inspect() {
        return runCommand(packTool() + " inspect " + shellQuote(path("out.exe").string())).output;
    }
    // Binary mode writes the text byte for byte, so the lone 0xC3 byte and the newlines of a case
    // reach the packager unchanged.
    void texts(const std::string& text) { std::ofstream(path("texts.txt"), std::ios::binary) << text; }
    // Returns the first whole line that starts with the key followed by ": ", or "" when there is
    // none. The key is used as regex text, and the required ": " keeps "language de" from matching
    // a "languages: ..." line. Example: "x\nlanguages: en\n" with key "languages" gives
    // "languages: en".
    static std::string line(const std::string& output, const std::string& key) {
        std::smatch m;
        return std::regex_search(output, m, std::regex("(^|\n)(" + key + ": [^\n]*)")) ? m[2].str() : "";
    }
};

// All built-in translations by default; a list picks some; en alone writes
// the package without a block, its texts running up to the archive as in
// packages without languages.
TEST_F(LanguagesBuild, LanguagesPicksTheTranslations) {
    // No --languages argument, so the default of every built-in translation applies.
    ASSERT_EQ(pack("").exitCode, 0);
    std::string all = inspect();
    EXPECT_EQ(line(all, "languages"),
              "languages: en (built into the stub), de, es, fr, it, ja, ko, pl, pt-BR, ru, zh-CN, zh-TW");
    EXPECT_NE(line(all, "flags").find("SFX_OFFSETS_64 SFX_LANGUAGES"), std::string::npos) << all;
    // Eleven, because en is counted apart as built into the stub.
    EXPECT_NE(all.find("check languages: pass (11 languages"), std::string::npos) << all;
    EXPECT_NE(line(all, "language zh-TW").find("Windows language 0x0404"), std::string::npos) << all;
    EXPECT_NE(line(all, "result"), "result: fail");

    ASSERT_EQ(pack("--languages ja,de").exitCode, 0);
    EXPECT_EQ(line(inspect(), "languages"), "languages: en (built into the stub), ja, de");

    ASSERT_EQ(pack("--languages en").exitCode, 0);
    std::string english = inspect();
    // With en alone, inspect prints no languages line at all, so line() returns "".
    EXPECT_EQ(line(english, "languages"), "");
    EXPECT_EQ(english.find("SFX_LANGUAGES"), std::string::npos);
    EXPECT_EQ(english.find("check languages"), std::string::npos);
    EXPECT_EQ(line(english, "result"), "result: pass");
}

// A maker's file replaces a built-in text, adds a language, and gives a
// start message; inspect names what the file gave.
TEST_F(LanguagesBuild, TextsFileOverridesAndAddsLanguages) {
    // Both sections give two texts: de overrides texts it already has, while nl is a language with
    // no built-in translation.
    texts("# Acme's texts\n[de]\nMAIN_DIALOG.ID_UNZIP = &Los\nSTART_MESSAGE = Willkommen bei Acme\n"
          "[nl]\nMAIN_DIALOG.ID_UNZIP = &Uitpakken\nTEXT_OVERWRITE = Bestand %s bestaat al. Overschrijven?\n");
    CommandResult built = pack("--languages de --texts texts.txt --start-message Welcome");
    ASSERT_EQ(built.exitCode, 0) << built.output;
    std::string shown = inspect();
    EXPECT_EQ(line(shown, "languages"), "languages: en (built into the stub), de, nl");
    EXPECT_NE(line(shown, "language de").find("from the maker's texts: MAIN_DIALOG.ID_UNZIP START_MESSAGE"),
              std::string::npos)
        << shown;
    EXPECT_NE(line(shown, "language de").find("52 texts"), std::string::npos) << shown;
    std::string dutch = line(shown, "language nl");
    // rfind at position 0 is a starts-with test: nl holds only the two texts the file gave.
    EXPECT_EQ(dutch.rfind("language nl: 2 texts, Windows language 0x0013, dialogs widened ", 0), 0u) << shown;
    EXPECT_NE(dutch.find("; from the maker's texts: TEXT_OVERWRITE MAIN_DIALOG.ID_UNZIP"), std::string::npos)
        << shown;
}

TEST_F(LanguagesBuild, BrokenTextsFilesAndUnknownLanguagesAreRefused) {
    struct Case {
        const char* file;
        const char* arguments;
        const char* message;
    };
    // The file is written to texts.txt for every case, even the first, whose empty file is never
    // read because --texts is not given.
    const Case cases[] = {
        {"", "--languages de,xx", "--languages: no translation xx; built in: en de es fr it ja ko pl pt-BR ru zh-CN zh-TW"},
        {"[de]\nTEXT_NOPE = x\n", "--texts texts.txt", "texts.txt:2: unknown text TEXT_NOPE"},
        {"[de]\nTEXT_OVERWRITE = Die Datei %d gibt es schon\n", "--texts texts.txt",
         "texts.txt:2: TEXT_OVERWRITE must keep the placeholders of the English text (%s in this order)"},
        {"MAIN_DIALOG.ID_UNZIP = x\n", "--texts texts.txt", "texts.txt:1: a text before the first [CODE] line"},
        {"[de]\nMAIN_DIALOG.ID_UNZIP\n", "--texts texts.txt", "texts.txt:2: malformed line"},
        {"[de]\nTEXT_SETUP = a\\qb\n", "--texts texts.txt", "texts.txt:2: unknown escape"},
        {"[xx-YY]\nTEXT_SETUP = x\n", "--texts texts.txt", "language xx-YY is not one kestra-pack knows"},
        {"[zh]\nTEXT_SETUP = x\n", "--texts texts.txt", "language zh: say zh-CN"},
        {"[de]\nCAPTION = 12345678901234567890123456789012345678901234567890123456789012345\n", "--texts texts.txt",
         "texts.txt:2: the caption is 65 characters long; at most 64 fit"},
        {"[de]\nTEXT_SETUP = \xC3\n", "--texts texts.txt", "texts.txt:2: invalid UTF-8"},
    };
    // texts() overwrites texts.txt on each pass, so no case sees an earlier case's file.
    for (const Case& c : cases) {
        texts(c.file);
        CommandResult r = pack(c.arguments);
        EXPECT_NE(r.exitCode, 0) << c.file;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.file << "\n" << r.output;
        // A refused build must leave no out.exe behind; no earlier case in the loop builds one.
        EXPECT_FALSE(std::filesystem::exists(path("out.exe")));
    }
}

// The packager's names agree with the stub's numbering of the catalogue.
TEST(LanguageKeys, CatalogueNamesMatchTheStubs) {
// CATALOG_TEXT_NAMES expands CHECK_NAME once per catalogue entry, with its name and its index;
// #name turns the name into the string that languageKey is given.
#define CHECK_NAME(name, index) EXPECT_EQ(kpack::languageKey(#name), index) << #name;
    CATALOG_TEXT_NAMES(CHECK_NAME)
#undef CHECK_NAME
    EXPECT_EQ(kpack::languageKey("MAIN_DIALOG.ID_HAND_OFF"), 0x1000 + 113);
    EXPECT_EQ(kpack::languageKey("PASSWORD_DIALOG.TITLE"), 0x2000);
    EXPECT_EQ(kpack::languageKey("START_MESSAGE"), 0x3002);
    // A name outside the catalogue gives -1.
    EXPECT_EQ(kpack::languageKey("TEXT_NONE"), -1);
}

}  // namespace
}  // namespace builder_test
