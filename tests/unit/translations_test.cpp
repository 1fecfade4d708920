// The translation check that the build runs over resources/lang/: the real
// files pass, and each kind of broken file is refused with a message that
// points at the fault.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/zip_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    return kestra_test::readFile(path.string());
}

// Binary mode keeps bytes as written, so the CR bytes and raw non-UTF-8 bytes some tests add reach
// the file unchanged. The temporary stream is closed, and so flushed, at the end of the statement,
// before any check runs.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Replaces only the first occurrence of `from`. When `from` is absent, it records a non-fatal
// failure naming it and returns the text unchanged, so a fixture edited out of step with a case
// fails instead of passing for the wrong reason.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture lacks " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A small English reference and a German file that matches it.
const std::string kEnglish =
    "# English\n"
    "TEXT_OVERWRITE = File %s already exists.  Overwrite file?\n"
    "TEXT_BAD_CRC = ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).\n"
    "TEXT_UNZIPPED = %d file(s) unzipped successfully\n"
    "TEXT_RUN_COMMAND_LABEL = When &done unzipping open: \n"
    "MAIN_DIALOG.ID_UNZIP = &Unzip\n"
    "MAIN_DIALOG.ID_CLOSE = &Close\n";

const std::string kGerman =
    "# German\n"
    "TEXT_OVERWRITE = Die Datei %s ist bereits vorhanden. Überschreiben?\n"
    "TEXT_BAD_CRC = Zip-Datei beschädigt: Datei %s: Falsche CRC %08lx (erwartet: %08lx).\n"
    "TEXT_UNZIPPED = %d Datei(en) erfolgreich entpackt\n"
    "TEXT_RUN_COMMAND_LABEL = Nach dem Entpacken ö&ffnen: \n"
    "MAIN_DIALOG.ID_UNZIP = &Entpacken\n"
    "MAIN_DIALOG.ID_CLOSE = &Schließen\n";

class TranslationCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders. Tests within one process run one after another and reuse the folder, which
        // reset() clears.
        folder = fs::temp_directory_path() / ("kestra-langcheck-" + std::to_string(::getpid()));
        reset();
    }
    // Removes lang/, the copied sources and the captured notes and errors together.
    void TearDown() override { fs::remove_all(folder); }

    // An empty folder with lang/ holding nothing.
    void reset() {
        // Clearing first keeps files from an earlier case, such as fr.txt or a copied catalogue,
        // out of the next run. It also lets fs::copy_file succeed later, since by default it
        // reports an error when the destination already exists.
        fs::remove_all(folder);
        fs::create_directories(folder / "lang");
    }

    // Exit status of the check over `lang` (lang/ by default), against the
    // sources when given;
    // its messages go to `errors` and `notes`.
    int run(const std::vector<std::string>& sources = {}, fs::path lang = {}) {
        if (lang.empty()) lang = folder / "lang";
        // KESTRA_BINARY_DIR is a string literal joined to the quotes at compile time. Each path is
        // single-quoted for the shell, so a temporary or build directory containing spaces still
        // arrives as one argument.
        std::string command = "'" KESTRA_BINARY_DIR "/tools/kestra-langcheck' '" + lang.string() + "'";
        for (const std::string& arg : sources) command += " '" + arg + "'";
        // Stdout goes to notes and stderr to errors. Both files are overwritten on every call, so
        // `errors` reflects only this run.
        command += " >'" + (folder / "notes").string() + "' 2>'" + (folder / "errors").string() + "'";
        int status = std::system(command.c_str());
        errors = readFile(folder / "errors");
        notes = readFile(folder / "notes");
        // A run ended by a signal gives -1, which matches none of the expected statuses 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder;
    std::string errors, notes;
};

// Runs over the checked-in language folder against the real catalogue and both dialog templates.
// On failure, the tool's stderr is printed.
TEST_F(TranslationCheck, TheProjectsFilesPass) {
    const std::string source = KESTRA_SOURCE_DIR;
    EXPECT_EQ(run({"--catalog", source + "/resources/catalog.txt", "--dialog",
                   source + "/resources/main_dialog.dlg", "--dialog", source + "/resources/password_dialog.dlg"},
                  source + "/resources/lang"),
              0)
        << errors;
    // Status 0 alone is not enough: any line on stderr also fails the test.
    EXPECT_EQ(errors, "");
    // Every language the stub is translated into is there, so checked.
    for (const char* code : {"de", "fr", "es", "it", "pt-BR", "pl", "ru", "ja", "zh-CN", "zh-TW", "ko"})
        EXPECT_TRUE(fs::exists(source + "/resources/lang/" + code + ".txt")) << code;
}

TEST_F(TranslationCheck, AcceptsAByteOrderMarkWindowsLineEndsAndEscapes) {
    // In the file, "\\n" is written as a backslash followed by n, and "\\\\" as two backslashes.
    // The German text below carries the same escape sequences, so both sides have to be read the
    // same way.
    writeFile(folder / "lang/en.txt", kEnglish + "TEXT_TWO_LINES = One\\ntwo \\\\ && three\n");
    // Only the German file gets the UTF-8 byte order mark, which makes the files differ in both
    // BOM and line ends while their texts still match.
    std::string german = "\xEF\xBB\xBF" + kGerman + "TEXT_TWO_LINES = Eins\\nzwei \\\\ && drei\n";
    // After "\r" is inserted at `at`, the newline sits at at+1, so the search resumes at at+2. For
    // example, the first newline is at 11 (3 BOM bytes plus "# German"), "\r" goes to 11, the
    // newline moves to 12, and searching continues from 13.
    for (size_t at = german.find('\n'); at != std::string::npos; at = german.find('\n', at + 2))
        german.insert(at, "\r");
    writeFile(folder / "lang/de.txt", german);
    EXPECT_EQ(run(), 0) << errors;
    EXPECT_EQ(errors, "");
}

// One broken German file: `from` is replaced once by `to`, and `message` must appear somewhere in
// stderr, not necessarily alone.
struct Broken {
    const char* name;
    std::string from;  // in kGerman
    std::string to;
    std::string message;  // expected in the check's output
};

TEST_F(TranslationCheck, RefusesBrokenFilesWithTheirFault) {
    const Broken cases[] = {
        {"a key missing", "TEXT_UNZIPPED = %d Datei(en) erfolgreich entpackt\n", "",
         "de.txt: missing TEXT_UNZIPPED (English: \"%d file(s) unzipped successfully\")"},
        {"an unknown key",
         "TEXT_UNZIPPED =", "TEXT_UNZIPED =", "de.txt:4: unknown key TEXT_UNZIPED; en.txt has no such text"},
        {"a key twice", "MAIN_DIALOG.ID_CLOSE = &Schließen\n",
         "MAIN_DIALOG.ID_CLOSE = &Schließen\nMAIN_DIALOG.ID_CLOSE = S&chließen\n",
         "de.txt:8: MAIN_DIALOG.ID_CLOSE given twice (first on line 7)"},
        {"a placeholder lost", "Die Datei %s ist", "Die Datei ist",
         "de.txt:2: TEXT_OVERWRITE lacks placeholder %s that the English text has"},
        {"a placeholder of another type", "Falsche CRC %08lx (erwartet: %08lx)", "Falsche CRC %08x (erwartet: %08x)",
         "de.txt:3: TEXT_BAD_CRC lacks placeholder %08lx that the English text has (2 times)"},
        {"placeholders reordered", "Datei %s: Falsche CRC %08lx", "Falsche CRC %08lx in Datei %s",
         "de.txt:3: TEXT_BAD_CRC has its placeholders in another order (English: %s %08lx %08lx; here: %08lx %s "
         "%08lx)"},
        {"a placeholder added", "Datei(en) erfolgreich", "Datei(en) in %s erfolgreich",
         "de.txt:4: TEXT_UNZIPPED has placeholder %s that the English text lacks"},
        {"a percent sign that formats", "Datei(en) erfolgreich entpackt", "Datei(en) zu 100 % entpackt",
         "de.txt:4: TEXT_UNZIPPED has placeholder % e that the English text lacks"},
        {"a lone percent sign", "Datei(en) erfolgreich entpackt", "Datei(en) zu 100%",
         "de.txt:4: TEXT_UNZIPPED has a % that begins no placeholder"},
        {"Latin-1, not UTF-8", "&Schließen",
         "&Schlie\xDF"
         "en",
         "de.txt:7: invalid UTF-8 (byte 0xDF in column 31)"},
        {"an overlong UTF-8 sequence", "Überschreiben?", "\xC0\xAF", "de.txt:2: invalid UTF-8 (byte 0xC0"},
        {"a UTF-16 surrogate in UTF-8", "Überschreiben?", "\xED\xA0\x80", "de.txt:2: invalid UTF-8 (byte 0xED"},
        {"a line without =", "MAIN_DIALOG.ID_UNZIP = ", "MAIN_DIALOG.ID_UNZIP ",
         "de.txt:6: malformed line; expected KEY = text"},
        {"a key in lower case",
         "MAIN_DIALOG.ID_UNZIP =", "main_dialog.id_unzip =", "de.txt:6: malformed key \"main_dialog.id_unzip\""},
        {"an unknown escape", "Datei(en) erfolgreich", "Datei(en)\\q erfolgreich",
         "de.txt:4: TEXT_UNZIPPED: unknown escape \\q"},
        {"a backslash at the end", "erfolgreich entpackt", "erfolgreich entpackt\\",
         "de.txt:4: TEXT_UNZIPPED: a backslash ends the text"},
        {"a raw tab", "%d Datei(en)", "%d\tDatei(en)",
         "de.txt:4: TEXT_UNZIPPED: control character U+0009 in the text; write \\t for a tab"},
        {"an empty text", "= &Entpacken", "=", "de.txt:6: MAIN_DIALOG.ID_UNZIP: empty text"},
        {"an accelerator lost", "&Entpacken", "Entpacken",
         "de.txt:6: MAIN_DIALOG.ID_UNZIP lacks the & accelerator that the English text has"},
        {"an ampersand before a blank", "erfolgreich entpackt", "erfolgreich & entpackt",
         "de.txt:4: TEXT_UNZIPPED has a & that marks no letter"},
        {"an accelerator where English has none", "erfolgreich entpackt", "&erfolgreich entpackt",
         "de.txt:4: TEXT_UNZIPPED has a & accelerator where the English text has none"},
        {"two accelerators", "&Entpacken", "&Ent&packen", "de.txt:6: MAIN_DIALOG.ID_UNZIP has 2 & accelerators"},
        {"one key for two controls", "Nach dem Entpacken ö&ffnen", "Nach dem &entpacken öffnen",
         "de.txt:6: MAIN_DIALOG.ID_UNZIP: accelerator &e is also used by TEXT_RUN_COMMAND_LABEL (line 5) in the "
         "same dialog"},
        {"the blank at the end lost", "ö&ffnen: \n", "ö&ffnen:\n",
         "de.txt:5: TEXT_RUN_COMMAND_LABEL must end with a blank, as the English text does"},
    };
    for (const Broken& c : cases) {
        // Labels any failure below with the case's name, since all cases share these few
        // assertions.
        SCOPED_TRACE(c.name);
        // Each case starts from a folder holding only the two files written next.
        reset();
        writeFile(folder / "lang/en.txt", kEnglish);
        writeFile(folder / "lang/de.txt", replaced(kGerman, c.from, c.to));
        // Status 1 is expected for every fault; the case is told apart only by its message.
        EXPECT_EQ(run(), 1);
        // A substring search lets the tool report further problems or a summary line without
        // failing the case.
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

TEST_F(TranslationCheck, ReportsEveryFaultOfEveryFileInOneRun) {
    writeFile(folder / "lang/en.txt", kEnglish);
    writeFile(folder / "lang/de.txt", replaced(replaced(kGerman, "%s ist", "ist"), "&Entpacken", "Entpacken"));
    // fr.txt has only TEXT_OVERWRITE, so it lacks five of the six English keys.
    writeFile(folder / "lang/fr.txt", "TEXT_OVERWRITE = Le fichier %s existe déjà. Le remplacer ?\n");
    // The content is a valid translation; only the name, with an underscore where the real list
    // uses "pt-BR", is at fault.
    writeFile(folder / "lang/pt_BR.txt", kGerman);
    // The total is 2 in de.txt plus 5 in fr.txt plus 1 for the file name, which makes the expected
    // "8 problems".
    EXPECT_EQ(run(), 1);
    for (const char* message : {"de.txt:2: TEXT_OVERWRITE lacks placeholder %s", "de.txt:6: MAIN_DIALOG.ID_UNZIP lacks",
                                "fr.txt: missing TEXT_BAD_CRC", "fr.txt: missing MAIN_DIALOG.ID_CLOSE",
                                "pt_BR.txt: not a language file name", "kestra-langcheck: 8 problems"})
        EXPECT_NE(errors.find(message), std::string::npos) << message << "\n" << errors;
}

struct SourceChange {
    const char* name;
    // Edits apply to the copies in the temporary folder, never to the checked-in resources.
    const char* file;  // relative to the copy of the sources
    std::string from;
    std::string to;
    std::string message;
};

// en.txt against the catalogue, its names and the dialog templates: a text
// changed on one side only is refused.
TEST_F(TranslationCheck, RefusesAnEnglishReferenceThatDiffersFromTheSources) {
    const fs::path source = KESTRA_SOURCE_DIR;
    const SourceChange cases[] = {
        {"a catalogue text reworded", "catalog.txt", "\"Unzip Aborted\"", "\"Unzip cancelled\"",
         "TEXT_ABORTED differs from catalog.txt: \"Unzip cancelled\""},
        {"a button renamed", "main_dialog.dlg", "\"&Browse...\"", "\"B&rowse...\"",
         "MAIN_DIALOG.ID_BROWSE differs from main_dialog.dlg: \"B&rowse...\""},
        {"a dialog title reworded", "password_dialog.dlg", "\"Kestra Self-Extractor - Password\"",
         "\"Kestra - Password\"", "PASSWORD_DIALOG.TITLE differs from password_dialog.dlg: \"Kestra - Password\""},
        {"a control given a text", "main_dialog.dlg", "230  8    \"\"", "230  8    \"Ready\"",
         "en.txt: missing MAIN_DIALOG.ID_STATUS (main_dialog.dlg: \"Ready\")"},
        {"a catalogue text named", "catalog.txt", "unused                    \"Zip file\"",
         "TEXT_ZIP_FILE \"Zip file\"", "en.txt: missing TEXT_ZIP_FILE (catalog.txt: \"Zip file\")"},
        {"a catalogue text inserted", "catalog.txt", "\nTEXT_TEMP ", "\nTEXT_LATER \"Later\"\nTEXT_TEMP ",
         "en.txt: missing TEXT_LATER (catalog.txt: \"Later\")"},
        {"a name given twice", "catalog.txt", "\nTEXT_TEMP ", "\nTEXT_SETUP ", "TEXT_SETUP names two texts"},
        {"a new text in the catalogue unlike en.txt", "catalog.txt", "\"The command line for",
         "\"The command line of",
         "TEXT_LINE_TOO_LONG differs from catalog.txt: \"The command line of %s is too long.\""},
        {"an option keyword in en.txt", "lang/en.txt", "TEXT_SETUP = Setup\n", "TEXT_SETUP = Setup\nTEXT_AUTO = AUTO\n",
         "TEXT_AUTO is never translated; remove it"},
        {"a control without text in en.txt", "lang/en.txt", "MAIN_DIALOG.ID_HELP = &Help\n",
         "MAIN_DIALOG.ID_HELP = &Help\nMAIN_DIALOG.ID_METER = Meter\n",
         "unknown key MAIN_DIALOG.ID_METER; that dialog has no such non-empty text"},
    };
    for (const SourceChange& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The real en.txt and source files are copied so each case can change one side while the
        // other stays as checked in.
        fs::copy_file(source / "resources/lang/en.txt", folder / "lang/en.txt");
        for (const char* name : {"catalog.txt", "main_dialog.dlg", "password_dialog.dlg"})
            fs::copy_file(source / "resources" / name, folder / name);
        // Only the named file is edited, with the same first-occurrence replacement used for the
        // German cases.
        writeFile(folder / c.file, replaced(readFile(folder / c.file), c.from, c.to));
        // The tool is pointed at the copies, so the checked-in sources are read by no case.
        EXPECT_EQ(
            run({"--catalog", (folder / "catalog.txt").string(), "--dialog",
                 (folder / "main_dialog.dlg").string(), "--dialog", (folder / "password_dialog.dlg").string()}),
            1);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

}  // namespace
