/* Reads what another program's window shows, as UTF-16, for the Wine tests
   of names and texts in any language (the dialog driver works in the ANSI
   code page, which cannot hold every name).

     kestra-window-texts CAPTION SECONDS OUTPUT

   waits up to SECONDS for a visible top-level window whose caption is
   exactly CAPTION, then writes to OUTPUT, in UTF-8, one line for the
   window and one for each of its controls:

     caption <the window's caption>
     <control id> <its text>

   with a line break inside a text written as \n. Exit code 0 when the
   window was found and read, 2 when it did not come in time, 1 for wrong
   arguments. */
#include <windows.h>
#include <shellapi.h>

enum { TEXT_LIMIT = 4096, POLL_MS = 100 };

struct Search {
    const WCHAR* caption;
    HWND found;
};

static HANDLE output = INVALID_HANDLE_VALUE;

static BOOL CALLBACK matchCaption(HWND window, LPARAM context) {
    struct Search* search = (struct Search*)context;
    WCHAR text[512];
    if (!IsWindowVisible(window)) return TRUE;
    if (GetWindowTextW(window, text, 512) <= 0 || lstrcmpW(text, search->caption)) return TRUE;
    search->found = window;
    return FALSE;
}

static void writeText(const WCHAR* text) {
    static char bytes[4 * TEXT_LIMIT];
    DWORD written;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (length > 1) WriteFile(output, bytes, (DWORD)(length - 1), &written, NULL);
}

static void writeLine(const WCHAR* label, HWND window) {
    static WCHAR text[TEXT_LIMIT];
    static WCHAR escaped[2 * TEXT_LIMIT];
    WCHAR* c;
    WCHAR* out = escaped;
    text[0] = 0;
    GetWindowTextW(window, text, TEXT_LIMIT);
    for (c = text; *c; ++c) {
        if (*c == L'\n' || *c == L'\r') {
            *out++ = L'\\';
            *out++ = *c == L'\n' ? L'n' : L'r';
        } else {
            *out++ = *c;
        }
    }
    *out = 0;
    writeText(label);
    writeText(L" ");
    writeText(escaped);
    writeText(L"\r\n");
}

static BOOL CALLBACK writeControl(HWND control, LPARAM dialog) {
    WCHAR id[16];
    if (GetParent(control) != (HWND)dialog) return TRUE;
    wsprintfW(id, L"%d", GetDlgCtrlID(control));
    writeLine(id, control);
    return TRUE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    int count = 0;
    WCHAR** args = CommandLineToArgvW(GetCommandLineW(), &count);
    struct Search search;
    DWORD start = GetTickCount(), seconds;
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    if (!args || count != 4) return 1;
    seconds = (DWORD)_wtoi(args[2]);
    search.caption = args[1];
    for (;;) {
        search.found = NULL;
        EnumWindows(matchCaption, (LPARAM)&search);
        if (search.found) break;
        if (GetTickCount() - start >= seconds * 1000u) return 2;
        Sleep(POLL_MS);
    }
    output = CreateFileW(args[3], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (output == INVALID_HANDLE_VALUE) return 1;
    writeLine(L"caption", search.found);
    EnumChildWindows(search.found, writeControl, (LPARAM)search.found);
    CloseHandle(output);
    return 0;
}
