// The host desktop that the system runs on in tests: paths and drives, the
// file calls at the edges the system relies on, times, the dialog manager's
// template reading and modal loop, timers, message boxes and memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/host_control.h"

namespace {

namespace fs = std::filesystem;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts every test from a fresh host, so state set by an earlier test (a mapped drive C:,
        // environment values, queued answers or faults) does not carry over; the tests below rely
        // on there being no drive C: until one is mapped.
        host::reset();
        // mkdtemp rewrites the XXXXXX in place, so the pattern must sit in a writable buffer;
        // std::string::data() gives a non-const pointer for that.
        std::string pattern = (fs::temp_directory_path() / "kestra-host-XXXXXX").string();
        // On failure mkdtemp returns null, and ASSERT_NE then ends SetUp before the test runs, so
        // root is never left empty for a test.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        // The root is kept without a trailing slash; every helper joins names to it with "/".
        root = pattern;
    }
    void TearDown() override {
        host::reset();
        std::error_code ignored;
        // Two tests leave ro.txt read-only; its owner permissions are restored before removal, and
        // the error_code overloads keep TearDown quiet when the file or the folder is absent.
        fs::permissions(root + "/ro.txt", fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }
    void write(const std::string& name, const std::string& content) {
        // Makes any missing parent folders first, so a nested name such as "Docs/ReadMe.TXT" can
        // be written in one call.
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the bytes
        // are on disk before the code under test looks for them.
        std::ofstream(root + "/" + name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) {
        std::ifstream in(root + "/" + name, std::ios::binary);
        // Reads the whole file as raw bytes; a missing file gives an empty string, because the
        // failed stream yields no characters.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Turns a name under the temp root into the Windows path the host reports for it, so the
    // result depends on which drives are mapped when it is called.
    std::string win(const std::string& name) { return host::toWindowsPath(root + "/" + name); }

    std::string root;
};

// ---- paths and drives --------------------------------------------------------

TEST_F(HostTest, PathsResolveThroughDrivesTheCurrentFolderAndAnyCase) {
    // The on-disk name is in mixed case, so the lookups below show that a name in any case finds
    // it.
    write("Docs/ReadMe.TXT", "x");
    // D: is mapped onto the temp root, and the current folder is set on that drive, so relative
    // and drive-relative names below resolve under Docs.
    host::mapDrive('d', root, DRIVE_FIXED);
    host::setCurrentDirectory("D:\\Docs");
    struct Case {
        const char* windows;
        std::string host;
    };
    // Each case pairs a Windows spelling with the host path expected, or an empty string for a
    // refusal; for example, from D:\Docs the name "..\\Docs\\.\\ReadMe.TXT" climbs to D:\, enters
    // Docs, stays there on ".", and lands on the file.
    const Case cases[] = {
        {"D:\\Docs\\ReadMe.TXT", root + "/Docs/ReadMe.TXT"},
        {"d:/docs/readme.txt", root + "/Docs/ReadMe.TXT"},   // slashes, any case
        {"readme.txt", root + "/Docs/ReadMe.TXT"},            // relative to the current folder
        {"D:readme.txt", root + "/Docs/ReadMe.TXT"},          // drive-relative on the current drive
        {"..\\Docs\\.\\ReadMe.TXT", root + "/Docs/ReadMe.TXT"},
        {"\\new\\file", root + "/new/file"},                  // the current drive's root
        {"D:\\DOCS\\missing\\x", root + "/Docs/missing/x"},   // existing part in its on-disk case
        {"Q:\\x", ""},                                        // no such drive
        {"D:\\bad|name", ""},                                 // not a Windows name
    };
    // The Windows spelling is streamed into the failure message, so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(c.host, host::toHostPath(c.windows)) << c.windows;
    // In the other direction a host path under a mapped drive comes back with its drive letter and
    // backslashes; the mapped root itself becomes "D:\\", and the host root "/" becomes "Z:\\".
    EXPECT_EQ("D:\\Docs\\ReadMe.TXT", host::toWindowsPath(root + "/Docs/ReadMe.TXT"));
    EXPECT_EQ("D:\\", host::toWindowsPath(root));
    EXPECT_EQ("Z:\\", host::toWindowsPath("/"));
}

TEST_F(HostTest, DriveTypesAndVolumeLabels) {
    // The third argument of mapDrive sets the type GetDriveTypeA reports, and the fourth sets the
    // volume label.
    host::mapDrive('A', root + "/disk", DRIVE_REMOVABLE, "PKBACK# 001");
    host::mapDrive('C', root, DRIVE_FIXED);
    EXPECT_EQ((UINT)DRIVE_REMOVABLE, GetDriveTypeA("A:\\"));
    EXPECT_EQ((UINT)DRIVE_FIXED, GetDriveTypeA("c:\\"));
    // Z: is fixed though never mapped here; it is the drive that stands for the host root "/".
    EXPECT_EQ((UINT)DRIVE_FIXED, GetDriveTypeA("Z:\\"));
    EXPECT_EQ((UINT)DRIVE_NO_ROOT_DIR, GetDriveTypeA("Q:\\"));
    // Only a bare drive root is taken as a root: a path to a folder under it gives
    // DRIVE_NO_ROOT_DIR.
    EXPECT_EQ((UINT)DRIVE_NO_ROOT_DIR, GetDriveTypeA("C:\\sub\\"));

    char label[32];
    // The drive is mapped, but its folder root/disk does not exist yet, so the call reports no
    // volume until the folder is created.
    EXPECT_FALSE(GetVolumeInformationA("A:", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0))
        << "no disk while the drive's folder is missing";
    fs::create_directory(root + "/disk");
    ASSERT_TRUE(GetVolumeInformationA("A:", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ("PKBACK# 001", label);
    // setVolumeLabel changes what later calls return; both "A:" and "A:\\" name the drive.
    host::setVolumeLabel('A', "PKBACK# 002");
    ASSERT_TRUE(GetVolumeInformationA("A:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ("PKBACK# 002", label);
    // "PKBACK# 002" has 11 characters and needs 12 bytes with its zero, so a 5-byte buffer makes
    // the call fail rather than cut the label.
    EXPECT_FALSE(GetVolumeInformationA("A:", label, 5, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(GetVolumeInformationA("Q:", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));

    // A UNC share maps onto a host folder; the lookups below use other cases for the server and
    // share names and still match.
    host::mapShare("\\\\srv\\share", root);
    EXPECT_EQ((UINT)DRIVE_REMOTE, GetDriveTypeA("\\\\SRV\\Share\\"));
    EXPECT_EQ(root + "/x", host::toHostPath("\\\\srv\\share\\x"));
}

TEST_F(HostTest, WindowsFolderFollowsDriveCAndSizesFollowWin32) {
    char buffer[MAX_PATH];
    // GetWindowsDirectoryA depends on drive C: being mapped; without it the call returns 0.
    EXPECT_EQ(0u, GetWindowsDirectoryA(buffer, MAX_PATH)) << "no drive C:";
    host::mapDrive('C', root);
    // 10 is the length of "C:\\WINDOWS" without its zero.
    EXPECT_EQ(10u, GetWindowsDirectoryA(buffer, MAX_PATH));
    EXPECT_STREQ("C:\\WINDOWS", buffer);
    // As in Win32, a buffer that is too small makes the call return the size it needs, zero
    // included: 10 characters plus 1 is 11.
    EXPECT_EQ(11u, GetWindowsDirectoryA(buffer, 10)) << "too small: the size needed";

    EXPECT_EQ(0u, GetEnvironmentVariableA("TMP", buffer, MAX_PATH));
    host::setEnvironment("Tmp", "D:\\TEMP");
    // The variable was set as "Tmp" and is read as "TMP", so names match in any case; 7 is the
    // length of "D:\\TEMP".
    EXPECT_EQ(7u, GetEnvironmentVariableA("TMP", buffer, MAX_PATH));
    EXPECT_STREQ("D:\\TEMP", buffer);
    std::strcpy(buffer, "untouched");
    // Seven characters need 8 bytes with the zero, so a 7-byte buffer gives 8 and leaves the
    // buffer's old contents as they were.
    EXPECT_EQ(8u, GetEnvironmentVariableA("TMP", buffer, 7));
    EXPECT_STREQ("untouched", buffer);
    host::setEnvironment("TEMP", "");
    // A variable set to the empty string reads back as length 0, the same as one that is not set.
    EXPECT_EQ(0u, GetEnvironmentVariableA("TEMP", buffer, MAX_PATH));

    host::setCurrentDirectory("Z:\\");
    EXPECT_EQ(3u, GetCurrentDirectoryA(MAX_PATH, buffer));
    EXPECT_STREQ("Z:\\", buffer);
    // "Z:\\" is 3 characters; a 3-byte buffer leaves no room for the zero, so the call returns 4,
    // the size it needs.
    EXPECT_EQ(4u, GetCurrentDirectoryA(3, buffer));

    host::setModulePath("Z:\\pkg\\setup.exe");
    // "Z:\\pkg\\setup.exe" has 16 characters.
    EXPECT_EQ(16u, GetModuleFileNameA(nullptr, buffer, MAX_PATH));
    EXPECT_STREQ("Z:\\pkg\\setup.exe", buffer);
    // GetModuleFileNameA differs from the calls above: with a too-small buffer it cuts the name to
    // size-1 characters, ends it with a zero and returns the size. Here 8 bytes keep the 7
    // characters "Z:\\pkg\\".
    EXPECT_EQ(8u, GetModuleFileNameA(nullptr, buffer, 8)) << "cut, still ended by a zero";
    EXPECT_STREQ("Z:\\pkg\\", buffer);
}

// ---- files ---------------------------------------------------------------------

TEST_F(HostTest, FileCallsAtTheEdges) {
    write("data.bin", "0123456789");
    // The file is opened by an upper-case name although it was written in lower case.
    HFILE f = _lopen(win("DATA.BIN").c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(HFILE_ERROR, f);
    char buffer[32] = {};
    // The file holds 10 bytes: a read of 4, then a read of 32 gets the remaining 6, then a read at
    // the end gets 0.
    EXPECT_EQ(4u, _lread(f, buffer, 4));
    EXPECT_EQ(6u, _lread(f, buffer, 32)) << "short read at the end";
    EXPECT_EQ(0u, _lread(f, buffer, 32));
    // A seek past the end succeeds and returns the new position, and a read there gets 0 bytes.
    EXPECT_EQ(100, _llseek(f, 100, FILE_BEGIN)) << "past the end is allowed";
    EXPECT_EQ(0u, _lread(f, buffer, 4));
    // From position 100 a move of -200 would give -100, so the seek fails.
    EXPECT_EQ(HFILE_ERROR, _llseek(f, -200, FILE_CURRENT));
    // _lwrite returns HFILE_ERROR cast to UINT when the handle was opened only for reading.
    EXPECT_EQ((UINT)HFILE_ERROR, _lwrite(f, "x", 1)) << "opened for reading";
    EXPECT_EQ(0, _lclose(f));
    // Once closed, the handle no longer works: both the read and a second close fail.
    EXPECT_EQ((UINT)HFILE_ERROR, _lread(f, buffer, 4)) << "closed";
    EXPECT_EQ(HFILE_ERROR, _lclose(f));

    EXPECT_EQ(HFILE_ERROR, _lopen(win("missing").c_str(), OF_READ));
    fs::create_directory(root + "/folder");
    // A folder is refused both by _lopen and by _lcreat.
    EXPECT_EQ(HFILE_ERROR, _lopen(win("folder").c_str(), OF_READ));
    EXPECT_EQ(HFILE_ERROR, _lcreat(win("folder").c_str(), 0));
    EXPECT_EQ(HFILE_ERROR, _lcreat(win("nowhere/x.txt").c_str(), 0)) << "parent missing";
    write("ro.txt", "keep");
    chmod((root + "/ro.txt").c_str(), 0444);
    // A read-only file cannot be re-created, and the refused call leaves its content in place.
    EXPECT_EQ(HFILE_ERROR, _lcreat(win("ro.txt").c_str(), 0));
    EXPECT_EQ("keep", read("ro.txt"));

    // _lcreat empties an existing file (found in any case); a write of nothing
    // cuts the file where it stands.
    HFILE out = _lcreat(win("Data.bin").c_str(), 0);
    // The earlier file is found through a name in another case and emptied; "abcde" is written,
    // the position is moved back to 2, and a zero-length write cuts the file there, leaving "ab".
    ASSERT_NE(HFILE_ERROR, out);
    EXPECT_EQ(5u, _lwrite(out, "abcde", 5));
    EXPECT_EQ(2, _llseek(out, 2, FILE_BEGIN));
    EXPECT_EQ(0u, _lwrite(out, "", 0));
    _lclose(out);
    EXPECT_EQ("ab", read("data.bin"));
    // openFiles counts the handles still open; every handle in this test was closed.
    EXPECT_EQ(0u, host::openFiles());
}

// Positions past 4 GiB as Windows gives them: with the high dword any
// position, without it only those that fit 32 bits, so that a seek left at
// 32 bits fails instead of reading the wrong place. The file is sparse.
TEST_F(HostTest, SeeksPast4GiBNeedTheHighDword) {
    // 5·2^32 + 3 bytes: its high dword is 5 and its low dword is 3. truncate makes the file
    // sparse, so it takes almost no disk.
    const int64_t size = (5ll << 32) + 3;
    write("big.bin", "");
    ASSERT_EQ(0, truncate((root + "/big.bin").c_str(), size));
    HFILE f = _lopen(win("big.bin").c_str(), OF_READ);
    ASSERT_NE(HFILE_ERROR, f);
    // The same value is used as an HFILE and as a HANDLE, cast through intptr_t.
    HANDLE h = (HANDLE)(intptr_t)f;
    LONG high = 0;
    // With a pointer to the high dword, the 64-bit end position comes back split: 3 is returned
    // and 5 is stored in high.
    EXPECT_EQ(3u, SetFilePointer(h, 0, &high, FILE_END));
    EXPECT_EQ(5, high);
    // Without the high pointer, a position that does not fit 32 bits fails with
    // ERROR_INVALID_PARAMETER instead of returning a cut value.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, 0, nullptr, FILE_END));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(HFILE_ERROR, _llseek(f, 0, FILE_END)) << "past 4 GiB";
    EXPECT_EQ(HFILE_ERROR, _llseek(f, 0, FILE_CURRENT)) << "the position stayed past 4 GiB";
    // 0x80000000 read as a LONG is -2^31, so seeking to it from the start is a negative seek and
    // is refused.
    EXPECT_EQ(HFILE_ERROR, _llseek(f, (LONG)0x80000000u, FILE_BEGIN)) << "a signed distance";
    EXPECT_EQ(0x7FFFFFFF, _llseek(f, 0x7FFFFFFF, FILE_BEGIN));
    // 0x7FFFFFFF + 1 = 2^31, which _llseek's LONG result shows as 0x80000000, a negative number;
    // the 64-bit view below shows it as a low dword of 0x80000000 and a high dword of 0.
    EXPECT_EQ((LONG)0x80000000u, _llseek(f, 1, FILE_CURRENT)) << "negative from 2 GiB on";
    high = 0;
    EXPECT_EQ(0x80000000u, SetFilePointer(h, 0, &high, FILE_CURRENT));
    EXPECT_EQ(0, high);
    // All ones in the low dword is a position like any other, told from a
    // failure by the last error.
    high = 1;
    // A distance of -1 with a high dword of 1 forms 0x1FFFFFFFF, a valid position. Its low dword
    // equals INVALID_SET_FILE_POINTER, so only NO_ERROR from GetLastError marks success.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -1, &high, FILE_BEGIN));
    EXPECT_EQ((DWORD)NO_ERROR, GetLastError());
    EXPECT_EQ(1, high);
    high = -1;
    // A high dword of -1 with a low dword of -1 forms -1, which fails with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -1, &high, FILE_BEGIN)) << "negative";
    EXPECT_EQ((DWORD)ERROR_NEGATIVE_SEEK, GetLastError());
    high = 0;
    // The failed seek did not move the pointer, which still reads as 0x1FFFFFFFF: low 0xFFFFFFFF,
    // high 1.
    EXPECT_EQ(0xFFFFFFFFu, SetFilePointer(h, 0, &high, FILE_CURRENT)) << "unmoved by the failure";
    EXPECT_EQ(1, high);
    _lclose(f);
}

// Zeros written at a file's end become a hole: the file reads back the
// same and has its size, but takes no disk for them.
TEST_F(HostTest, ZeroBlocksAtTheEndBecomeHoles) {
    HFILE out = _lcreat(win("holes.bin").c_str(), 0);
    ASSERT_NE(HFILE_ERROR, out);
    // 1 MiB of zeros is written 64 times, so the file grows by 64 MiB of trailing zeros before any
    // data.
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) ASSERT_EQ(zeros.size(), _lwrite(out, zeros.data(), (UINT)zeros.size()));
    // "tail." lands at offset 64 MiB.
    EXPECT_EQ(5u, _lwrite(out, "tail.", 5));
    // Eight more MiB of trailing zeros bring the size to 72 MiB + 5.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(zeros.size(), _lwrite(out, zeros.data(), (UINT)zeros.size()));
    // Zeros over written bytes are written.
    EXPECT_EQ(64 << 20, _llseek(out, 64 << 20, FILE_BEGIN));
    // These two zeros overwrite the "ta" of "tail." at 64 MiB; they are not at the end, so they
    // are stored as data, and the bytes there read back as "\0\0il.".
    EXPECT_EQ(2u, _lwrite(out, "\0\0", 2));
    EXPECT_EQ((72 << 20) + 5, _llseek(out, 0, FILE_END)) << "the size counts the trailing zeros";
    EXPECT_EQ(0, _lclose(out));
    struct stat info;
    ASSERT_EQ(0, stat((root + "/holes.bin").c_str(), &info));
    EXPECT_EQ((72 << 20) + 5, info.st_size);
    // st_blocks counts 512-byte units, so the whole file takes less than 1 MiB of disk although it
    // holds 72 MiB of zeros.
    EXPECT_LT(info.st_blocks * 512, 1 << 20);
    std::string bytes = read("holes.bin");
    EXPECT_EQ(std::string("\0\0il.", 5), bytes.substr(64 << 20, 5));
    EXPECT_EQ(std::string::npos, bytes.find_first_not_of('\0', (64 << 20) + 5));
    // The first 64 MiB read back as zeros, the holes included.
    EXPECT_EQ(std::string::npos, bytes.substr(0, 64 << 20).find_first_not_of('\0'));
}

TEST_F(HostTest, InjectedReadAndWriteFaultsAndTheWriteHook) {
    std::vector<unsigned> hooked;
    // The hook gets the zero-based index of each _lwrite since the reset; the faulted write is not
    // passed to it, so it sees 0 and 2.
    host::setWriteHook([&](unsigned index) { hooked.push_back(index); });
    // The second _lwrite (index 1) returns 100 instead and writes nothing, which is why the file
    // holds "abcghi".
    host::failWrite(1, 100);
    // The first _lread returns HFILE_ERROR; later reads run normally.
    host::failRead(0, (UINT)HFILE_ERROR);
    HFILE out = _lcreat(win("w.bin").c_str(), 0);
    EXPECT_EQ(3u, _lwrite(out, "abc", 3));
    EXPECT_EQ(100u, _lwrite(out, "def", 3));
    EXPECT_EQ(3u, _lwrite(out, "ghi", 3));
    _lclose(out);
    EXPECT_EQ("abcghi", read("w.bin"));
    EXPECT_EQ((std::vector<unsigned>{0, 2}), hooked);

    HFILE in = _lopen(win("w.bin").c_str(), OF_READ);
    char buffer[8];
    EXPECT_EQ((UINT)HFILE_ERROR, _lread(in, buffer, 6));
    // The second read still gets all 6 bytes, so the faulted read did not move the position.
    EXPECT_EQ(6u, _lread(in, buffer, 6));
    _lclose(in);
    // host::count tallies the logged calls: all three 3-byte writes are counted, the faulted one
    // included.
    EXPECT_EQ(3u, host::count("_lwrite 3"));
}

TEST_F(HostTest, FindFirstFileAndCreateDirectory) {
    write("Sub/Long Name.txt", "12345");
    WIN32_FIND_DATAA data;
    // A lookup of an exact name in another case succeeds, and cFileName gives the spelling on
    // disk.
    HANDLE find = FindFirstFileA(win("sub\\long name.TXT").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("Long Name.txt", data.cFileName);
    EXPECT_EQ(0u, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(5u, data.nFileSizeLow);
    EXPECT_TRUE(FindClose(find));
    // A second FindClose on a closed search handle fails.
    EXPECT_FALSE(FindClose(find));

    find = FindFirstFileA(win("SUB").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DIRECTORY, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(find);
    // Unlike GetFileAttributesW below, FindFirstFileA refuses a folder name with a trailing
    // separator.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((win("Sub") + "\\").c_str(), &data)) << "trailing separator";
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("Z:\\", &data)) << "a root";
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(win("missing").c_str(), &data));

    EXPECT_TRUE(CreateDirectoryA(win("new").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(root + "/new"));
    // A folder that exists in another case counts as existing.
    EXPECT_FALSE(CreateDirectoryA(win("NEW").c_str(), nullptr)) << "exists";
    // CreateDirectoryA makes only the last folder; a missing parent makes it fail.
    EXPECT_FALSE(CreateDirectoryA(win("a/b").c_str(), nullptr)) << "parent missing";
    EXPECT_FALSE(CreateDirectoryA("Z:\\", nullptr));
    // openSearches counts search handles not yet closed; each one here was closed.
    EXPECT_EQ(0u, host::openSearches());
}

// The wide calls name files by their UTF-8 form, as Wine does in a UTF-8
// locale; names and paths as a real system would treat them.
TEST_F(HostTest, WideFileCalls) {
    // Converts UTF-8 to a zero-ended UTF-16 string; with a length of -1 the zero is converted too,
    // and the EXPECT catches a failed conversion.
    auto wide = [](const std::string& utf8) {
        WCHAR buffer[400];
        EXPECT_GT(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer, 400), 0) << utf8;
        return std::u16string(buffer);
    };
    EXPECT_TRUE(CreateDirectoryW(wide(win("Übergröße")).c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(wide(win("übergröße/x/y")).c_str(), nullptr)) << "parent missing";
    // On disk the folder has the UTF-8 name it was given.
    EXPECT_TRUE(fs::is_directory(root + "/Übergröße"));
    HANDLE file = CreateFileW(wide(win("Übergröße\\世界.txt")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // A handle from CreateFileW works with _lwrite and _lclose.
    EXPECT_EQ(2u, _lwrite((HFILE)(intptr_t)file, "hi", 2));
    _lclose((HFILE)(intptr_t)file);
    EXPECT_EQ("hi", read("Übergröße/世界.txt"));

    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(wide(win("Übergröße")).c_str()));
    // A trailing backslash is accepted on a folder but refused on a file.
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(wide(win("Übergröße") + "\\").c_str()));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(u"Z:\\"));
    // A regular file reports FILE_ATTRIBUTE_ARCHIVE.
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(wide(win("Übergröße\\世界.txt")).c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(wide(win("Übergröße\\世界.txt\\")).c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(wide(win("missing")).c_str()));
    // A lone surrogate names nothing.
    std::u16string lone = wide(win("x")) + u"\xD800";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(lone.c_str()));

    // A file in the way, read-only, or a folder: not made.
    write("ro.txt", "r");
    // The owner may only read, so CREATE_ALWAYS cannot replace the file.
    fs::permissions(root + "/ro.txt", fs::perms::owner_read);
    for (const char* name : {"ro.txt", "Übergröße"})
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(wide(win(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr))
            << name;
    // Only ASCII letters are folded: "ü" does not match the folder "Ü".
    EXPECT_TRUE(SetCurrentDirectoryW(wide(win("übergröße")).c_str()) == FALSE) << "no case folding beyond ASCII";
    EXPECT_TRUE(SetCurrentDirectoryW(wide(win("Übergröße")).c_str()));
    // currentDirectory gives the Windows form, in the spelling found on disk.
    EXPECT_EQ(win("Übergröße"), host::currentDirectory());
    EXPECT_EQ(0u, host::openFiles());
}

TEST(HostCodePages, AnsiIsWindows1252AndUtf8IsStrict) {
    WCHAR wide[32];
    char narrow[32];
    // Every byte of Windows-1252, the five it leaves undefined included.
    EXPECT_EQ(6, MultiByteToWideChar(CP_ACP, 0, "\x80\x81\x9F\xE9\xFF", -1, wide, 32));
    EXPECT_EQ(std::u16string(u"\u20AC\u0081\u0178\u00E9\u00FF"), std::u16string(wide));
    // "abc" plus the zero needs 4 units, so a 3-unit buffer fails with 0.
    EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3)) << "too small";
    // A null buffer with size 0 asks for the size needed, zero included.
    EXPECT_EQ(4, MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0)) << "size asked";

    // With MB_ERR_INVALID_CHARS, each ill-formed input fails the whole call: a cut sequence, an
    // overlong form, an encoded surrogate, a value past U+10FFFF, a byte never used in UTF-8, and
    // a stray continuation byte.
    for (const char* invalid : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, invalid, -1, wide, 32)) << invalid;
    // Without the flag a bad byte becomes U+FFFD, so the result is U+FFFD, 'a' and the zero: 3
    // units.
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0, "\xFF" "a", -1, wide, 32));
    EXPECT_EQ(std::u16string(u"\uFFFDa"), std::u16string(wide));
    // A 4-byte sequence becomes a surrogate pair, so the pair, 'a' and the zero make 4 units.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80" "a", -1, wide, 32));
    EXPECT_EQ(std::u16string(u"\U0001F600a"), std::u16string(wide));

    // To the ANSI code page: '?' for what it lacks; best-fit look-alikes
    // only when they are not refused.
    BOOL used = FALSE;
    // é and € have their own bytes. Ω, 世 and the emoji have none, and fullwidth ＼ and ． are
    // refused their look-alikes by WC_NO_BEST_FIT_CHARS, so each becomes '?'. The emoji's two
    // units give a single '?', so 8 bytes plus the zero make 9.
    EXPECT_EQ(9, WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"é€Ω＼．世\U0001F600x", -1, narrow, 32, "?",
                                     &used));
    EXPECT_STREQ("\xE9\x80?????x", narrow);
    EXPECT_TRUE(used);
    // Without the flag, fullwidth ． and ＼ map to their ASCII look-alikes.
    WideCharToMultiByte(CP_ACP, 0, u"．．＼x", -1, narrow, 32, "?", &used);
    EXPECT_STREQ("..\\x", narrow);
    WideCharToMultiByte(CP_UTF8, 0, u"Ωmega", -1, narrow, 32, nullptr, nullptr);
    EXPECT_STREQ("Ωmega", narrow);
}

// A name looked up as missing and then made by the system in another case
// is found at once by the next look, in the same folder, under any case.
TEST_F(HostTest, ANameMadeAfterALookThatMissedItIsFound) {
    write("Out/other.txt", "x");
    WIN32_FIND_DATAA data;
    // This first lookup misses; the later lookups show that the host does not keep treating the
    // name as missing once the system makes it.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(win("Out\\new.txt").c_str(), &data));
    // Made in another case than the lookup, the file keeps this spelling on disk, and it is found
    // under the lower-case name below.
    HFILE made = _lcreat(win("Out\\NEW.TXT").c_str(), 0);
    ASSERT_NE(HFILE_ERROR, made);
    _lclose(made);
    HANDLE find = FindFirstFileA(win("out\\new.txt").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("NEW.TXT", data.cFileName);
    FindClose(find);

    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(win("Out\\Folder").c_str(), &data));
    // The folder is made in upper case; asked for again in mixed case, it already exists, and on
    // disk it keeps the spelling it was made with.
    EXPECT_TRUE(CreateDirectoryA(win("OUT\\FOLDER").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(win("Out\\Folder").c_str(), nullptr)) << "exists";
    EXPECT_TRUE(fs::is_directory(root + "/Out/FOLDER"));

    // Made and removed by someone else, after a look, in the same clock
    // tick: told of it, the next look lists the folder again.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(win("Out\\late.txt").c_str(), &data));
    // This file is written straight to disk, past the host, so the host is told through
    // filesChangedOutside to look at the folder again.
    write("Out/LATE.txt", "y");
    host::filesChangedOutside();
    find = FindFirstFileA(win("Out\\late.txt").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("LATE.txt", data.cFileName);
    FindClose(find);
    fs::remove(root + "/Out/LATE.txt");
    // The removal also happens past the host, and it too is reported, so the next lookup misses
    // again.
    host::filesChangedOutside();
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(win("Out\\late.txt").c_str(), &data));
    // With LATE.txt gone, a new file is made in the spelling asked for.
    made = _lcreat(win("Out\\late.txt").c_str(), 0);
    ASSERT_NE(HFILE_ERROR, made);
    _lclose(made);
    EXPECT_TRUE(fs::is_regular_file(root + "/Out/late.txt"));

    // Made by the user while a message box was open: the host knows that
    // control left the system.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(win("Out\\boxed.txt").c_str(), &data));
    // The callback runs while the message box is answered; the file is written then, and after the
    // box it is found without filesChangedOutside being called.
    host::queueAnswer(IDOK, [&] { write("Out/BOXED.TXT", "z"); });
    MessageBoxA(nullptr, "insert", "T", MB_OK);
    find = FindFirstFileA(win("Out\\boxed.txt").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_STREQ("BOXED.TXT", data.cFileName);
    FindClose(find);
}

// ---- times ---------------------------------------------------------------------

uint64_t ticks(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

TEST_F(HostTest, DosTimesBecomeUtcFileTimes) {
    // A second is 10^7 ticks, and 11644473600 s lie between 1601, where FILETIME counts from, and
    // 1970.
    const uint64_t kSecond = 10000000ull;
    const uint64_t kUnixEpoch = 11644473600ull * kSecond;
    FILETIME local, utc;
    // 2020-02-29 12:34:56 (1582979696 seconds after 1970-01-01).
    WORD date = (WORD)(((2020 - 1980) << 9) | (2 << 5) | 29);
    // DOS time: hours in bits 11-15, minutes in bits 5-10, and seconds halved in bits 0-4, so 56 s
    // is stored as 28.
    WORD time = (WORD)((12 << 11) | (34 << 5) | (56 / 2));
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &local));
    // The result is the local time read as a FILETIME, with no time zone applied yet.
    EXPECT_EQ(kUnixEpoch + 1582979696ull * kSecond, ticks(local));
    EXPECT_FALSE(DosDateTimeToFileTime((WORD)(((2021 - 1980) << 9) | (2 << 5) | 29), time, &local))
        << "29 February of a common year";
    // Year field 0 (1980) and month 2 are valid; only the zero day is refused.
    EXPECT_FALSE(DosDateTimeToFileTime((WORD)((2 << 5) | 0), time, &local)) << "day 0";
    EXPECT_FALSE(DosDateTimeToFileTime(date, (WORD)(24 << 11), &local)) << "hour 24";

    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &local));
    // An offset of +120 minutes means local = UTC + 2 h, so turning local into UTC subtracts 7200
    // s.
    host::setTimeZoneOffsetMinutes(120);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(ticks(local) - 7200 * kSecond, ticks(utc));

    HFILE out = _lcreat(win("dated").c_str(), 0);
    // The UTC time is applied to all three file times; stat's st_mtime is in seconds since 1970
    // UTC, so it reads 1582979696 - 7200.
    EXPECT_TRUE(SetFileTime((HANDLE)(intptr_t)out, &utc, &utc, &utc));
    _lclose(out);
    struct stat info;
    ASSERT_EQ(0, stat((root + "/dated").c_str(), &info));
    EXPECT_EQ(1582979696 - 7200, info.st_mtime);
}

// ---- dialogs -------------------------------------------------------------------

// A classic template built by hand: captioned, with a font, a default push
// button, a plain button, an edit field, a disabled button and a control of
// a registered class named in another case.
std::vector<uint16_t> smallTemplate(bool withCustom) {
    // Built in 16-bit words, the unit in which Win32 dialog templates are laid out.
    std::vector<uint16_t> t;
    // Stores a 32-bit value as two words, low word first.
    auto dword = [&](uint32_t v) {
        t.push_back((uint16_t)v);
        t.push_back((uint16_t)(v >> 16));
    };
    // Widens each byte to one word and adds a zero word; this is right only for ASCII text.
    auto text = [&](const char* s) {
        while (*s) t.push_back((uint16_t)(unsigned char)*s++);
        t.push_back(0);
    };
    auto item = [&](uint32_t style, uint16_t id, uint16_t ordinal, const char* className, const char* title) {
        // Every item must start on a 4-byte boundary; t counts 2-byte words, so an odd count needs
        // one pad word.
        if (t.size() % 2) t.push_back(0);
        dword(style);
        // Extended style 0.
        dword(0);
        // Every item gets the same x, y, cx and cy.
        for (uint16_t v : {10, 20, 50, 14}) t.push_back(v);
        t.push_back(id);
        if (className) {
            text(className);
        } else {
            // 0xFFFF then an ordinal names a predefined class: 0x80 is BUTTON and 0x81 is EDIT.
            t.push_back(0xFFFF);
            t.push_back(ordinal);
        }
        text(title);
        // Zero bytes of creation data.
        t.push_back(0);
    };
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    dword(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFONT);
    dword(0);
    // The item count must match the items appended below: 4, or 5 with the custom control.
    t.push_back(withCustom ? 5 : 4);
    for (uint16_t v : {94, 23, 230, 114}) t.push_back(v);
    // Two zero words: no menu and the default dialog class.
    t.push_back(0);
    t.push_back(0);
    text("Test Dialog");
    // The point size and face name are present only because of DS_SETFONT.
    t.push_back(8);
    text("MS Sans Serif");
    // The edit field comes first and is the first tab stop; the input test expects keys to go to
    // it.
    item(child | WS_TABSTOP | 0x80 /* ES_AUTOHSCROLL */, 106, 0x81, nullptr, "");
    item(child | WS_TABSTOP | BS_DEFPUSHBUTTON, 1, 0x80, nullptr, "&Unzip");
    item(child | WS_TABSTOP, 2, 0x80, nullptr, "&Close");
    item(child | WS_DISABLED, 7, 0x80, nullptr, "Off");
    // The class name is "gauge" while the registered class is "Gauge", so class lookup must match
    // in any case.
    if (withCustom) item(child, 201, 0, "gauge", "");
    return t;
}

host::Action action(host::Action::Kind kind) {
    // Zero-initialized, with only the kind set; callers fill id, value, text or call as the kind
    // needs.
    host::Action a{};
    a.kind = kind;
    return a;
}

struct Seen {
    // Each entry pairs a message with its wParam, in the order the dialog procedure got them.
    std::vector<std::pair<UINT, WPARAM>> messages;
    int endOn = -1;  // ends the dialog with this command id
};
// A global because the dialog procedure is a plain function with no captures; the dialog fixture
// points it at its own record.
Seen* seen = nullptr;

INT_PTR CALLBACK recordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND || message == WM_TIMER || message == WM_INITDIALOG || message == WM_SETFONT) {
        seen->messages.push_back({message, wParam});
    }
    // Ending with 40 + the id lets the dialog's return value show which command closed it, e.g. 42
    // for IDCANCEL.
    if (message == WM_COMMAND && (int)wParam == seen->endOn) EndDialog(dialog, 40 + (int)wParam);
    // Returns TRUE only for WM_INITDIALOG, as Win32 expects when the system is to set the first
    // focus.
    return message == WM_INITDIALOG;
}

std::vector<WPARAM> commands() {
    // Keeps only the wParam of each WM_COMMAND, in the order received.
    std::vector<WPARAM> out;
    for (auto& [message, wParam] : seen->messages)
        if (message == WM_COMMAND) out.push_back(wParam);
    return out;
}

std::vector<UINT> gaugeMessages;
LRESULT CALLBACK gaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    gaugeMessages.push_back(message);
    // On creation the control stores 50 in the word at byte offset 2 of its extra bytes; the
    // creation test reads it back.
    if (message == WM_CREATE) SetWindowWord(window, 2, 50);
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(HostDialogTemplate, ParsesAHandBuiltTemplateAndRefusesATruncatedOne) {
    std::vector<uint16_t> t = smallTemplate(true);
    host::DialogTemplateInfo info;
    // The size is passed in bytes, two per word.
    ASSERT_TRUE(host::parseDialogTemplate(t.data(), t.size() * 2, &info));
    EXPECT_EQ("Test Dialog", info.title);
    EXPECT_EQ(8, info.pointSize);
    EXPECT_EQ("MS Sans Serif", info.fontName);
    EXPECT_EQ(230, info.cx);
    ASSERT_EQ(5u, info.items.size());
    // Predefined ordinals come back as class names: 0x81 as "EDIT" and 0x80 as "BUTTON".
    EXPECT_EQ("EDIT", info.items[0].className);
    EXPECT_EQ(106, info.items[0].id);
    EXPECT_EQ("BUTTON", info.items[1].className);
    EXPECT_EQ("&Unzip", info.items[1].text);
    EXPECT_EQ("gauge", info.items[4].className);
    // info.size equals the template's byte length, so every byte was read.
    EXPECT_EQ(t.size() * 2, info.size);
    // Each shorter length is refused: one word short of the last item's creation-data word, then
    // 30 bytes, then 10 bytes.
    for (size_t cut : {t.size() * 2 - 2, (size_t)30, (size_t)10})
        EXPECT_FALSE(host::parseDialogTemplate(t.data(), cut, &info)) << cut;
}

class HostDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets the host and the recorder, and points the global seen at this test's record
        // before any dialog runs.
        host::reset();
        record = Seen{};
        seen = &record;
        gaugeMessages.clear();
    }
    void TearDown() override { host::reset(); }
    INT_PTR run(bool withCustom = false) {
        // The template is a local that stays alive for the whole modal call; the result is
        // EndDialog's value, or -1 when the dialog cannot be made.
        std::vector<uint16_t> t = smallTemplate(withCustom);
        return DialogBoxIndirectParamA(GetModuleHandleA(nullptr), (LPCDLGTEMPLATEA)t.data(), nullptr, recordingProc,
                                       0);
    }
    void queue(host::Action::Kind kind, int id = 0, long value = 0) {
        host::Action a = action(kind);
        a.id = id;
        a.value = value;
        host::queueAction(a);
    }
    Seen record;
};

TEST_F(HostDialogTest, EscapeReturnAndClicksBecomeCommands) {
    // Marks a case that should send no command.
    const WPARAM none = (WPARAM)-1;
    struct Case {
        const char* what;
        std::function<void()> script;
        WPARAM expected;
    };
    const Case cases[] = {
        {"Escape", [&] { queue(host::Action::Key, 0, VK_ESCAPE); }, IDCANCEL},
        {"Return presses the default push button", [&] { queue(host::Action::Key, 0, VK_RETURN); }, 1},
        {"Return after DM_SETDEFID",
         [&] {
             host::Action set = action(host::Action::Call);
             // DM_SETDEFID makes button 2 the default, so the Return queued next presses 2 instead
             // of 1.
             set.call = [] { SendMessageA(host::topDialog(), DM_SETDEFID, 2, 0); };
             host::queueAction(set);
             queue(host::Action::Key, 0, VK_RETURN);
         },
         2},
        {"click on an enabled button", [&] { queue(host::Action::Click, 2); }, 2},
        {"click on a disabled button does nothing", [&] { queue(host::Action::Click, 7); }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case resets the host and the record, so actions and log lines from the case before
        // do not count.
        host::reset();
        record = Seen{};
        c.script();
        // The dialog ends on the expected command, or on IDCANCEL when none is expected, so the
        // return is 40 + that id.
        record.endOn = c.expected == none ? IDCANCEL : (int)c.expected;
        EXPECT_EQ(40 + record.endOn, run());
        // With nothing left the loop closes the dialog as Escape would.
        std::vector<WPARAM> expected;
        if (c.expected != none) expected.push_back(c.expected);
        // A click on a disabled button sends nothing; the only command is the IDCANCEL sent when
        // the loop runs out of actions.
        if (c.expected == none) expected.push_back(IDCANCEL);
        EXPECT_EQ(expected, commands());
        // The "DialogBox out of actions" line is logged only when the queue ran dry, which happens
        // only in the disabled-button case.
        EXPECT_EQ(c.expected == none ? 1u : 0u, host::count("DialogBox out of actions"));
    }
}

TEST_F(HostDialogTest, CreatesControlsRunsInitAndRegisteredClassesWithTheirExtraBytes) {
    WNDCLASSA gauge{};
    gauge.lpfnWndProc = gaugeProc;
    // Four extra bytes per window, so byte offsets 0 to 2 can hold a word and offset 4 is past
    // them.
    gauge.cbWndExtra = 4;
    gauge.lpszClassName = "Gauge";
    ASSERT_NE(0, RegisterClassA(&gauge));
    // Registering the same class name a second time returns 0.
    EXPECT_EQ(0, RegisterClassA(&gauge)) << "registered twice";

    host::Action look = action(host::Action::Call);
    HWND dialog = nullptr;
    // Runs inside the modal loop after WM_INITDIALOG, while the controls exist.
    look.call = [&] {
        dialog = host::topDialog();
        HWND meter = GetDlgItem(dialog, 201);
        ASSERT_NE(nullptr, meter);
        EXPECT_EQ(dialog, GetParent(meter));
        EXPECT_EQ(50, GetWindowWord(meter, 2));
        // Offset 4 lies past the 4 extra bytes, so the read gives 0.
        EXPECT_EQ(0, GetWindowWord(meter, 4)) << "past the extra bytes";
        EXPECT_FALSE(host::isEnabled(GetDlgItem(dialog, 7)));
        EXPECT_EQ("Test Dialog", host::dialogTitle(dialog));
        // Limits the edit field to 5 characters before the SetText action types into it.
        SendDlgItemMessageA(dialog, 106, EM_LIMITTEXT, 5, 0);
    };
    host::queueAction(look);
    host::Action typed = action(host::Action::SetText);
    typed.id = 106;
    // Typed into control 106, this keeps only "C:\\mu", the first 5 characters.
    typed.text = "C:\\much too long";
    host::queueAction(typed);
    host::Action check = action(host::Action::Call);
    check.call = [&] {
        char buffer[4];
        // A 4-byte buffer holds 3 characters plus the zero.
        EXPECT_EQ(3u, GetDlgItemTextA(dialog, 106, buffer, sizeof buffer));
        EXPECT_STREQ("C:\\", buffer);
        EXPECT_EQ("C:\\mu", host::windowText(GetDlgItem(dialog, 106))) << "typing stops at the limit";
    };
    host::queueAction(check);
    record.endOn = IDCANCEL;
    run(true);
    ASSERT_GE(record.messages.size(), 2u);
    // The template's font reaches the procedure first, then WM_INITDIALOG.
    EXPECT_EQ((UINT)WM_SETFONT, record.messages[0].first) << "the template font before the controls exist";
    EXPECT_EQ((UINT)WM_INITDIALOG, record.messages[1].first);
    ASSERT_FALSE(gaugeMessages.empty());
    EXPECT_EQ((UINT)WM_CREATE, gaugeMessages.front());
    EXPECT_EQ((UINT)WM_DESTROY, gaugeMessages.back());
    // The dialog and its controls are destroyed when the loop ends, and the gauge sees WM_DESTROY
    // last.
    EXPECT_FALSE(host::exists(dialog));

    std::vector<uint16_t> t = smallTemplate(true);
    // The reset drops the registered class, so the "gauge" item cannot be made, and the call
    // returns -1.
    host::reset();
    EXPECT_EQ(-1, DialogBoxIndirectParamA(nullptr, (LPCDLGTEMPLATEA)t.data(), nullptr, recordingProc, 0))
        << "class not registered";
}

TEST_F(HostDialogTest, TimersFireOnTheVirtualClockOnly) {
    host::Action start = action(host::Action::Call);
    // SetTimer with a window and a nonzero id returns that id.
    start.call = [] { EXPECT_EQ(69u, SetTimer(host::topDialog(), 69, 500, nullptr)); };
    host::queueAction(start);
    queue(host::Action::AdvanceTime, 0, 499);
    host::Action none = action(host::Action::Call);
    // 499 ms after start the timer is not due, so only WM_SETFONT and WM_INITDIALOG are recorded.
    none.call = [&] { EXPECT_EQ(2u, record.messages.size()) << "not due yet"; };
    host::queueAction(none);
    // One more millisecond reaches 500 ms, and the dialog procedure gets one WM_TIMER with wParam
    // 69.
    queue(host::Action::AdvanceTime, 0, 1);
    host::Action once = action(host::Action::Call);
    once.call = [&] {
        ASSERT_EQ(3u, record.messages.size());
        EXPECT_EQ((UINT)WM_TIMER, record.messages[2].first);
        EXPECT_EQ(69u, record.messages[2].second);
        // Polled outside the dialog's loop: nothing until the next period.
        MSG m;
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        // 5000 ms is ten periods, yet one WM_TIMER is queued.
        host::advanceTime(5000);
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ((UINT)WM_TIMER, m.message);
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "missed periods are not made up";
        // After KillTimer no more WM_TIMER comes, however far the clock moves.
        EXPECT_TRUE(KillTimer(host::topDialog(), 69));
        host::advanceTime(5000);
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    };
    host::queueAction(once);
    record.endOn = IDCANCEL;
    run();
}

TEST_F(HostDialogTest, InputDuringAnActionReachesAPollBeforeTheDialog) {
    // What a run inside a command sees: the raw input, in order.
    host::Action during = action(host::Action::Call);
    std::vector<UINT> polled;
    during.call = [&] {
        host::Action key = action(host::Action::Key);
        key.value = VK_ESCAPE;
        // performAction applies input at once, queueing the raw messages, so the PeekMessageA loop
        // below takes them before the dialog loop can turn them into commands.
        host::performAction(key);
        host::Action click = action(host::Action::Click);
        click.id = 2;
        host::performAction(click);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            // WM_PAINT is left out of the list, so the check below covers only the input messages
            // and their order.
            if (m.message != WM_PAINT) polled.push_back(m.message);
            if (m.message == WM_KEYDOWN) {
                // Keys go to the focused control, here the edit field 106, the first tab stop.
                EXPECT_EQ(GetDlgItem(host::topDialog(), 106), m.hwnd) << "the focus";
            }
            if (m.message == WM_LBUTTONDOWN) {
                // A click goes to the clicked control's own window.
                EXPECT_EQ(GetDlgItem(host::topDialog(), 2), m.hwnd);
            }
        }
    };
    host::queueAction(during);
    record.endOn = IDCANCEL;
    run();
    EXPECT_EQ((std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_LBUTTONDOWN, WM_LBUTTONUP}), polled);
    // The Escape and the click were taken by the poll, so the only command is the IDCANCEL sent
    // when the loop runs out of actions.
    EXPECT_EQ((std::vector<WPARAM>{IDCANCEL}), commands()) << "only the closing Escape";
}

TEST_F(HostDialogTest, MessageBoxesAnswerFromHandlerThenQueueThenFirstButton) {
    HWND dialog = nullptr;
    HWND popupDuringBox = nullptr;
    // The handler is asked first; returning 0 gives no answer, so the queued answer is tried next,
    // and then the first button of the box's type.
    host::setMessageBoxHandler([&](const host::MessageBoxRecord& box) {
        // While the box is up, the dialog's last active popup is the box, not the dialog.
        popupDuringBox = GetLastActivePopup(dialog);
        // A box with an owner disables it while open; one with no owner leaves the dialog enabled.
        EXPECT_EQ(box.owner == nullptr, host::isEnabled(dialog)) << "an owned box disables its owner";
        return box.text == "handled" ? IDRETRY : 0;
    });
    // Taken by the second box, the first the handler does not answer.
    host::queueAnswer(IDNO);
    host::Action ask = action(host::Action::Call);
    ask.call = [&] {
        dialog = host::topDialog();
        EXPECT_EQ(IDRETRY, MessageBoxA(dialog, "handled", "T", MB_ABORTRETRYIGNORE));
        EXPECT_NE(dialog, popupDuringBox);
        EXPECT_EQ(IDNO, MessageBoxA(dialog, "queued", "T", MB_YESNO));
        // No handler answer and an empty queue: the first button answers, Yes here, and Abort and
        // OK in the next two boxes.
        EXPECT_EQ(IDYES, MessageBoxA(dialog, "first", "T", MB_YESNOCANCEL));
        EXPECT_EQ(IDABORT, MessageBoxA(dialog, "first", "T", MB_ABORTRETRYIGNORE | MB_ICONQUESTION));
        EXPECT_EQ(IDOK, MessageBoxA(nullptr, "first", "T", MB_OKCANCEL));
        // When the boxes close, the dialog is its own last active popup again and is enabled.
        EXPECT_EQ(dialog, GetLastActivePopup(dialog));
        EXPECT_TRUE(host::isEnabled(dialog));
    };
    host::queueAction(ask);
    record.endOn = IDCANCEL;
    run();
    // Every box is recorded with its owner, type and answer, whoever answered it.
    ASSERT_EQ(5u, host::messageBoxes().size());
    EXPECT_EQ(dialog, host::messageBoxes()[0].owner);
    EXPECT_EQ(IDABORT, host::messageBoxes()[3].answer);
    EXPECT_EQ((UINT)(MB_ABORTRETRYIGNORE | MB_ICONQUESTION), host::messageBoxes()[3].type);
}

// ---- memory and the rest ----------------------------------------------------------

TEST(HostMemory, ResetFreesEverythingAndFaultsAreOneShot) {
    host::reset();
    // LPTR asks for fixed, zero-filled memory.
    EXPECT_NE(nullptr, LocalAlloc(LPTR, 2068));
    unsigned char* raw = (unsigned char*)LocalAlloc(LMEM_FIXED, 16);
    ASSERT_NE(nullptr, raw);
    // A fixed block not asked to be zeroed is filled with a byte pattern, and its last byte is
    // checked for it.
    EXPECT_EQ(0xCD, raw[15]) << "not zero-filled unless asked";
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 600);
    unsigned char* block = (unsigned char*)GlobalLock(handle);
    ASSERT_NE(nullptr, block);
    // A moveable block's handle differs from its locked address, and GlobalHandle maps the address
    // back to the handle.
    EXPECT_NE((void*)block, handle);
    EXPECT_EQ(0, block[599]);
    EXPECT_EQ(handle, GlobalHandle(block));
    // GlobalUnlock returns FALSE when the lock count drops to zero.
    EXPECT_FALSE(GlobalUnlock(handle)) << "unlocked";
    // Three blocks are live: the two LocalAlloc blocks and the global one.
    EXPECT_EQ(3u, host::liveAllocations());
    // GlobalFree returns null on success.
    EXPECT_EQ(nullptr, GlobalFree(handle));
    EXPECT_EQ(2u, host::liveAllocations());

    // The next allocation of exactly 600 bytes fails once: 601 bytes succeed, the first 600-byte
    // request gets null, and the next succeeds.
    host::failAllocation(600);
    EXPECT_NE(nullptr, LocalAlloc(LPTR, 601));
    EXPECT_EQ(nullptr, LocalAlloc(LPTR, 600));
    void* again = LocalAlloc(LPTR, 600);
    EXPECT_NE(nullptr, again);
    EXPECT_EQ(nullptr, LocalFree(again));
    // LocalFree returns the handle back when it cannot free it, as for a block already freed.
    EXPECT_EQ(again, LocalFree(again)) << "freed twice";
    // The 2068-, 16- and 601-byte blocks are still live here.
    host::reset();  // the rest is freed here; LeakSanitizer would see it otherwise
    EXPECT_EQ(0u, host::liveAllocations());
}

TEST(HostCharacters, CharNextStepsOverDoubleByteCharacters) {
    host::reset();
    const char text[] = "\x95\x5C" "a";
    // In code page 932, 0x95 is a lead byte, so it and the following 0x5C form one character even
    // though 0x5C alone is a backslash.
    host::setCodePage(932);
    EXPECT_EQ(text + 2, CharNextA(text));
    EXPECT_EQ(text + 3, CharNextA(text + 2));
    // At the terminating zero CharNextA does not move.
    EXPECT_EQ(text + 3, CharNextA(text + 3)) << "stays on the zero";
    host::setCodePage(1252);
    // In code page 1252 every byte is one character.
    EXPECT_EQ(text + 1, CharNextA(text));
    // There is no fixture here, so the reset puts the code page back for the tests that follow.
    host::reset();
}

}  // namespace
