/* A 32-bit Windows program for the Wine tests of program starting: each
   time it runs it appends its command line and its current folder, one
   line each, to "started.txt" in its own folder, then exits. A GUI program,
   so that starting it opens no console. */
#include <windows.h>

static void appendLine(HANDLE file, const char* label, const char* text) {
    DWORD written;
    WriteFile(file, label, lstrlenA(label), &written, NULL);
    WriteFile(file, text, lstrlenA(text), &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    char log[MAX_PATH + 16];
    char folder[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(NULL, log, MAX_PATH);
    HANDLE file;
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    if (length == 0 || length >= MAX_PATH) return 1;
    while (length > 0 && log[length - 1] != '\\') --length;
    lstrcpyA(log + length, "started.txt");
    if (!GetCurrentDirectoryA(sizeof folder, folder)) folder[0] = 0;
    file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    appendLine(file, "command line: ", GetCommandLineA());
    appendLine(file, "folder: ", folder);
    CloseHandle(file);
    return 0;
}
