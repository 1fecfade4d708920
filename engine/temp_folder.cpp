// The temporary folder of a run-and-clean-up package.
#include "engine/temp_folder.h"

#include "base/system_calls.h"
#include "base/text.h"
#include "ui/run_log.h"

namespace {

enum : unsigned {
    NAME_ATTEMPTS = 16,
    REMOVE_ATTEMPTS = 10,  // with the pauses, about five seconds
    REMOVE_PAUSE_MS = 500,
    TOKEN_USER_BUFFER = 128,  // TOKEN_USER and the longest SID (68 bytes)
    DESCRIPTOR_TEXT_BUFFER = 256,
    KIND_BITS = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
    DESCRIPTOR_REVISION = 1,  // SDDL_REVISION_1
};

// GetCurrentProcess's pseudo handle, without the call.
HANDLE const CURRENT_PROCESS = (HANDLE)(intptr_t)-1;

typedef BOOLEAN(WINAPI* RandomFn)(PVOID buffer, ULONG length);
typedef DWORD(WINAPI* TempPathFn)(DWORD size, LPWSTR buffer);
typedef BOOL(WINAPI* SidToTextFn)(PSID sid, LPWSTR* text);
typedef BOOL(WINAPI* TextToDescriptorFn)(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                         PULONG size);

// The folder's only rights: full control for SYSTEM, the Administrators and
// the running user, inherited by everything made in it; nothing from the
// parent (P), so no other user can add a file, a library or a link to it.
const WCHAR kDescriptorFormat[] = WSTR("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%s)");

// Bits another user cannot guess, from the system's random source; a mere
// counter on systems without one. The exclusive creation is what keeps a
// planted folder or link out in either case.
DWORD randomBits(DWORD bits) {
    RandomFn random = (RandomFn)(void*)systemFunction(kAdvapiLibrary, "SystemFunction036");
    if (random) random(&bits, sizeof bits);
    return bits;
}

// The folder's protected descriptor, made from the process's own user;
// LocalFree it. Null where the system has no descriptor language (before
// Windows 2000): the folder then takes its parent's rights, the only kind
// those systems know here.
PSECURITY_DESCRIPTOR protectedDescriptor() {
    SidToTextFn sidToText = (SidToTextFn)(void*)systemFunction(kAdvapiLibrary, "ConvertSidToStringSidW");
    TextToDescriptorFn textToDescriptor = (TextToDescriptorFn)(void*)systemFunction(
        kAdvapiLibrary, "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    if (!sidToText || !textToDescriptor) return NULL;

    HANDLE token;
    if (!OpenProcessToken(CURRENT_PROCESS, TOKEN_QUERY, &token)) return NULL;
    DWORD user[TOKEN_USER_BUFFER / sizeof(DWORD)];
    DWORD size = 0;
    BOOL known = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    WCHAR* sid = NULL;
    if (!known || !sidToText(((TOKEN_USER*)user)->User.Sid, &sid)) return NULL;
    WCHAR text[DESCRIPTOR_TEXT_BUFFER];
    bool fits = textFormat(text, DESCRIPTOR_TEXT_BUFFER, kDescriptorFormat, sid);
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!fits || !textToDescriptor(text, DESCRIPTOR_REVISION, &descriptor, NULL)) return NULL;
    return descriptor;
}

// The user's temporary folder with its separator; for SYSTEM, the one
// only SYSTEM can write to, where the system has it.
bool tempBase(WCHAR* base) {
    TempPathFn tempPath = (TempPathFn)(void*)systemFunction(kKernelLibrary, "GetTempPath2W");
    DWORD length = tempPath ? tempPath(PATH_BUFFER, base) : GetTempPathW(PATH_BUFFER, base);
    if (length == 0 || length >= PATH_BUFFER) base[0] = 0;
    return base[0] != 0;
}

bool isDotName(const WCHAR* name) {
    return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

bool removeEntry(WCHAR* path, DWORD listed);

// Empties the folder in `path` (PATH_BUFFER units, given back unchanged);
// false when something stayed. Every child is named exactly as listed.
bool removeContents(WCHAR* path) {
    size_t length = textLength(path);
    if (!textAppend(path, PATH_BUFFER, WSTR("\\*"))) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    path[length] = 0;
    if (search == INVALID_HANDLE_VALUE) return true;
    bool all = true;
    do {
        if (isDotName(found.cFileName)) continue;
        path[length] = 0;
        if (textAppend(path, PATH_BUFFER, WSTR("\\")) && textAppend(path, PATH_BUFFER, found.cFileName))
            all = removeEntry(path, found.dwFileAttributes) && all;
        else
            all = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    path[length] = 0;
    return all;
}

// One child, looked at through a handle that does not follow links before
// anything is done to it: a child that is no longer what the listing said
// (a folder swapped for a junction, say) is left alone. A junction or
// symbolic link goes itself; what it points to is never entered. While a
// folder is emptied its handle, shared for neither deleting nor renaming,
// keeps it from being swapped.
bool removeEntry(WCHAR* path, DWORD listed) {
    HANDLE opened = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (opened == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(opened, &info) && (info.dwFileAttributes & KIND_BITS) == (listed & KIND_BITS);
    DWORD attributes = info.dwFileAttributes;
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (same && folder && !link) removeContents(path);
    CloseHandle(opened);
    if (!same) return false;
    // A read-only file the program made goes as well.
    if (!link) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return (folder ? RemoveDirectoryW(path) : DeleteFileW(path)) != 0;
}

}  // namespace

bool makeTempFolder(WCHAR* folder) {
    WCHAR base[PATH_BUFFER];
    PSECURITY_DESCRIPTOR descriptor = protectedDescriptor();
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    bool made = false;
    if (tempBase(base)) {
        for (unsigned i = 0; i < NAME_ATTEMPTS && !made; ++i) {
            if (!textFormat(folder, PATH_BUFFER, WSTR("%skestra-%08lx"), base, (unsigned long)randomBits(i))) break;
            made = CreateDirectoryW(folder, descriptor ? &security : NULL) != 0;
        }
    }
    if (descriptor) LocalFree(descriptor);
    if (!made) textCopy(folder, PATH_BUFFER, base);
    return made;
}

void removeTempFolder(const WCHAR* folder) {
    WCHAR path[PATH_BUFFER];
    for (unsigned attempt = 1;; ++attempt) {
        textCopy(path, PATH_BUFFER, folder);
        removeContents(path);
        bool removed = RemoveDirectoryW(folder) != 0;
        if (removed || attempt == REMOVE_ATTEMPTS) {
            logText(removed ? "Removed: " : "Left in use: ", folder);
            return;
        }
        Sleep(REMOVE_PAUSE_MS);
    }
}
