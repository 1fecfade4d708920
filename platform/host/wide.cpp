// The wide (UTF-16) calls of the system. Each names files and shows texts
// through the same desktop as the ANSI calls, with every text in UTF-8
// there: a wide path names the host file of its UTF-8 form, as Wine does
// in a UTF-8 locale, and the records and the trace read the same. The
// process's user and its token, the security descriptor language and the
// listing of a folder by its wide names are here as well.
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/desktop.h"

using namespace host::detail;

namespace {

// Longer than any text this desktop holds: the ANSI call fills it, the
// result is then measured in UTF-16 units.
constexpr DWORD kScratch = 65536;

// Counts units up to the terminator and converts them; a null text gives an empty string.
std::string narrow(LPCWSTR wide) {
    std::string text;
    if (!wide) return text;
    size_t length = 0;
    while (wide[length]) ++length;
    // When the conversion fails, a fixed text takes the place of the result, so a bad name never
    // turns into an empty path.
    if (!utf8FromWide(wide, length, &text)) text = "\xEF\xBF\xBD";  // never a file's name
    return text;
}

// nullptr for a null text, else the UTF-8 form kept in `keep`.
const char* narrowOrNull(LPCWSTR wide, std::string* keep) {
    if (!wide) return nullptr;
    *keep = narrow(wide);
    return keep->c_str();
}

std::u16string widen(const std::string& text) {
    std::u16string wide;
    if (text.empty()) return wide;
    // The first call measures and the second converts. An empty text returns early because a
    // length of zero cannot be converted.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    wide.resize((size_t)n);
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), n);
    return wide;
}

// The same contract as copyOut, in units: the length copied, or the size
// needed with the zero when it does not fit (nothing copied).
DWORD copyOutWide(const std::string& text, LPWSTR buffer, DWORD size) {
    std::u16string wide = widen(text);
    // Example: "C:\TEMP\" is 8 units, so a size of 8 returns 9 with nothing copied, and a size of
    // 9 copies it and returns 8.
    if (!buffer || wide.size() >= size) return (DWORD)wide.size() + 1;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return (DWORD)wide.size();
}

// Copies at most size - 1 units and the zero, as the window calls do.
int copyTruncated(const std::string& text, LPWSTR buffer, int size) {
    // Example: "abcdef" with a size of 4 gives "abc" and the zero, and returns 3; a size of 0 or a
    // null buffer gives 0.
    if (!buffer || size <= 0) return 0;
    std::u16string wide = widen(text);
    size_t n = std::min(wide.size(), (size_t)size - 1);
    std::copy(wide.begin(), wide.begin() + (long)n, buffer);
    buffer[n] = 0;
    return (int)n;
}

// What an ANSI call that fills a buffer gives, as the wide call gives it:
// the same contract as copyOut, in units. 0 when the ANSI call fails.
template <typename Fill>
DWORD wideResult(Fill fill, LPWSTR buffer, DWORD size) {
    // A result at or above kScratch is the size the ANSI call needed, not text, so it counts as a
    // failure. The final length is measured in UTF-16 units only after conversion, because a
    // non-ASCII text has fewer units than bytes.
    std::string text(kScratch, '\0');
    DWORD got = fill(text.data(), kScratch);
    if (got == 0 || got >= kScratch) return 0;
    text.resize(got);
    return copyOutWide(text, buffer, size);
}

void toWideFind(const WIN32_FIND_DATAA& in, const std::string& name, LPWIN32_FIND_DATAW out) {
    // Zeroing first leaves the alternate name and the reserved fields empty; the long name is
    // given separately from the ANSI record.
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = in.dwFileAttributes;
    out->ftCreationTime = in.ftCreationTime;
    out->ftLastAccessTime = in.ftLastAccessTime;
    out->ftLastWriteTime = in.ftLastWriteTime;
    out->nFileSizeHigh = in.nFileSizeHigh;
    out->nFileSizeLow = in.nFileSizeLow;
    copyTruncated(name, out->cFileName, MAX_PATH);
}

// A folder link is a reparse point that is also a folder.
bool linkToFolder(const std::string& hostPath) {
    struct stat target;
    // stat follows the link, so a broken link counts as no folder link.
    return stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

// A link is reported as a reparse point, with the directory bit added when it points to a folder.
// Otherwise a file with no write bit for anyone is read-only. Example: mode 0444 gives
// ARCHIVE|READONLY, and 0644 gives ARCHIVE.
DWORD attributesOf(const struct stat& info, const std::string& hostPath) {
    if (S_ISLNK(info.st_mode))
        return FILE_ATTRIBUTE_REPARSE_POINT | (linkToFolder(hostPath) ? FILE_ATTRIBUTE_DIRECTORY : 0);
    DWORD readOnly = (info.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
    return (S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) | readOnly;
}

// ---- the process's user and the descriptor language ----
// A token is this address; a SID is a pointer to the user's text.
char kToken;
// Every SID handed out points at this one string, which is refreshed on each GetTokenInformation
// call, so older SIDs read the current user.
std::string sidText;

// The SID is read as a pointer to a std::string, as GetTokenInformation sets it. LPTR zero-fills
// the block, so the zero after the copied units is already in place.
BOOL WINAPI sidToText(PSID sid, LPWSTR* text) {
    if (!sid || !text) return FALSE;
    std::u16string wide = widen(*(const std::string*)sid);
    LPWSTR block = (LPWSTR)LocalAlloc(LPTR, (wide.size() + 1) * sizeof(WCHAR));
    std::copy(wide.begin(), wide.end(), block);
    *text = block;
    return TRUE;
}

// Accepts only revision 1 and a text that starts with "D:" and holds at least one "(". The
// descriptor it returns is simply a copy of that text, and the size counts its zero. Example:
// "D:(A;;GA;;;SY)" is accepted, and "O:BA" is refused.
BOOL WINAPI textToDescriptor(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
    std::string sddl = narrow(text);
    // What this desktop understands of the language: a DACL of ACEs.
    if (revision != 1 || !descriptor || sddl.rfind("D:", 0) != 0 || sddl.find("(") == std::string::npos) return FALSE;
    char* block = (char*)LocalAlloc(LPTR, sddl.size() + 1);
    std::memcpy(block, sddl.c_str(), sddl.size() + 1);
    *descriptor = block;
    if (size) *size = (ULONG)sddl.size() + 1;
    return TRUE;
}

// Only for the SID text S-1-5-18 is the folder under the Windows directory, for example
// "C:\WINDOWS\SystemTemp\" when no Windows directory is set. Every other user gets GetTempPathW.
DWORD WINAPI tempPath2(DWORD size, LPWSTR buffer) {
    HOST_TRACE("GetTempPath2");
    Desktop& d = desk();
    if (d.userSid != "S-1-5-18") return GetTempPathW(size, buffer);
    std::string folder = (d.windowsDirectory ? *d.windowsDirectory : "C:\\WINDOWS") + "\\SystemTemp\\";
    return copyOutWide(folder, buffer, size);
}

}  // namespace

namespace host::detail {

// Names must match exactly, including case. GetProcAddress reaches this for kernel32 and advapi32
// after childFunction has found nothing.
FARPROC securityFunction(const char* name) {
    std::string wanted = name;
    if (wanted == "ConvertSidToStringSidW") return (FARPROC)sidToText;
    if (wanted == "ConvertStringSecurityDescriptorToSecurityDescriptorW") return (FARPROC)textToDescriptor;
    if (wanted == "GetTempPath2W") return (FARPROC)tempPath2;
    return nullptr;
}

// FindFirstFileW of "folder\*": the whole listing by the names on disk.
HANDLE findInFolderWide(const std::string& pattern, LPWIN32_FIND_DATAW data) {
    // Drops the trailing "\*", whose length isListingPattern has already checked.
    std::string folder = pattern.substr(0, pattern.size() - 2);
    ResolvedPath resolved = resolvePath(folder.c_str());
    DIR* dir = resolved.ok ? opendir(resolved.hostPath.c_str()) : nullptr;
    // With a null record there is nowhere to put the first entry, so the folder is closed and the
    // call fails.
    if (!dir || !data) {
        if (dir) closedir(dir);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::string, DWORD>> entries;
    // Entries that lstat cannot read are skipped; "." and ".." are kept like any other entry.
    while (dirent* e = readdir(dir)) {
        std::string hostPath = resolved.hostPath + "/" + e->d_name;
        struct stat info;
        if (lstat(hostPath.c_str(), &info) != 0) continue;
        entries.emplace_back(e->d_name, attributesOf(info, hostPath));
    }
    closedir(dir);
    // Sorting by name makes the order independent of readdir.
    std::sort(entries.begin(), entries.end());
    Desktop& d = desk();
    uintptr_t handle = d.nextFind++;
    // The handle is marked open in finds, and the rest of its listing is kept for FindNextFileW,
    // which hands the entries out front first.
    d.finds[handle] = true;
    std::vector<WIN32_FIND_DATAW>& listing = d.children.wideListings[handle];
    for (const auto& [name, attributes] : entries) {
        WIN32_FIND_DATAW found;
        // A wide entry carries only its name and attributes; times and sizes stay zero.
        std::memset(&found, 0, sizeof found);
        found.dwFileAttributes = attributes;
        copyTruncated(name, found.cFileName, MAX_PATH);
        listing.push_back(found);
    }
    *data = listing.front();  // "." is always there
    listing.erase(listing.begin());
    return (HANDLE)handle;
}

}  // namespace host::detail

// ---- files and folders ----

HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data) {
    std::string text = narrow(path);
    // A "folder\*" pattern lists the folder here; any other path goes through the ANSI search.
    if (isListingPattern(text.c_str())) {
        HOST_TRACE("FindFirstFile " + escapeText(text.c_str()));
        return findInFolderWide(text, data);
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(text.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE && data) {
        ResolvedPath resolved = resolvePath(text.c_str());
        // The name comes from the resolved path's last name when there is one, and otherwise from
        // the ANSI record.
        toWideFind(found, resolved.lastName.empty() ? std::string(found.cFileName) : resolved.lastName, data);
    }
    return search;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
    Desktop& d = desk();
    auto it = d.children.wideListings.find((uintptr_t)find);
    // A handle from the ANSI path has no wide listing and a handle missing from finds is not open,
    // so both give FALSE, as does an empty listing.
    if (!d.finds.count((uintptr_t)find) || it == d.children.wideListings.end() || it->second.empty()) return FALSE;
    *data = it->second.front();
    it->second.erase(it->second.begin());
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR root) {
    std::string keep;
    // A null root stays null for the ANSI call.
    return GetDriveTypeA(narrowOrNull(root, &keep));
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    // Example: a current directory of "C:\WORK" with a size of 8 copies it and returns 7, while a
    // size of 7 returns 8.
    return wideResult([](LPSTR text, DWORD n) { return GetCurrentDirectoryA(n, text); }, buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    return wideResult([](LPSTR text, DWORD n) { return (DWORD)GetWindowsDirectoryA(text, n); }, buffer, size);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    // The name is narrowed once and captured by reference; an unset variable gives 0.
    std::string ansiName = narrow(name);
    return wideResult([&](LPSTR text, DWORD n) { return GetEnvironmentVariableA(ansiName.c_str(), text, n); }, buffer,
                      size);
}

// The expansion is done here, from the desktop's environment, rather than through an ANSI call.
DWORD ExpandEnvironmentStringsW(LPCWSTR text, LPWSTR buffer, DWORD size) {
    std::string in = narrow(text);
    HOST_TRACE("ExpandEnvironmentStrings " + escapeText(in.c_str()));
    const auto& environment = desk().environment;
    std::string out;
    for (size_t i = 0; i < in.size();) {
        // A '%' with no closing '%', or with nothing between the two, is copied as it is.
        size_t close = in[i] == '%' ? in.find('%', i + 1) : std::string::npos;
        // Names are looked up upper-cased. An unknown name copies only its opening '%', so
        // scanning resumes inside it. Example: with TMP=C:\T, "%X%TMP%" becomes "%XC:\T".
        auto it = close != std::string::npos && close > i + 1 ? environment.find(upper(in.substr(i + 1, close - i - 1)))
                                                              : environment.end();
        if (it != environment.end()) {
            out += it->second;
            i = close + 1;
        } else {
            out += in[i++];
        }
    }
    std::u16string wide = widen(out);
    // The count includes the zero and is returned whether or not it fit; nothing is copied when it
    // does not fit.
    DWORD needed = (DWORD)wide.size() + 1;
    if (buffer && needed <= size) {
        std::copy(wide.begin(), wide.end(), buffer);
        buffer[wide.size()] = 0;
    }
    return needed;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* fsFlags, LPWSTR fsName, DWORD fsNameSize) {
    std::string keep;
    std::string text(kScratch, '\0');
    // The ANSI call is not asked for the file system name, so fsName comes back as an empty text.
    BOOL got = GetVolumeInformationA(narrowOrNull(root, &keep), text.data(), kScratch, serial, maxComponent, fsFlags,
                                     nullptr, 0);
    if (!got) return FALSE;
    text.resize(std::strlen(text.c_str()));
    if (label && labelSize) copyTruncated(text, label, (int)labelSize);
    if (fsName && fsNameSize) fsName[0] = 0;
    return TRUE;
}

// The temporary string lives to the end of the full expression, so the pointer stays valid for the
// whole call.
BOOL RemoveDirectoryW(LPCWSTR path) { return RemoveDirectoryA(narrow(path).c_str()); }

BOOL DeleteFileW(LPCWSTR path) { return DeleteFileA(narrow(path).c_str()); }

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    std::string text = narrow(path);
    HOST_TRACE("SetFileAttributes " + escapeText(text.c_str()) + " " + hex(attributes));
    ResolvedPath resolved = resolvePath(text.c_str());
    struct stat info;
    // A link is refused rather than changing the mode of whatever it points to.
    if (!resolved.ok || lstat(resolved.hostPath.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return FALSE;
    mode_t mode = info.st_mode & 07777;
    // Only the read-only bit has an effect. Setting it clears every write bit, and clearing it
    // adds only the owner's write bit. Example: 0644 becomes 0444, and then 0644 again.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
    return chmod(resolved.hostPath.c_str(), mode) == 0 ? TRUE : FALSE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    return wideResult([](LPSTR text, DWORD n) { return GetTempPathA(n, text); }, buffer, size);
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    auto it = desk().files.find((HFILE)(intptr_t)file);
    struct stat status;
    if (it == desk().files.end() || !info) return FALSE;
    // settleFile runs first, then fstat of the open descriptor gives the size and link count.
    // fstat never reports a link, so the result is never a reparse point.
    settleFile(it->second);
    if (fstat(it->second.fd, &status) != 0) return FALSE;
    std::memset(info, 0, sizeof *info);
    ResolvedPath resolved = resolvePath(it->second.windowsPath.c_str());
    info->dwFileAttributes = attributesOf(status, resolved.hostPath);
    info->nFileSizeLow = (DWORD)status.st_size;
    // Example: 5 GiB is 0x140000000, which gives 1 in the high half and 0x40000000 in the low
    // half.
    info->nFileSizeHigh = (DWORD)((uint64_t)status.st_size >> 32);
    info->nNumberOfLinks = (DWORD)status.st_nlink;
    return TRUE;
}

// ---- the process ----

// The same buffer for the same command line, as the process's own: the
// system keeps pointers into it.
LPWSTR GetCommandLineW(void) {
    static std::string from;
    static std::u16string line;
    const char* now = GetCommandLineA();
    // The text is converted again only when it has changed, so the returned pointer stays the same
    // between changes.
    if (line.empty() || from != now) {
        from = now;
        line = widen(from);
    }
    return line.data();
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    std::string keep;
    return GetModuleHandleA(narrowOrNull(name, &keep));
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::string text(kScratch, '\0');
    DWORD got = GetModuleFileNameA(module, text.data(), kScratch);
    // A null buffer or a size of 0 gives 0 rather than the size needed.
    if (got == 0 || got >= kScratch || !buffer || size == 0) return 0;
    text.resize(got);
    // As on Windows: cut to size - 1 units, and size returned when cut.
    std::u16string wide = widen(text);
    size_t n = std::min(wide.size(), (size_t)size - 1);
    std::copy(wide.begin(), wide.begin() + (long)n, buffer);
    buffer[n] = 0;
    // Example: a 10-unit path with a size of 5 copies 4 units and returns 5, while a size of 11
    // returns 10.
    return wide.size() >= size ? size : (DWORD)n;
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    std::string keep;
    return LoadLibraryExA(narrowOrNull(name, &keep), file, flags);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    return wideResult([](LPSTR text, DWORD n) { return (DWORD)GetSystemDirectoryA(text, n); }, buffer, size);
}

BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* token) {
    if (!token) return FALSE;
    *token = &kToken;
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, DWORD* needed) {
    // The size needed is set even when the call fails, so a query with no buffer learns
    // sizeof(TOKEN_USER).
    if (needed) *needed = sizeof(TOKEN_USER);
    if (token != &kToken || kind != TokenUser || !information || size < sizeof(TOKEN_USER)) return FALSE;
    sidText = desk().userSid;
    TOKEN_USER user{};
    // The SID points at sidText, not into the caller's buffer.
    user.User.Sid = &sidText;
    std::memcpy(information, &user, sizeof user);
    return TRUE;
}

// ---- windows and dialogs ----

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::string a, b;
    // Each text has its own keep; a shared one would overwrite the first text.
    return MessageBoxA(owner, narrowOrNull(text, &a), narrowOrNull(caption, &b), type);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC procedure,
                                LPARAM initParam) {
    // The template goes to the ANSI call unchanged, without any conversion.
    return DialogBoxIndirectParamA(instance, dialogTemplate, owner, procedure, initParam);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message parameters pass through unchanged, so a text pointer in lParam is not converted.
    return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    std::string keep;
    return SetDlgItemTextA(dialog, id, narrowOrNull(text, &keep));
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
    std::string text(kScratch, '\0');
    UINT got = GetDlgItemTextA(dialog, id, text.data(), (int)kScratch);
    // The count the ANSI call returns marks the end of the text before it is converted and cut to
    // size.
    text.resize(got);
    return (UINT)copyTruncated(text, buffer, size);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    std::string keep;
    return SetWindowTextA(window, narrowOrNull(text, &keep));
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    return PeekMessageA(message, window, filterMin, filterMax, remove);
}

LRESULT DispatchMessageW(const MSG* message) { return DispatchMessageA(message); }

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, LPSIZE size) {
    std::string utf8;
    // Only a non-empty text is converted; otherwise an empty UTF-8 text is measured.
    if (text && length > 0) utf8FromWide(text, (size_t)length, &utf8);
    return GetTextExtentPoint32A(dc, utf8.c_str(), length, size);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const INT* dx) {
    std::string utf8;
    if (text && length > 0) utf8FromWide(text, length, &utf8);
    // The ANSI call receives the UTF-8 byte count, not the number of UTF-16 units.
    return ExtTextOutA(dc, x, y, options, rect, utf8.c_str(), (UINT)utf8.size(), dx);
}

// ---- shell, registry, programs ----

HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR directory, LPWSTR result) {
    std::string a, b;
    std::string found(kScratch, '\0');
    HINSTANCE code = FindExecutableA(narrowOrNull(file, &a), narrowOrNull(directory, &b), found.data());
    // The ANSI call wrote a zero-ended text, which is measured up to that zero and then cut to
    // MAX_PATH units.
    found.resize(std::strlen(found.c_str()));
    if (result) copyTruncated(found, result, MAX_PATH);
    return code;
}

LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR value, LONG* size) {
    std::string keep;
    std::string bytes(kScratch, '\0');
    LONG got = (LONG)kScratch;
    // kScratch as the size lets any stored value up to that length come back whole, including its
    // stored zero.
    LONG result = RegQueryValueA(key, narrowOrNull(subKey, &keep), bytes.data(), &got);
    if (result != ERROR_SUCCESS) return result;
    bytes.resize((size_t)got);
    std::u16string wide;
    if (!bytes.empty()) {
        int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
        wide.resize((size_t)n);
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)bytes.size(), wide.data(), n);
    }
    // The stored zero is converted along with the rest, so it counts as well. Example: "abc" and
    // its zero gives 4 units, which is 8 bytes.
    LONG needed = (LONG)(wide.size() * sizeof(WCHAR));
    // With a null size nothing is copied, yet the call still succeeds.
    if (!size) return ERROR_SUCCESS;
    if (value && needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (value) std::copy(wide.begin(), wide.end(), value);
    *size = needed;
    return ERROR_SUCCESS;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR directory,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* created) {
    std::string a, line, d;
    const char* lineText = narrowOrNull(commandLine, &line);
    if (!application) {
        // A command line started and left to run, as WinExec would.
        UINT result = WinExec(lineText, startup && (startup->dwFlags & STARTF_USESHOWWINDOW) ? startup->wShowWindow
                                                                                            : SW_SHOWNORMAL);
        // Following the WinExec convention, 31 and below are failures; the result is kept as the
        // last error.
        if (result <= 31) {
            desk().children.lastError = result;
            return FALSE;
        }
        // The started program is not waited for, so both handles come back null.
        if (created) created->hProcess = created->hThread = nullptr;
        return TRUE;
    }
    STARTUPINFOA ansi{};
    ansi.cb = sizeof ansi;
    // CreateProcess takes a command line it may write to, so it receives a writable copy.
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    // A fresh STARTUPINFOA is passed, so no field of the wide startup record carries over.
    return CreateProcessA(narrowOrNull(application, &a), lineText ? mutableLine.data() : nullptr, process, thread,
                          inherit, flags, environment, narrowOrNull(directory, &d), &ansi, created);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (!info) return FALSE;
    std::string verb, file, parameters, directory;
    SHELLEXECUTEINFOA ansi{};
    ansi.cbSize = sizeof ansi;
    ansi.fMask = info->fMask;
    ansi.hwnd = info->hwnd;
    // Each text keeps its own string for the length of the call.
    ansi.lpVerb = narrowOrNull(info->lpVerb, &verb);
    ansi.lpFile = narrowOrNull(info->lpFile, &file);
    ansi.lpParameters = narrowOrNull(info->lpParameters, &parameters);
    ansi.lpDirectory = narrowOrNull(info->lpDirectory, &directory);
    ansi.nShow = info->nShow;
    BOOL started = ShellExecuteExA(&ansi);
    // hInstApp, and hProcess when the start is waited for, are copied back to the wide record.
    info->hInstApp = ansi.hInstApp;
    info->hProcess = ansi.hProcess;
    return started;
}

namespace host {

// The new SID is read by GetTokenInformation and by GetTempPath2W.
void setUser(const std::string& sid) { detail::desk().userSid = sid; }

}  // namespace host
