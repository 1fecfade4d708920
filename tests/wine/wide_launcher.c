/* Starts programs for the Wine tests of names and texts in any language,
   the way Explorer or a deployment tool does: with a command line and an
   environment given as UTF-16, never through a code page. Wine's own
   command line would quote and re-encode what a test passes; a script
   keeps every character as written.

     kestra-wide-launcher SCRIPT RESULTS

   SCRIPT is UTF-8, one step after the other, each ended by a zero byte
   (so that a command line may hold line breaks):

     env NAME=VALUE     sets NAME in the environment the later programs get
     cd FOLDER          makes FOLDER the current folder they start in
     run COMMAND LINE   starts the command line (CreateProcessW, the program
                        found as Windows finds it), waits for it and appends
                        "exit N" (its whole exit code, which a Unix exit
                        status would cut to eight bits) or "not started E"
                        to RESULTS, one UTF-8 line a run

   Exit code 0 when every step was read, 1 for a malformed script. A GUI
   program, so that it opens no console. */
#include <windows.h>
#include <shellapi.h>

enum { LINE_LIMIT = 32768 };

static HANDLE results = INVALID_HANDLE_VALUE;

static void writeUtf8(const WCHAR* text) {
    static char bytes[4 * LINE_LIMIT];
    DWORD written;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (length > 1) WriteFile(results, bytes, (DWORD)(length - 1), &written, NULL);
}

static void note(const WCHAR* format, DWORD value) {
    WCHAR line[64];
    wsprintfW(line, format, value);
    writeUtf8(line);
    writeUtf8(L"\r\n");
}

static int runLine(WCHAR* line) {
    STARTUPINFOW startup;
    PROCESS_INFORMATION created;
    DWORD code = 0;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &created)) {
        note(L"not started %lu", GetLastError());
        return 1;
    }
    WaitForSingleObject(created.hProcess, INFINITE);
    GetExitCodeProcess(created.hProcess, &code);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    note(L"exit %lu", code);
    return 1;
}

static int doStep(WCHAR* line) {
    if (!wcsncmp(line, L"run ", 4)) return runLine(line + 4);
    if (!wcsncmp(line, L"cd ", 3)) return SetCurrentDirectoryW(line + 3) != 0;
    if (!wcsncmp(line, L"env ", 4)) {
        WCHAR* value = wcschr(line + 4, L'=');
        if (!value) return 0;
        *value++ = 0;
        return SetEnvironmentVariableW(line + 4, value) != 0;
    }
    return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    int count = 0;
    WCHAR** args = CommandLineToArgvW(GetCommandLineW(), &count);
    static char bytes[8 * LINE_LIMIT];
    static WCHAR script[8 * LINE_LIMIT];
    DWORD read = 0;
    HANDLE file;
    WCHAR *step, *next;
    int length;
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    if (!args || count != 3) return 1;
    file = CreateFileW(args[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    ReadFile(file, bytes, sizeof bytes - 1, &read, NULL);
    CloseHandle(file);
    /* Every step ends with its zero: the last one too. */
    if (read == 0 || bytes[read - 1]) return 1;
    length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, (int)read, script, 8 * LINE_LIMIT);
    if (!length) return 1;
    results = CreateFileW(args[2], FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
    if (results == INVALID_HANDLE_VALUE) return 1;
    for (step = script; step < script + length; step = next) {
        next = step + lstrlenW(step) + 1;  /* before the step splits its text */
        if (!doStep(step)) return 1;
    }
    CloseHandle(results);
    return 0;
}
