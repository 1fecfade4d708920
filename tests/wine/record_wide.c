/* The program that run-and-clean-up packages carry in the Wine tests of
   names and texts in any language. It appends to the file that the
   environment variable KESTRA_RECORD names (a place outside the temporary
   folder, which is gone afterwards), in UTF-8, one line each:

     command line: <its command line>
     folder: <its current folder>
     code page: <the ANSI code page it runs in>
     file: <a path below that folder>     for every file and folder there

   all read through the wide calls, then exits with 3010. A GUI program, so
   that starting it opens no console. */
#include <windows.h>

enum { TEXT_LIMIT = 32768 };

static HANDLE record = INVALID_HANDLE_VALUE;

static void appendLine(const WCHAR* label, const WCHAR* text) {
    static char bytes[4 * TEXT_LIMIT];
    const WCHAR* parts[3];
    DWORD written;
    int i;
    parts[0] = label;
    parts[1] = text;
    parts[2] = L"\r\n";
    for (i = 0; i < 3; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, parts[i], -1, bytes, sizeof bytes, NULL, NULL);
        if (length > 1) WriteFile(record, bytes, (DWORD)(length - 1), &written, NULL);
    }
}

/* Lists `relative` (below the current folder; empty for the folder itself). */
static void listFolder(const WCHAR* relative) {
    WCHAR pattern[MAX_PATH * 2];
    WCHAR path[MAX_PATH * 2];
    WIN32_FIND_DATAW found;
    HANDLE search;
    if (lstrlenW(relative) + 4 >= MAX_PATH * 2) return;
    lstrcpyW(pattern, relative);
    lstrcatW(pattern, *relative ? L"\\*" : L"*");
    search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!lstrcmpW(found.cFileName, L".") || !lstrcmpW(found.cFileName, L"..")) continue;
        if (lstrlenW(relative) + lstrlenW(found.cFileName) + 2 >= MAX_PATH * 2) continue;
        lstrcpyW(path, relative);
        if (*relative) lstrcatW(path, L"\\");
        lstrcatW(path, found.cFileName);
        appendLine(L"file: ", path);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) listFolder(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    static WCHAR log[TEXT_LIMIT];
    static WCHAR folder[TEXT_LIMIT];
    WCHAR codePage[16];
    DWORD length = GetEnvironmentVariableW(L"KESTRA_RECORD", log, TEXT_LIMIT);
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    if (length == 0 || length >= TEXT_LIMIT) return 1;
    record = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (record == INVALID_HANDLE_VALUE) return 1;
    length = GetCurrentDirectoryW(TEXT_LIMIT, folder);
    if (length == 0 || length >= TEXT_LIMIT) folder[0] = 0;
    appendLine(L"command line: ", GetCommandLineW());
    appendLine(L"folder: ", folder);
    wsprintfW(codePage, L"%u", GetACP());
    appendLine(L"code page: ", codePage);
    listFolder(L"");
    CloseHandle(record);
    return 3010;
}
