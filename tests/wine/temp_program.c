/* A 32-bit Windows program for the Wine tests of run-and-clean-up packages.
   It appends its command line and its current folder, one line each, to
   the file named after "/record=" on its command line (a place outside the
   temporary folder, which is gone afterwards), and exits with 3010. With
   "/spawn" it first starts a copy of itself with "/child" that outlives it:
   the copy waits eight seconds (longer than the package retries a file in
   use), appends "child ended" and exits. A GUI
   program, so that starting it opens no console. */
#include <windows.h>

static void appendLine(const char* log, const char* label, const char* text) {
    DWORD written;
    HANDLE file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    WriteFile(file, label, lstrlenA(label), &written, NULL);
    WriteFile(file, text, lstrlenA(text), &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
    CloseHandle(file);
}

static const char* find(const char* text, const char* word) {
    int n = lstrlenA(word);
    for (; *text; ++text)
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text, n, word, n) == CSTR_EQUAL) return text;
    return NULL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    const char* line = GetCommandLineA();
    const char* record = find(line, "/record=");
    char log[MAX_PATH + 1];
    char folder[MAX_PATH + 1];
    int i = 0;
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    if (!record) return 1;
    for (record += 8; record[i] && record[i] != ' ' && i < MAX_PATH; ++i) log[i] = record[i];
    log[i] = 0;
    if (find(line, "/child")) {
        Sleep(8000);
        appendLine(log, "", "child ended");
        return 0;
    }
    if (!GetCurrentDirectoryA(sizeof folder, folder)) folder[0] = 0;
    appendLine(log, "command line: ", line);
    appendLine(log, "folder: ", folder);
    if (find(line, "/spawn")) {
        char self[MAX_PATH + 1];
        char child[2 * MAX_PATH + 32];
        STARTUPINFOA startup;
        PROCESS_INFORMATION created;
        GetModuleFileNameA(NULL, self, MAX_PATH);
        wsprintfA(child, "\"%s\" /child /record=%s", self, log);
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        if (CreateProcessA(self, child, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &created)) {
            CloseHandle(created.hThread);
            CloseHandle(created.hProcess);
        }
    }
    return 3010;
}
