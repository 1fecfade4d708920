/* Drives the dialogs of another program under Wine, the way UI automation
   tools do on Windows: it finds a top-level window by its exact caption and
   sends it window messages. Typed keys do not reliably reach an edit
   control on a display without a window manager; messages always do.

   The steps come as arguments and are done in order:

     wait CAPTION SECONDS     wait until a visible top-level window has exactly
                              this caption; it becomes the current window
     gone CAPTION SECONDS     wait until no visible window has this caption
     settext ID TEXT          WM_SETTEXT on control ID of the current window
     settext-hex ID HEX       the same with the text's bytes given in hex, in
                              the ANSI code page (for texts that a command
                              line would convert)
     check ID STATE           BM_SETCHECK STATE (0, 1 or 2) on control ID
     press ID                 posts WM_COMMAND ID (BN_CLICKED) to the current
                              window, as a click on button ID would
     query ID                 prints "ID enabled=E visible=V checked=C"
     acp                      prints "acp N", this process's ANSI code page
     texts                    prints "text caption HEX" for the current window
                              and "text ID HEX" for each of its controls: the
                              text read as UTF-16 and given as UTF-8 in hex,
                              so that a text in any language comes through
                              whatever this process's code page
     layout                   prints the current window's client size as
                              "client W H" and a line per child control:
                              "layout ID CLASS X Y W H visible=V inside=I fits=F
                              need=WxH room=R"
                              (client coordinates; inside: the control lies in
                              the client area; fits: its text, measured in its
                              own font and wrapped as the control wraps it, fits
                              its width, less a check box's box or a button's
                              frame; need: the text's size; 1 and 0x0 for edit
                              fields, controls of other classes and no text)
     sleep MS                 waits MS milliseconds

   Every step prints one line on stdout. Exit code 0 when all steps were
   done; 2 when a wait timed out or a window did not answer a message
   within a minute, 3 when a control is missing, 1 for a
   malformed step. The first failing step ends the program. */
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { EXIT_USAGE = 1, EXIT_TIMEOUT = 2, EXIT_NO_CONTROL = 3 };

/* A message sent to a window whose thread does not answer within this
   time counts as a timed-out step. */
enum { TEXT_LIMIT = 4096, POLL_MS = 100, SEND_LIMIT_MS = 60000 };

struct Search {
    const char* caption;
    HWND found;
};

static BOOL CALLBACK matchCaption(HWND window, LPARAM context) {
    struct Search* search = (struct Search*)context;
    char text[512];
    if (!IsWindowVisible(window)) return TRUE;
    if (GetWindowTextA(window, text, sizeof text) <= 0) return TRUE;
    if (strcmp(text, search->caption) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

static HWND findByCaption(const char* caption) {
    struct Search search;
    search.caption = caption;
    search.found = NULL;
    EnumWindows(matchCaption, (LPARAM)&search);
    return search.found;
}

static int toInt(const char* text, int* value) {
    char* end;
    long number;
    if (!text || !*text) return 0;
    number = strtol(text, &end, 10);
    if (*end) return 0;
    *value = (int)number;
    return 1;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes HEX into text (zero-terminated); 0 when it is not whole bytes of
   hex digits or does not fit. */
static int fromHex(const char* hex, char* text, size_t size) {
    size_t length = strlen(hex), i;
    if (length % 2 || length / 2 + 1 > size) return 0;
    for (i = 0; i < length / 2; ++i) {
        int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        text[i] = (char)(high * 16 + low);
    }
    text[length / 2] = 0;
    return 1;
}

static void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

static int waitFor(const char* caption, int seconds, int present, HWND* window) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = findByCaption(caption);
        if ((found != NULL) == present) {
            if (present) *window = found;
            return 1;
        }
        if (GetTickCount() - start >= (DWORD)seconds * 1000u) return 0;
        Sleep(POLL_MS);
    }
}

/* The room a control's text has: its width less the box of a check box or
   the frame of a push button. */
static int textRoom(HWND control, const char* className, int width) {
    LONG style = GetWindowLongA(control, GWL_STYLE);
    if (_stricmp(className, "Button") != 0) return width;
    switch (style & 0xF) {
    case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_3STATE: case BS_AUTO3STATE: case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return width - GetSystemMetrics(SM_CXMENUCHECK) - GetSystemMetrics(SM_CXEDGE);
    default:
        return width - 2 * GetSystemMetrics(SM_CXEDGE);
    }
}

/* The size the control's text needs, measured in its own font; 0 by 0 for
   edit fields, controls of other classes and controls without text. */
static SIZE textNeed(HWND control, const char* className, int width, int* roomOut) {
    static char text[TEXT_LIMIT];
    RECT need;
    HDC dc;
    HFONT font, old;
    int room;
    UINT format = DT_CALCRECT | DT_WORDBREAK;
    SIZE size = {0, 0};
    *roomOut = width;
    if (_stricmp(className, "Static") != 0 && _stricmp(className, "Button") != 0) return size;
    if (GetWindowTextA(control, text, sizeof text) <= 0) return size;
    if (_stricmp(className, "Static") == 0 && (GetWindowLongA(control, GWL_STYLE) & SS_NOPREFIX)) format |= DT_NOPREFIX;
    room = textRoom(control, className, width);
    *roomOut = room;
    dc = GetDC(control);
    font = (HFONT)SendMessageA(control, WM_GETFONT, 0, 0);
    old = font ? (HFONT)SelectObject(dc, font) : NULL;
    SetRect(&need, 0, 0, room, 0);
    DrawTextA(dc, text, -1, &need, format);
    if (old) SelectObject(dc, old);
    ReleaseDC(control, dc);
    size.cx = need.right - need.left;
    size.cy = need.bottom - need.top;
    return size;
}

struct Layout {
    HWND dialog;
    RECT client;
};

static BOOL CALLBACK reportControl(HWND control, LPARAM context) {
    struct Layout* layout = (struct Layout*)context;
    char className[64];
    RECT r;
    int inside, width, height, room;
    SIZE need;
    if (GetParent(control) != layout->dialog) return TRUE;
    GetClassNameA(control, className, sizeof className);
    GetWindowRect(control, &r);
    MapWindowPoints(NULL, layout->dialog, (POINT*)&r, 2);
    width = r.right - r.left;
    height = r.bottom - r.top;
    inside = r.left >= layout->client.left && r.top >= layout->client.top && r.right <= layout->client.right &&
             r.bottom <= layout->client.bottom;
    need = textNeed(control, className, width, &room);
    say("layout %d %s %ld %ld %d %d visible=%d inside=%d fits=%d need=%ldx%ld room=%d", GetDlgCtrlID(control),
        className, r.left, r.top, width, height, IsWindowVisible(control) ? 1 : 0, inside,
        need.cx <= room, need.cx, need.cy, room);
    return TRUE;
}

/* One "text LABEL HEX" line: the window's text through the wide call (for
   another process's window no message is sent), in UTF-8, in hex. */
static void sayText(const char* label, HWND window) {
    static WCHAR wide[TEXT_LIMIT];
    static char utf8[4 * TEXT_LIMIT];
    static char hex[8 * TEXT_LIMIT + 1];
    int length, i;
    wide[0] = 0;
    GetWindowTextW(window, wide, TEXT_LIMIT);
    length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, NULL, NULL);
    for (i = 0; i + 1 < length; ++i) sprintf(hex + 2 * i, "%02x", (unsigned char)utf8[i]);
    hex[length > 1 ? 2 * (length - 1) : 0] = 0;
    say("text %s %s", label, hex);
}

static BOOL CALLBACK reportText(HWND control, LPARAM dialog) {
    char id[16];
    if (GetParent(control) != (HWND)dialog) return TRUE;
    sprintf(id, "%d", GetDlgCtrlID(control));
    sayText(id, control);
    return TRUE;
}

static HWND controlOf(HWND window, int id) {
    return window ? GetDlgItem(window, id) : NULL;
}

int main(int argc, char** argv) {
    HWND current = NULL;
    static char text[TEXT_LIMIT];
    int i = 1;
    while (i < argc) {
        const char* step = argv[i];
        int id = 0, value = 0;
        if (!strcmp(step, "wait") || !strcmp(step, "gone")) {
            int present = !strcmp(step, "wait");
            if (i + 2 >= argc || !toInt(argv[i + 2], &value)) break;
            if (!waitFor(argv[i + 1], value, present, &current)) {
                say("%s \"%s\": timed out after %d s", step, argv[i + 1], value);
                return EXIT_TIMEOUT;
            }
            say("%s \"%s\": ok", step, argv[i + 1]);
            i += 3;
        } else if (!strcmp(step, "settext") || !strcmp(step, "settext-hex")) {
            HWND control;
            if (i + 2 >= argc || !toInt(argv[i + 1], &id)) break;
            if (!strcmp(step, "settext")) {
                if (strlen(argv[i + 2]) + 1 > sizeof text) break;
                strcpy(text, argv[i + 2]);
            } else if (!fromHex(argv[i + 2], text, sizeof text)) {
                break;
            }
            control = controlOf(current, id);
            if (!control) {
                say("%s %d: no such control", step, id);
                return EXIT_NO_CONTROL;
            }
            if (!SendMessageTimeoutA(control, WM_SETTEXT, 0, (LPARAM)text, SMTO_NORMAL, SEND_LIMIT_MS, NULL)) {
                say("%s %d: the window did not answer", step, id);
                return EXIT_TIMEOUT;
            }
            /* The text itself is not echoed: it may be a password. */
            say("%s %d: %u bytes", step, id, (unsigned)strlen(text));
            i += 3;
        } else if (!strcmp(step, "check")) {
            HWND control;
            if (i + 2 >= argc || !toInt(argv[i + 1], &id) || !toInt(argv[i + 2], &value)) break;
            control = controlOf(current, id);
            if (!control) {
                say("check %d: no such control", id);
                return EXIT_NO_CONTROL;
            }
            if (!SendMessageTimeoutA(control, BM_SETCHECK, (WPARAM)value, 0, SMTO_NORMAL, SEND_LIMIT_MS, NULL)) {
                say("check %d: the window did not answer", id);
                return EXIT_TIMEOUT;
            }
            say("check %d %d: ok", id, value);
            i += 3;
        } else if (!strcmp(step, "press")) {
            if (i + 1 >= argc || !toInt(argv[i + 1], &id)) break;
            if (!current || !IsWindow(current)) {
                say("press %d: no window", id);
                return EXIT_NO_CONTROL;
            }
            PostMessageA(current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)controlOf(current, id));
            say("press %d: ok", id);
            i += 2;
        } else if (!strcmp(step, "query")) {
            HWND control;
            if (i + 1 >= argc || !toInt(argv[i + 1], &id)) break;
            control = controlOf(current, id);
            if (!control) {
                say("query %d: no such control", id);
                return EXIT_NO_CONTROL;
            }
            say("%d enabled=%d visible=%d checked=%d", id, IsWindowEnabled(control) ? 1 : 0,
                IsWindowVisible(control) ? 1 : 0, (int)SendMessageA(control, BM_GETCHECK, 0, 0));
            i += 2;
        } else if (!strcmp(step, "layout")) {
            struct Layout layout;
            if (!current || !IsWindow(current)) {
                say("layout: no window");
                return EXIT_NO_CONTROL;
            }
            layout.dialog = current;
            GetClientRect(current, &layout.client);
            say("client %ld %ld", layout.client.right, layout.client.bottom);
            EnumChildWindows(current, reportControl, (LPARAM)&layout);
            i += 1;
        } else if (!strcmp(step, "texts")) {
            if (!current || !IsWindow(current)) {
                say("texts: no window");
                return EXIT_NO_CONTROL;
            }
            sayText("caption", current);
            EnumChildWindows(current, reportText, (LPARAM)current);
            i += 1;
        } else if (!strcmp(step, "acp")) {
            say("acp %u", GetACP());
            i += 1;
        } else if (!strcmp(step, "sleep")) {
            if (i + 1 >= argc || !toInt(argv[i + 1], &value)) break;
            Sleep((DWORD)value);
            say("sleep %d: ok", value);
            i += 2;
        } else {
            break;
        }
    }
    if (i < argc) {
        say("malformed step at \"%s\"", argv[i]);
        return EXIT_USAGE;
    }
    return 0;
}
