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
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/host/host_control.h"
#include "resources/resource_numbers.h"
#include "resources/resources.h"
#include "tests/support/zip_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Inflates a raw DEFLATE stream; empty unless the stream ends cleanly, uses
// all its bytes and fits in `capacity`.
Bytes inflateRaw(const unsigned char* data, unsigned size, size_t capacity) {
    Bytes out(capacity + 1);
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return {};
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    bool whole = result == Z_STREAM_END && stream.avail_in == 0 && stream.total_out <= capacity;
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return whole ? out : Bytes{};
}

Bytes catalogueBlock() { return inflateRaw(kCatalogStream, kCatalogStreamSize, CATALOG_MAX_BLOCK); }

// The furthest offset at which the main template may start: start-up copies
// MAIN_TEMPLATE_BLOCK bytes of it out of the CATALOG_BUFFER-byte block.
constexpr unsigned kTemplateStartLimit = CATALOG_BUFFER - MAIN_TEMPLATE_BLOCK;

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
    for (int i = 0; i < (int)CATALOG_TEXTS; ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        ASSERT_LT(kCatalogOffsets[i], kCatalogOffsets[i + 1]);
        EXPECT_EQ(text(block, i).size() + 1, kCatalogOffsets[i + 1] - kCatalogOffsets[i]);
        for (unsigned char c : text(block, i)) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    }

    // The template is the rest of the block.
    size_t start = kCatalogOffsets[CATALOG_MAIN_TEMPLATE];
    EXPECT_LE(start, kTemplateStartLimit);
    host::DialogTemplateInfo info;
    ASSERT_TRUE(host::parseDialogTemplate(block.data() + start, block.size() - start, &info));
    EXPECT_EQ(info.size, block.size() - start);
    EXPECT_LE(info.size, 1024u);
}

TEST(BuiltInResources, TextsReadExactly) {
    Bytes block = catalogueBlock();
    ASSERT_FALSE(block.empty());
    const std::pair<int, const char*> expected[] = {
        {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {1, "Please insert disk %d in drive %s."},
        {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."},
        {5, "No password specified"},
        {6, "Incorrect password specified"},
        {7, "NOAUTO"},
        {8, "Setup"},
        {9, "AUTO"},
        {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
        {11, "Abort unzip operation?"},
        {13, "Unzip Aborted"},
        {14, "Error %d running command %s"},
        {15, "Error changing to \"Unzip To\" folder"},
        {16, "File %s already exists.  Overwrite file?"},
        {17, "No folder specified."},
        {21, "%d file(s) unzipped successfully"},
        {22, "To unzip all files in %s to the specified folder press the Unzip button."},
        {25, "When &done unzipping open: "},
        {28, "Can't create output file: %s"},
        {29, "Unsupported compression method"},
        {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
        {31, "Invalid ZIP header.  Possible cause: file transfer error."},
        {32, "Could not create \"%s\" - unzip operation cancelled."},
        {34, "Unzipping %s"},
        {35, "Error writing to %s.  Possible cause: disk full."},
        {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {37, "I/O error on file.  Possible cause: file transfer error."},
        {38, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder "
             "specified in the \"Unzip To Folder\" field. This folder will be created if it does not "
             "exist.\n\nYou can also unzip this file with a standard zip utility like Kestra or PKUNZIP."},
        {39, "Zip file is damaged, truncated, or has been changed since it was created.   "
             "If you downloaded this file, try downloading again."},
        {44, "Zip contains the unsafe file name %s; unzip operation cancelled."},
        {45, "Drive %s is not a valid drive, unzip operation cancelled."},
        {46, "Cannot use command file %s\nWindows does not have a program associated to run with it."},
        {48, "Unzip to Folder:"},
        {49, "TEMP"},
        {50, "Zip contains filenames longer than are allowed by\nWindows. Kestra Self-Extractor cannot process this\nZip file."},
        {51, "this self-extractor file"},
    };
    for (const auto& [index, want] : expected) EXPECT_EQ(text(block, index), want) << "text " << index;

    // Our own wording, with the fixed parts other code relies on.
    const char* const notFound = "Kestra not found on your system.\n\n";
    EXPECT_EQ(text(block, 27).rfind(notFound, 0), 0u) << text(block, 27);
    EXPECT_GT(text(block, 27).size(), std::strlen(notFound) + 20);
    EXPECT_NE(text(block, 43).find("kestra-pack"), std::string::npos) << text(block, 43);
}

TEST(BuiltInResources, MainDialogTemplate) {
    Bytes block = catalogueBlock();
    ASSERT_FALSE(block.empty());
    host::DialogTemplateInfo info;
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
    auto holdsSignature = [](const unsigned char* data, unsigned size) {
        static const unsigned char kinds[][2] = {{3, 4}, {1, 2}, {5, 6}, {7, 8}, {0x30, 0x30}};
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
        std::string command = "'" KESTRA_BINARY_DIR "/tools/kestra-resgen' '" + folder.string() + "' '" +
                              (folder / "out.cpp").string() + "' 2>'" + (folder / "errors").string() + "'";
        int status = std::system(command.c_str());
        errors = readFile(folder / "errors");
        return status;
    }

    fs::path folder;
    std::string errors;
};

TEST_F(ResourceGenerator, SameSourcesGiveTheBuiltData) {
    ASSERT_EQ(run(), 0) << errors;
    EXPECT_EQ(readFile(folder / "out.cpp"), readFile(fs::path(KESTRA_BINARY_DIR) / "generated/resources_data.cpp"));
}

struct BadSource {
    const char* name;
    const char* file;
    std::string from;
    std::string to;
    const char* message;
};

TEST_F(ResourceGenerator, RefusesBrokenSourcesAndLimits) {
    const std::string wide(300, 'W');
    const std::string lastText = "53 \"The command line for %s is too long.\"\n";
    const std::string limit = std::to_string(kTemplateStartLimit);
    const BadSource cases[] = {
        {"a text missing", "catalog.txt", lastText, "", "must have exactly 54"},
        {"a text too many", "catalog.txt", lastText, lastText + "54 \"extra\"\n", "must have exactly 54"},
        {"texts out of order", "catalog.txt", "\n1  \"Please", "\n2  \"Please", "text 2 where text 1"},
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
        SetUp();
        edit(c.file, c.from, c.to);
        EXPECT_NE(run(), 0);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_FALSE(fs::exists(folder / "out.cpp"));
    }
}

}  // namespace
