// The temporary folder of a run-and-clean-up package.
#include "engine/temp_folder.h"

#include "startup/sfx_state.h"
#include "startup/text.h"

namespace {

enum : unsigned {
    NAME_ATTEMPTS = 16,
    REMOVE_ATTEMPTS = 10,  // with the pauses, about five seconds
    REMOVE_PAUSE_MS = 500,
};

typedef BOOLEAN(WINAPI* RandomFn)(PVOID buffer, ULONG length);

// Bits another user cannot guess, from the system's random source; a mere
// counter on systems without one. The exclusive creation is what keeps a
// planted folder or link out in either case.
DWORD randomBits(DWORD bits) {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    RandomFn random = advapi ? (RandomFn)(void*)GetProcAddress(advapi, "SystemFunction036") : NULL;
    if (random) random(&bits, sizeof bits);
    return bits;
}

bool isDotName(const char* name) {
    return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

bool removeEntry(char* path, DWORD attributes);

// Empties the folder in `path` (PATH_BUFFER bytes, given back unchanged);
// false when something stayed.
bool removeContents(char* path) {
    size_t length = textLength(path);
    if (!textAppend(path, PATH_BUFFER, "\\*")) return false;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    path[length] = 0;
    if (search == INVALID_HANDLE_VALUE) return true;
    bool all = true;
    do {
        if (isDotName(found.cFileName)) continue;
        path[length] = 0;
        if (textAppend(path, PATH_BUFFER, "\\") && textAppend(path, PATH_BUFFER, found.cFileName))
            all = removeEntry(path, found.dwFileAttributes) && all;
        else
            all = false;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    path[length] = 0;
    return all;
}

// A junction or symbolic link is a reparse point: it goes itself, and what
// it points to is never entered.
bool removeEntry(char* path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) removeContents(path);
        return RemoveDirectoryA(path) != 0;
    }
    return DeleteFileA(path) != 0;
}

}  // namespace

bool makeTempFolder(char* folder) {
    char base[PATH_BUFFER];
    DWORD length = GetTempPathA(PATH_BUFFER, base);
    if (length == 0 || length >= PATH_BUFFER) base[0] = 0;
    for (unsigned i = 0; base[0] && i < NAME_ATTEMPTS; ++i) {
        if (!textFormat(folder, PATH_BUFFER, "%skestra-%08lx", base, (unsigned long)randomBits(i))) break;
        if (CreateDirectoryA(folder, NULL)) return true;
    }
    textCopy(folder, PATH_BUFFER, base);
    return false;
}

void removeTempFolder(const char* folder) {
    char path[PATH_BUFFER];
    for (unsigned attempt = 1;; ++attempt) {
        textCopy(path, PATH_BUFFER, folder);
        removeContents(path);
        if (RemoveDirectoryA(folder) || attempt == REMOVE_ATTEMPTS) return;
        Sleep(REMOVE_PAUSE_MS);
    }
}
