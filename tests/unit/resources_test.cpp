// The built-in texts and dialog templates as the stub carries them: the
// stored streams inflate to the texts and templates users see, within the
// buffers the stub gives them, and the generator refuses sources that break
// those limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/catalog.h"
#include "platform/host/host_control.h"
#include "resources/resource_numbers.h"
#include "resources/resources.h"
#include "tests/support/zip_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Inflates a raw DEFLATE stream; empty unless the stream ends cleanly, uses
// all its bytes and fits in `capacity`.
Bytes inflateRaw(const unsigned char* data, unsigned size, size_t capacity) {
    // One byte past `capacity` lets output that is one byte too long be caught instead of being
    // cut to fit.
    Bytes out(capacity + 1);
    z_stream stream{};
    // Window bits of -15 select raw DEFLATE, with no zlib header or trailer.
    if (inflateInit2(&stream, -15) != Z_OK) return {};
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    // Whole means the stream ended, every input byte was used and the output fits; anything else
    // returns an empty vector.
    bool whole = result == Z_STREAM_END && stream.avail_in == 0 && stream.total_out <= capacity;
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return whole ? out : Bytes{};
}

Bytes catalogueBlock() { return inflateRaw(kCatalogStream, kCatalogStreamSize, CATALOG_MAX_BLOCK); }

// The furthest offset at which the main template may start: start-up copies
// MAIN_TEMPLATE_BLOCK bytes of it out of the CATALOG_BUFFER-byte block.
constexpr unsigned kTemplateStartLimit = CATALOG_BUFFER - MAIN_TEMPLATE_BLOCK;

// Reads up to the first zero byte from the text's offset, so it depends on each text ending in a
// zero inside the block.
std::string text(const Bytes& block, int index) {
    return std::string(reinterpret_cast<const char*>(block.data()) + kCatalogOffsets[index]);
}

struct Item {
    WORD id;
    const char* className;
    const char* text;
    DWORD style;
    short x, y, cx, cy;
};

// Checks the whole header, then every item in order: no extended styles, no menu or class, and an
// 8-point font of the named face.
void expectTemplate(const host::DialogTemplateInfo& info, DWORD style, short x, short y, short cx, short cy,
                    const char* title, const std::vector<Item>& items) {
    EXPECT_EQ(info.style, style);
    EXPECT_EQ(info.exStyle, 0u);
    EXPECT_EQ(info.x, x);
    EXPECT_EQ(info.y, y);
    EXPECT_EQ(info.cx, cx);
    EXPECT_EQ(info.cy, cy);
    EXPECT_EQ(info.menu, "");
    EXPECT_EQ(info.windowClass, "");
    EXPECT_EQ(info.title, title);
    EXPECT_EQ(info.pointSize, 8);
    EXPECT_EQ(info.fontName, "MS Sans Serif");
    // Asserting the count first keeps the loop below from indexing past the parsed items.
    ASSERT_EQ(info.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const host::DialogItemInfo& got = info.items[i];
        const Item& want = items[i];
        SCOPED_TRACE("item " + std::to_string(i) + ", id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.className, want.className);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.exStyle, 0u);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

TEST(BuiltInResources, CatalogueHoldsTextsThenTheMainTemplate) {
    Bytes block = catalogueBlock();
    ASSERT_FALSE(block.empty()) << "the catalogue stream does not inflate within " << CATALOG_MAX_BLOCK << " bytes";
    EXPECT_EQ(block.size(), kCatalogBlockSize);

    // Texts back to back from offset 0, each ended by its one zero byte.
    EXPECT_EQ(kCatalogOffsets[0], 0u);
    // The loop reads offsets[i + 1], so the table has CATALOG_TEXTS + 1 entries, the last being
    // where the template starts.
    for (int i = 0; i < (int)CATALOG_TEXTS; ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        ASSERT_LT(kCatalogOffsets[i], kCatalogOffsets[i + 1]);
        // The gap between two offsets is one more than the text's length, so each text has exactly
        // one zero byte and none inside it.
        EXPECT_EQ(text(block, i).size() + 1, kCatalogOffsets[i + 1] - kCatalogOffsets[i]);
        // Only line breaks and printable ASCII are allowed in a text.
        for (unsigned char c : text(block, i)) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    }

    // The template is the rest of the block.
    size_t start = kCatalogOffsets[CATALOG_MAIN_TEMPLATE];
    // Any later start would make start-up's copy of MAIN_TEMPLATE_BLOCK bytes run past the
    // CATALOG_BUFFER-byte block.
    EXPECT_LE(start, kTemplateStartLimit);
    host::DialogTemplateInfo info;
    ASSERT_TRUE(host::parseDialogTemplate(block.data() + start, block.size() - start, &info));
    // The parsed template uses up the rest of the block exactly, with no trailing bytes.
    EXPECT_EQ(info.size, block.size() - start);
    EXPECT_LE(info.size, 1024u);
}

TEST(BuiltInResources, TextsReadExactlyUnderTheirNames) {
    Bytes block = catalogueBlock();
    ASSERT_FALSE(block.empty());
    const std::pair<CatalogIndex, const char*> expected[] = {
        {TEXT_INCOMPLETE, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {TEXT_INSERT_DISK, "Please insert disk %d in drive %s."},
        {TEXT_DISK_MISSING, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."},
        {TEXT_NO_PASSWORD, "No password specified"},
        {TEXT_WRONG_PASSWORD, "Incorrect password specified"},
        {TEXT_NOAUTO, "NOAUTO"},
        {TEXT_SETUP, "Setup"},
        {TEXT_AUTO, "AUTO"},
        {TEXT_OLD_WINDOWS, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
        {TEXT_ABORT_QUESTION, "Abort unzip operation?"},
        {TEXT_ABORTED, "Unzip Aborted"},
        {TEXT_COMMAND_FAILED, "Error %d running command %s"},
        {TEXT_CANNOT_ENTER_FOLDER, "Error changing to \"Unzip To\" folder"},
        {TEXT_OVERWRITE, "File %s already exists.  Overwrite file?"},
        {TEXT_NO_FOLDER, "No folder specified."},
        {TEXT_UNZIPPED, "%d file(s) unzipped successfully"},
        {TEXT_INTRO, "To unzip all files in %s to the specified folder press the Unzip button."},
        {TEXT_RUN_COMMAND_LABEL, "When &done unzipping open: "},
        {TEXT_CANNOT_CREATE_OUTPUT, "Can't create output file: %s"},
        {TEXT_UNSUPPORTED_METHOD, "Unsupported compression method"},
        {TEXT_BAD_CRC, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
        {TEXT_INVALID_HEADER, "Invalid ZIP header.  Possible cause: file transfer error."},
        {TEXT_CANNOT_CREATE_FOLDER, "Could not create \"%s\" - unzip operation cancelled."},
        {TEXT_UNZIPPING, "Unzipping %s"},
        {TEXT_WRITE_ERROR, "Error writing to %s.  Possible cause: disk full."},
        {TEXT_READ_ERROR, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {TEXT_IO_ERROR, "I/O error on file.  Possible cause: file transfer error."},
        {TEXT_HELP, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
             "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
             "exist.\n\nYou can also unzip this file with a standard zip utility like Kestra or PKUNZIP."},
        {TEXT_DAMAGED, "Zip file is damaged, truncated, or has been changed since it was created.   "
             "If you downloaded this file, try downloading again."},
        {TEXT_UNSAFE_NAME, "Zip contains the unsafe file name %s; unzip operation cancelled."},
        {TEXT_INVALID_DRIVE, "Drive %s is not a valid drive, unzip operation cancelled."},
        {TEXT_NO_ASSOCIATION, "Cannot use command file %s\nWindows does not have a program associated to run with it."},
        {TEXT_BROWSE_TITLE, "Unzip to Folder:"},
        {TEXT_TEMP, "TEMP"},
        {TEXT_NAME_TOO_LONG, "Zip contains filenames longer than are allowed by\nWindows. Kestra Self-Extractor cannot process this\nZip file."},
        {TEXT_THIS_FILE, "this self-extractor file"},
        {TEXT_UNSAFE_ARGUMENTS, "Cannot pass these arguments to %s safely: a batch program cannot receive a double "
                                "quote, a percent sign or a line break."},
        {TEXT_LINE_TOO_LONG, "The command line for %s is too long."},
    };
    // By the names the stub's code uses: each finds its own text.
    for (const auto& [index, want] : expected) EXPECT_EQ(text(block, index), want) << "text " << index;

    // Our own wording, with the fixed parts other code relies on.
    const char* const notFound = "Kestra not found on your system.\n\n";
    // rfind at position 0 checks the prefix; the next check needs more than 20 characters after
    // it.
    EXPECT_EQ(text(block, TEXT_ARCHIVER_MISSING).rfind(notFound, 0), 0u) << text(block, TEXT_ARCHIVER_MISSING);
    EXPECT_GT(text(block, TEXT_ARCHIVER_MISSING).size(), std::strlen(notFound) + 20);
    // The credits must name the package tool somewhere.
    EXPECT_NE(text(block, TEXT_CREDITS).find("kestra-pack"), std::string::npos) << text(block, TEXT_CREDITS);
}

TEST(BuiltInResources, MainDialogTemplate) {
    Bytes block = catalogueBlock();
    ASSERT_FALSE(block.empty());
    host::DialogTemplateInfo info;
    // The parse is given 1024 bytes, the template's ceiling, rather than the exact remainder of
    // the block.
    ASSERT_TRUE(host::parseDialogTemplate(block.data() + kCatalogOffsets[CATALOG_MAIN_TEMPLATE], 1024, &info));
    expectTemplate(info, 0x90C800C4, 94, 23, 230, 114, "",
                   {
                       {101, "STATIC", "", 0x50020080, 6, 6, 162, 24},
                       {105, "STATIC", "Unzip to &folder: ", 0x50020000, 6, 32, 74, 8},
                       {106, "EDIT", "", 0x50810080, 6, 40, 108, 12},
                       {115, "BUTTON", "&Browse...", 0x50010000, 118, 39, 50, 14},
                       {102, "BUTTON", "&Overwrite files without prompting", 0x50010003, 6, 56, 161, 10},
                       {111, "BUTTON", "", 0x50010003, 6, 70, 166, 10},
                       {1, "BUTTON", "&Unzip", 0x50010001, 174, 6, 50, 14},
                       {113, "BUTTON", "Run &Kestra", 0x50010000, 174, 24, 50, 14},
                       {2, "BUTTON", "&Close", 0x50010000, 174, 42, 50, 14},
                       {112, "BUTTON", "&About", 0x50010000, 174, 60, 50, 14},
                       {104, "BUTTON", "&Help", 0x50010000, 174, 78, 50, 14},
                       {103, "STATIC", "", 0x50020080, 17, 82, 153, 8},
                       {109, "STATIC", "", 0x50020081, 0, 101, 230, 8},
                       {201, "meter", "", 0x50800000, 6, 98, 218, 12},
                   });
}

TEST(BuiltInResources, PasswordDialogTemplate) {
    // 600 bytes is the ceiling for the password template; inflateRaw returns empty if its output
    // is larger.
    Bytes data = inflateRaw(kPasswordTemplateStream, kPasswordTemplateStreamSize, 600);
    ASSERT_FALSE(data.empty()) << "the password template does not inflate within 600 bytes";
    EXPECT_EQ(data.size(), kPasswordTemplateSize);
    host::DialogTemplateInfo info;
    ASSERT_TRUE(host::parseDialogTemplate(data.data(), data.size(), &info));
    EXPECT_EQ(info.size, data.size());
    expectTemplate(
        info, 0x90C800C4, 71, 71, 186, 76, "Kestra Self-Extractor - Password",
        {
            {401, "STATIC", "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
             0x50020000, 6, 6, 174, 24},
            {402, "EDIT", "", 0x508100A0, 6, 38, 174, 12},
            {1, "BUTTON", "OK", 0x50010001, 35, 56, 50, 14},
            {2, "BUTTON", "Cancel", 0x50010000, 101, 56, 50, 14},
        });
}

// A ZIP tool scanning a package must not find a record inside the stub.
TEST(BuiltInResources, StoredStreamsHoldNoZipSignature) {
    // Tests each four-byte position against the same two-byte prefix, followed by one of the
    // listed byte pairs.
    auto holdsSignature = [](const unsigned char* data, unsigned size) {
        static const unsigned char kinds[][2] = {{3, 4}, {1, 2}, {5, 6}, {7, 8}, {0x30, 0x30}};
        // Stopping at i + 4 <= size keeps every read inside the data; data under four bytes is
        // never matched.
        for (unsigned i = 0; i + 4 <= size; ++i)
            for (const auto& kind : kinds)
                if (data[i] == 0x50 && data[i + 1] == 0x4B && data[i + 2] == kind[0] && data[i + 3] == kind[1])
                    return true;
        return false;
    };
    EXPECT_FALSE(holdsSignature(kCatalogStream, kCatalogStreamSize));
    EXPECT_FALSE(holdsSignature(kPasswordTemplateStream, kPasswordTemplateStreamSize));
}

// ---- the generator ----------------------------------------------------------------

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    return kestra_test::readFile(path.string());
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces only the first match. If the text is missing, the test fails but the text is returned
// unchanged, so the run goes on.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture edit does not apply: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The real sources copied to a scratch folder, ready to be edited and fed
// to the generator.
class ResourceGenerator : public testing::Test {
protected:
    // The process id keeps parallel test runs out of each other's folders; any leftover folder is
    // removed first.
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kestra-resgen-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* name : {"catalog.txt", "main_dialog.dlg", "password_dialog.dlg"})
            fs::copy_file(fs::path(KESTRA_SOURCE_DIR) / "resources" / name, folder / name);
    }
    void TearDown() override { fs::remove_all(folder); }

    void edit(const char* name, const std::string& from, const std::string& to) {
        writeFile(folder / name, replaced(readFile(folder / name), from, to));
    }

    // Exit status of the generator; its messages go to `errors`.
    int run() {
        // Each path is single-quoted for the shell, and the generator's standard error goes to a
        // file that is read back into `errors`.
        std::string command = "'" KESTRA_BINARY_DIR "/tools/kestra-resgen' '" + folder.string() + "' '" +
                              (folder / "out.cpp").string() + "' '" + (folder / "out.h").string() + "' 2>'" +
                              (folder / "errors").string() + "'";
        // Only zero and non-zero are checked, since how std::system encodes a status depends on
        // the platform.
        int status = std::system(command.c_str());
        errors = readFile(folder / "errors");
        return status;
    }

    fs::path folder;
    std::string errors;
};

// Regenerating from the unedited sources must reproduce the built data and header byte for byte.
TEST_F(ResourceGenerator, SameSourcesGiveTheBuiltData) {
    ASSERT_EQ(run(), 0) << errors;
    EXPECT_EQ(readFile(folder / "out.cpp"), readFile(fs::path(KESTRA_BINARY_DIR) / "generated/resources_data.cpp"));
    EXPECT_EQ(readFile(folder / "out.h"), readFile(fs::path(KESTRA_BINARY_DIR) / "generated/catalog_names.h"));
}

// What a generator run produced, read back from its output files: the
// numbers it gave the names, and the catalogue block its stream inflates to.
struct GeneratedCatalogue {
    // Filled from the header's X(TEXT_..., n) entries, so only names with the TEXT_ prefix are
    // counted.
    std::map<std::string, int> names;
    unsigned texts = 0;
    std::vector<unsigned> offsets;
    Bytes block;

    GeneratedCatalogue(const std::string& header, const std::string& data) {
        static const std::regex name("X\\((TEXT_[A-Z0-9_]+), ([0-9]+)\\)");
        for (std::sregex_iterator it(header.begin(), header.end(), name), end; it != end; ++it)
            names[(*it)[1].str()] = std::stoi((*it)[2].str());
        std::smatch count;
        // Stays 0 when the header has no CATALOG_TEXTS line.
        if (std::regex_search(header, count, std::regex("CATALOG_TEXTS = ([0-9]+)"))) texts = std::stoul(count[1].str());
        for (unsigned value : arrayAfter(data, "kCatalogOffsets[CATALOG_ENTRIES] = {")) offsets.push_back(value);
        std::vector<unsigned> stream = arrayAfter(data, "kCatalogStream[] = {");
        Bytes bytes(stream.begin(), stream.end());
        // Empty if the generated stream does not inflate whole within CATALOG_MAX_BLOCK bytes.
        block = inflateRaw(bytes.data(), (unsigned)bytes.size(), CATALOG_MAX_BLOCK);
    }

    // The text the stub would show for `name`; "?" when the name has none.
    std::string text(const std::string& name) const {
        auto found = names.find(name);
        // Needs offsets[index + 1] to exist and the offset to fall inside the block, so a bad
        // number gives "?" rather than a read out of bounds.
        if (found == names.end() || found->second + 1u >= offsets.size() || offsets[found->second] >= block.size())
            return "?";
        return std::string(reinterpret_cast<const char*>(block.data()) + offsets[found->second]);
    }

    // Collects every number between `opening` and the next '}'; empty when `opening` is missing.
    static std::vector<unsigned> arrayAfter(const std::string& data, const std::string& opening) {
        std::vector<unsigned> values;
        size_t start = data.find(opening);
        if (start == std::string::npos) return values;
        start += opening.size();
        // If no '}' follows, npos - start is huge and substr takes the rest of the data.
        std::string items = data.substr(start, data.find('}', start) - start);
        static const std::regex number("0x[0-9a-f]+|[0-9]+");
        for (std::sregex_iterator it(items.begin(), items.end(), number), end; it != end; ++it)
            values.push_back((unsigned)std::stoul(it->str(), nullptr, 0));
        return values;
    }
};

// The names the stub's code is built with, and the numbers base/catalog.h
// gives them.
std::map<std::string, int> builtNames() {
// Each catalogue name becomes a pair of its spelling and its value in this build.
#define BUILT_NAME(name, index) {#name, name},
    return {CATALOG_TEXT_NAMES(BUILT_NAME)};
#undef BUILT_NAME
}

// A text added in the middle of the catalogue moves every later text, and
// the numbers of their names with them: each name still finds the text it
// finds in this build, and the main template still follows the texts.
TEST_F(ResourceGenerator, ATextInsertedInTheMiddleChangesNoMessage) {
    // Adds two texts before TEXT_OVERWRITE: one named TEXT_ADDED, and one under a name without the
    // TEXT_ prefix, which counts as a text but is not among the names.
    edit("catalog.txt", "\nTEXT_OVERWRITE ",
         "\nTEXT_ADDED \"A text added later\"\nunused \"Not shown\"\nTEXT_OVERWRITE ");
    ASSERT_EQ(run(), 0) << errors;
    GeneratedCatalogue moved(readFile(folder / "out.h"), readFile(folder / "out.cpp"));
    ASSERT_FALSE(moved.block.empty()) << "the generated stream does not inflate";
    ASSERT_EQ(moved.texts, CATALOG_TEXTS + 2);
    ASSERT_EQ(moved.offsets.size(), moved.texts + 1);
    EXPECT_EQ(moved.text("TEXT_ADDED"), "A text added later");
    // TEXT_OVERWRITE's number moves up by 2, one for each inserted text.
    EXPECT_EQ(moved.names["TEXT_OVERWRITE"], TEXT_OVERWRITE + 2) << "the later texts were not moved";

    Bytes built = catalogueBlock();
    std::map<std::string, int> names = builtNames();
    // Exactly one name more than this build has, namely TEXT_ADDED.
    EXPECT_EQ(moved.names.size(), names.size() + 1);
    for (const auto& [name, index] : names) EXPECT_EQ(moved.text(name), text(built, index)) << name;

    Bytes builtTemplate(built.begin() + kCatalogOffsets[CATALOG_MAIN_TEMPLATE], built.end());
    // The main template starts at offsets[texts], the entry after the last text, and its bytes
    // must not change.
    Bytes movedTemplate(moved.block.begin() + moved.offsets[moved.texts], moved.block.end());
    EXPECT_EQ(movedTemplate, builtTemplate);
}

struct BadSource {
    const char* name;
    const char* file;
    std::string from;
    std::string to;
    const char* message;
};

// Each case edits one source file and expects the run to fail, with the given words in its
// messages.
TEST_F(ResourceGenerator, RefusesBrokenSourcesAndLimits) {
    const std::string wide(300, 'W');
    // The expected message for texts that push the template too far contains this start limit.
    const std::string limit = std::to_string(kTemplateStartLimit);
    const BadSource cases[] = {
        {"a name given twice", "catalog.txt", "\nTEXT_SETUP ", "\nTEXT_AUTO ", "TEXT_AUTO names two texts"},
        {"a text by number", "catalog.txt", "\nTEXT_SETUP ", "\n8 ", "expected a text name"},
        {"a name unlike the others", "catalog.txt", "\nTEXT_SETUP ", "\nSETUP ", "expected a text name"},
        {"a name without a text", "catalog.txt", "\"Setup\"", "", "TEXT_SETUP has no string"},
        {"unknown escape", "catalog.txt", "Setup\"", "Set\\qup\"", "unknown escape"},
        {"string not closed", "catalog.txt", "\"Setup\"", "\"Setup", "not closed"},
        {"texts push the template too far", "catalog.txt", "\"Setup\"",
         "\"" + std::string(2200, 's') + "\"", limit.c_str()},
        {"main template over 1024 bytes", "main_dialog.dlg", "\"Run &Kestra\"", "\"" + wide + "\"", "1024"},
        {"password template over 600 bytes", "password_dialog.dlg", "\"Cancel\"", "\"" + wide + "\"", "600"},
        {"unknown class", "main_dialog.dlg", "ID_FOLDER       EDIT", "ID_FOLDER       EDITOR", "unknown class"},
        {"unknown control", "main_dialog.dlg", "item ID_HELP ", "item ID_HELPER ", "unknown control ID_HELPER"},
        {"control by number", "password_dialog.dlg", "item ID_PASSWORD ", "item 402 ", "unknown control 402"},
        {"control twice", "main_dialog.dlg", "item ID_HELP ", "item ID_ABOUT ", "control ID_ABOUT appears twice"},
        {"control missing", "main_dialog.dlg", "item ID_METER ", "# item ID_METER ", "control ID_METER is missing"},
        {"font without DS_SETFONT", "password_dialog.dlg", "dialog 0x90C800C4", "dialog 0x90C80084",
         "DS_SETFONT"},
        {"coordinate out of range", "main_dialog.dlg", "174  6 ", "174  40000 ", "out of range"},
        {"item line cut short", "password_dialog.dlg", "35   56   50   14", "35   56   50", "item line"},
    };
    for (const BadSource& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp wipes the folder and copies the pristine sources back, so each case
        // sees only its own edit and no earlier output.
        SetUp();
        edit(c.file, c.from, c.to);
        EXPECT_NE(run(), 0);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        // Because the folder was wiped, any out.cpp here could only come from this failed run.
        EXPECT_FALSE(fs::exists(folder / "out.cpp"));
    }
}

}  // namespace
