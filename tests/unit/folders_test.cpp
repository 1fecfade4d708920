// Target folder paths: the small path operations, joining, creating the
// folders of an entry and the default folder (the names that are refused:
// tests/system/entry_name_rules_test.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "base/text.h"
#include "tests/support/engine_scene.h"
#include "tests/support/wide_text.h"
#include "tests/support/zip_fixture.h"

using namespace kestra_test;

namespace {

TEST(PathParts, FileNamePart) {
    struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"dir/", ""},          {"\\readme", "\\readme"}, {"a.txt", "a.txt"},
        {"a/b\\c.txt", "c.txt"}, {"C:\\x\\y", "y"},       {"", ""},
    };
    // fileNamePart returns what follows the last slash or backslash; "dir/" gives an empty name
    // and "a/b\c.txt" gives "c.txt", whichever separator comes last.
    for (const auto& c : cases) EXPECT_EQ(utf8(fileNamePart(wide(c.path).c_str())), c.name) << c.path;
}

TEST(PathParts, SeparatorsAtTheEnd) {
    struct {
        const char* path;
        const char* appended;
        const char* trimmed;
    } cases[] = {
        {"", "\\", ""},
        {"D:\\TEMP\\", "D:\\TEMP\\", "D:\\TEMP"},
        {"D:\\TEMP", "D:\\TEMP\\", "D:\\TEMP"},
        {"D:\\", "D:\\", "D:\\"},          // a drive's root keeps its backslash
        {"a\\", "a\\", "a\\"},             // too short to trim
        {"ab\\\\", "ab\\\\", "ab\\\\"},    // a doubled separator stays
        {"D:\\x/", "D:\\x/", "D:\\x/"},    // a slash is never trimmed
    };
    // appendSeparator adds a backslash only when the path does not already end in one or in a
    // slash, so an empty path becomes a single backslash. The 32-character buffer holds every case
    // with room to spare.
    for (const auto& c : cases) {
        WCHAR path[32];
        textCopy(path, 32, wide(c.path).c_str());
        appendSeparator(path, 32);
        EXPECT_EQ(utf8(path), c.appended) << c.path;
        textCopy(path, 32, wide(c.path).c_str());
        // trimTrailingSeparator removes a single trailing backslash, and only when the path is
        // longer than two characters and the character before it is neither a colon nor another
        // backslash.
        trimTrailingSeparator(path);
        EXPECT_EQ(utf8(path), c.trimmed) << c.path;
    }
}

class Folders : public testing::Test {
protected:
    void SetUp() override { prepareEngine(); }

    // setTarget and setEntry write straight into sfx.targetFolder and sfx.entryName, where the
    // entry code leaves them for joinTargetPath to read.
    void setTarget(const std::string& folder) { textCopy(sfx.targetFolder, PATH_BUFFER, wide(folder).c_str()); }
    void setEntry(const std::string& name) {
        std::u16string w = wide(name);
        ASSERT_LT(w.size(), (size_t)ENTRY_PATH_BUFFER);
        // The terminating zero is copied too, because the entry name is read up to it.
        std::copy(w.c_str(), w.c_str() + w.size() + 1, sfx.entryName);
    }
    // joinTargetPath under an armed abort point; the unwind code.
    int join() {
        auto call = [] { joinTargetPath(); };
        // guarded turns a refusal into its unwind code (2) instead of ending the test.
        return guarded(call);
    }
    std::string joined() const { return utf8(sfx.widePath); }
    // createFolders under an armed abort point; the unwind code.
    int create() {
        auto call = [] { createFolders(); };
        return guarded(call);
    }
    std::vector<std::string> createdFolders() const {
        std::vector<std::string> made;
        // Each CreateDirectory call appears in the host trace as "CreateDirectory <path>";
        // substr(16) cuts off that prefix and its space.
        for (const std::string& line : host::trace())
            if (line.rfind("CreateDirectory ", 0) == 0) made.push_back(line.substr(16));
        return made;
    }
    std::string lastMessage() const {
        return host::messageBoxes().empty() ? "" : host::messageBoxes().back().text;
    }
    bool isFolder(const std::string& hostPath) const { return std::filesystem::is_directory(hostPath); }

    TempFolder temp;
};

// joinTargetPath writes the target, one backslash and the entry name into sfx.widePath and turns
// each slash into a backslash. Even when both sides bring a separator there is only one, and an
// empty target adds none.
TEST_F(Folders, JoiningPutsTheTargetInFrontWithOneSeparator) {
    struct {
        const char* target;
        const char* name;
        const char* joined;
    } cases[] = {
        {"D:\\Out", "docs/readme.txt", "D:\\Out\\docs\\readme.txt"},
        {"D:\\Out\\", "/docs/readme.txt", "D:\\Out\\docs\\readme.txt"},
        {"out", "a\\b.txt", "out\\a\\b.txt"},
        {"", "a/b.txt", "a\\b.txt"},
        {"D:\\Out", "docs/sub/", "D:\\Out\\docs\\sub\\"},
        // Only the two ASCII separators separate; the name is never taken
        // through the ANSI code page.
        {"D:\\Out", "Übergröße/世界.txt", "D:\\Out\\Übergröße\\世界.txt"},
        {"D:\\Out", "．．＼．．＼x.txt", "D:\\Out\\．．＼．．＼x.txt"},
        // The target folder is taken as it is, in any language.
        {"D:\\Café\\世界", "a.txt", "D:\\Café\\世界\\a.txt"},
    };
    for (const auto& c : cases) {
        setTarget(c.target);
        setEntry(c.name);
        EXPECT_EQ(join(), 0);
        EXPECT_EQ(joined(), c.joined) << c.target << " + " << c.name;
    }
}

TEST_F(Folders, AJoinedPathThatDoesNotFitIsRefusedWhole) {
    // 253 + 1 + 10 characters: one more than entryPath holds.
    std::string target = "Z:\\" + std::string(250, 'd');
    std::string name = "nnnnnn.txt";
    setTarget(target);
    setEntry(name);
    EXPECT_EQ(join(), 2);
    EXPECT_EQ(lastMessage(), "Can't create output file: " + target + "\\" + name);

    // One character less fits exactly.
    setEntry(name.substr(1));
    EXPECT_EQ(join(), 0);
    EXPECT_EQ(joined(), target + "\\" + name.substr(1));

    // The limit counts characters, not the bytes of their UTF-8 form.
    setEntry("世界世界世界世界t");
    EXPECT_EQ(join(), 0);
    EXPECT_EQ(joined(), target + "\\世界世界世界世界t");
}

// createFolders walks the joined path from the target down and creates each folder that is
// missing, outermost first. The last part after the final separator is the file's name and is not
// created.
TEST_F(Folders, EveryMissingFolderOnTheWayToAFileIsCreatedInOrder) {
    std::string out = temp.windows("Out");
    setTarget(out);
    setEntry("docs/sub/readme.txt");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(createdFolders(), (std::vector<std::string>{out, out + "\\docs", out + "\\docs\\sub"}));
    EXPECT_TRUE(isFolder(temp.host("Out/docs/sub")));
    EXPECT_FALSE(std::filesystem::exists(temp.host("Out/docs/sub/readme.txt")));

    // Existing folders are left alone.
    host::clearTrace();
    // docs already exists, so this second entry makes no CreateDirectory call.
    setEntry("docs/other.txt");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_TRUE(createdFolders().empty());
}

TEST_F(Folders, ADirectoryEntryIsCreatedWithItsOwnFolder) {
    std::string out = temp.windows("Out");
    setTarget(out);
    // A name ending in a separator is a directory entry, so its last part is a folder and is
    // created too.
    setEntry("docs/sub/");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_TRUE(isFolder(temp.host("Out/docs/sub")));
    EXPECT_EQ(createdFolders().back(), out + "\\docs\\sub");
}

TEST_F(Folders, NamesInAnyLanguageAreMadeAsTheyAreWritten) {
    std::string out = temp.windows("Out");
    setTarget(out);
    // The folders are made from the wide path, so non-ASCII names reach the disk as written.
    setEntry("Übergröße/世界/");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_TRUE(isFolder(temp.host("Out/Übergröße/世界")));
    // A name of fullwidth dots and reverse solidi is one folder inside the target.
    setEntry("．．＼．．＼/");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_TRUE(isFolder(temp.host("Out/．．＼．．＼")));
}

TEST_F(Folders, EmptyComponentsArePassedOver) {
    std::string out = temp.windows("Out");
    // The doubled separators, from the target's trailing pair and from the name's leading and
    // inner ones, are skipped rather than taken as empty folder names. Only Out, Out\docs and
    // Out\docs\sub are created.
    setTarget(out + "\\\\");
    setEntry("/docs//sub/");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_TRUE(isFolder(temp.host("Out/docs/sub")));
    EXPECT_EQ(createdFolders().size(), 3u);
}

TEST_F(Folders, ARelativeTargetIsCreatedInTheCurrentFolder) {
    // With a relative target, the folders are created under the host's current directory.
    host::setCurrentDirectory(temp.windows(""));
    setTarget("out");
    setEntry("a\\b.txt");
    join();
    EXPECT_EQ(create(), 0);
    EXPECT_TRUE(isFolder(temp.host("out/a")));
}

TEST_F(Folders, FailuresEndTheRunNamingTheDriveOrTheFolder) {
    writeFile(temp.host("plain"), "a file in the way");
    struct {
        std::string target;
        std::string name;
        // All three fail with code 2. A drive that does not exist is reported by its letter. A
        // part that exists as a plain file cannot be made a folder, and the message quotes the
        // path up to that part. For a UNC target the first folder tried is the one after the
        // share.
        std::string message;
    } cases[] = {
        {"Q:\\x", "a.txt", "Drive Q is not a valid drive, unzip operation cancelled."},
        {temp.windows("plain"), "sub/a.txt",
         "Could not create \"" + temp.windows("plain") + "\\sub\" - unzip operation cancelled."},
        // The server and the share are never tested or created.
        {"\\\\srv\\share\\out", "a.txt", "Could not create \"\\\\srv\\share\\out\" - unzip operation cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        setTarget(c.target);
        setEntry(c.name);
        join();
        EXPECT_EQ(create(), 2);
        EXPECT_EQ(lastMessage(), c.message);
    }
}

TEST_F(Folders, AFileInTheWayOfTheLastFolderIsLeftForTheFileCreationToRefuse) {
    writeFile(temp.host("docs"), "not a folder");
    setTarget(temp.windows(""));
    setEntry("docs");
    join();
    // The entry's own name is never made a folder, so the existing file called docs is left as it
    // is and the call returns 0.
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(readFile(temp.host("docs")), "not a folder");
}

TEST_F(Folders, PathExistsTellsFilesFromFolders) {
    writeFile(temp.host("f"), "x");
    writeFile(temp.host("ölfarbe.txt"), "x");
    bool folder = true;
    // pathExists reports whether the path exists and, through the flag, whether it is a folder.
    // The non-ASCII file name is found as well.
    EXPECT_TRUE(pathExists(wide(temp.windows("f")).c_str(), &folder));
    EXPECT_FALSE(folder);
    EXPECT_TRUE(pathExists(wide(temp.windows("")).c_str(), &folder));
    EXPECT_TRUE(folder);
    EXPECT_FALSE(pathExists(wide(temp.windows("missing")).c_str(), &folder));
    EXPECT_TRUE(pathExists(wide(temp.windows("ölfarbe.txt")).c_str(), &folder));
}

TEST_F(Folders, EnteringTheTargetFolderDropsItsTrailingBackslashForTheCall) {
    std::filesystem::create_directory(temp.host("Out"));
    std::string out = temp.windows("Out");
    setTarget(out + "\\");
    EXPECT_TRUE(enterTargetFolder());
    // After the call targetFolder still holds its trailing backslash; a missing folder makes
    // enterTargetFolder return false.
    EXPECT_EQ(host::currentDirectory(), out);
    EXPECT_EQ(utf8(sfx.targetFolder), out + "\\");

    setTarget(temp.windows("missing"));
    EXPECT_FALSE(enterTargetFolder());
}

class DefaultFolder : public Folders {
protected:
    // Each test gets a fresh WINDOWS folder inside the temp folder, set as the host's Windows
    // directory, for the last fallback.
    void SetUp() override {
        Folders::SetUp();
        std::filesystem::create_directory(temp.host("WINDOWS"));
        host::setWindowsDirectory(temp.windows("WINDOWS"));
    }
    // The default folder, or "(none)" with the destination left as it was.
    std::string pick() {
        WCHAR destination[PATH_BUFFER];
        // The destination is seeded with "unchanged" so that a failed pick shows it was left
        // unwritten.
        textCopy(destination, PATH_BUFFER, WSTR("unchanged"));
        if (!defaultTempFolder(destination)) return "(none) " + utf8(destination);
        return utf8(destination);
    }
};

TEST_F(DefaultFolder, TmpThenTempThenTheWindowsFolder) {
    host::setEnvironment("TMP", "D:\\TEMP\\");
    host::setEnvironment("TEMP", "E:\\other");
    EXPECT_EQ(pick(), "D:\\TEMP");
    host::setEnvironment("TMP", "D:\\");
    EXPECT_EQ(pick(), "D:\\");

    host::clearEnvironment("TMP");
    EXPECT_EQ(pick(), "E:\\other");
    // A value longer than the buffer is passed over, not cut.
    host::setEnvironment("TMP", "D:\\" + std::string(300, 't'));
    EXPECT_EQ(pick(), "E:\\other");

    host::setEnvironment("TEMP", "");
    EXPECT_EQ(pick(), temp.windows("WINDOWS") + "\\TEMP");
    EXPECT_TRUE(isFolder(temp.host("WINDOWS/TEMP")));
}

TEST_F(DefaultFolder, APlainFileNamedTempLeavesNoDefault) {
    // WINDOWS\TEMP exists as a file and cannot serve as a folder, so defaultTempFolder returns
    // false and the destination keeps "unchanged".
    writeFile(temp.host("WINDOWS/TEMP"), "a file");
    EXPECT_EQ(pick(), "(none) unchanged");
}

// A character whose double-byte form under code page 932 ends in 0x5C
// (as the backslash) is a character like any other.
TEST_F(DefaultFolder, AFolderOfAnyCharactersIsTakenAsSet) {
    // Under code page 932, TMP is still chosen ahead of a valid TEMP, and nothing is trimmed from
    // its end.
    host::setCodePage(932);
    host::setEnvironment("TMP", "D:\\表");
    host::setEnvironment("TEMP", "E:\\fine");
    EXPECT_EQ(pick(), "D:\\表");
}

}  // namespace
