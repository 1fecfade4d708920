// Small helpers over platform calls that several subsystems make.
#include "base/system_calls.h"

#include "base/text.h"

const WCHAR kKernelLibrary[] = WSTR("kernel32.dll");
const WCHAR kAdvapiLibrary[] = WSTR("advapi32.dll");

FARPROC systemFunction(const WCHAR* module, const char* name) {
    HMODULE loaded = GetModuleHandleW(module);
    return loaded ? GetProcAddress(loaded, name) : NULL;
}

bool systemFilePath(WCHAR* path, const WCHAR* name) {
    UINT length = GetSystemDirectoryW(path, PATH_BUFFER);
    if (length == 0 || length >= PATH_BUFFER) return false;
    if (path[length - 1] != '\\' && !textAppend(path, PATH_BUFFER, WSTR("\\"))) return false;
    return textAppend(path, PATH_BUFFER, name);
}

HFILE openForReading(const WCHAR* path, DWORD share) {
    HANDLE file = CreateFileW(path, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : (HFILE)(intptr_t)file;
}

uint64_t seekFile(HFILE file, uint64_t offset, DWORD origin) {
    // With the high dword the position may lie anywhere; all ones in the
    // low dword is then a position like any other unless the last error
    // says the move failed.
    LONG high = (LONG)(offset >> 32);
    DWORD low = SetFilePointer((HANDLE)(intptr_t)file, (LONG)offset, &high, origin);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return SEEK_FAILED;
    return (uint64_t)(DWORD)high << 32 | low;
}

const DWORD kAlteredSearchPath = 0x00000008;  // LOAD_WITH_ALTERED_SEARCH_PATH

// A system library by its full path in the system folder: a library of the
// same name beside the package is never the one loaded. Its own imports are
// looked for from the system folder as well.
HMODULE loadSystemLibrary(const WCHAR* name) {
    WCHAR path[PATH_BUFFER];
    return systemFilePath(path, name) ? LoadLibraryExW(path, NULL, kAlteredSearchPath) : NULL;
}
