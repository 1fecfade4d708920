#include "ui/message_boxes.h"

#include "engine/abort_point.h"
#include "base/catalog.h"
#include "base/exit_codes.h"
#include "ui/run_log.h"

// kTitle, the caption of these boxes, is defined with the state record.
const char kHeaderCorruptText[] =
    "Kestra Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

enum : UINT {
    ABORT_QUESTION_TYPE = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
    // Every kind of message a thread can be sent or retrieve, as every
    // Windows version accepts it (no raw input, which older ones refuse).
    QUEUED_KINDS = QS_KEY | QS_MOUSE | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY,
};

// What a quiet run answers, by the box's buttons (MB_OK to MB_RETRYCANCEL):
// the answer that lets an unattended run finish (overwrite: Yes), or ends it
// where only a person could go on (another disk: Cancel, Abort).
const unsigned char kQuietAnswers[] = {IDOK, IDCANCEL, IDABORT, IDYES, IDYES, IDCANCEL};

int showBox(HWND owner, const WCHAR* text, UINT type, const WCHAR* caption) {
    logText("Message: ", text);
    if (optionGiven(OPTION_QUIET)) return kQuietAnswers[type & MB_TYPEMASK];
    return MessageBoxW(owner, text, caption, type);
}

[[noreturn]] void showFatal(const WCHAR* text) {
    showBox(sfx.mainWindow, text, MB_ICONSTOP);
    unwindToAbortPoint(2);
}

[[noreturn]] void showFatalText(const char* text) {
    WCHAR* wide = sfx.messageBuffer;
    while ((*wide++ = (unsigned char)*text++)) continue;
    showFatal(sfx.messageBuffer);
}

[[noreturn]] void headerCorrupt() {
    showFatalText(kHeaderCorruptText);
}

bool confirmOkCancel(const WCHAR* text) {
    return showBox(sfx.mainWindow, text, MB_OKCANCEL) == IDOK;
}

static bool isOnMainDialog(HWND window) {
    return window == sfx.mainWindow || GetParent(window) == sfx.mainWindow;
}

bool pollForAbort() {
    // The usual case during a run is an empty queue: one look at the
    // queue's state answers it without retrieving anything.
    if (HIWORD(GetQueueStatus(QUEUED_KINDS)) == 0) return false;
    MSG message;
    while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            // Keep the wait cursor wherever the mouse goes during a run.
            SetCursor(sfx.busyCursor);
            break;
        case WM_CHAR:
            // Only a character with the transition bit set asks to abort.
            if (!((DWORD)message.lParam & 0x80000000u)) break;
            [[fallthrough]];
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_VKEYTOITEM:
            // The request itself is never dispatched, so no button of the
            // dialog can be pressed during a run.
            if (isOnMainDialog(message.hwnd)) {
                return showBox(sfx.mainWindow, CatalogText(TEXT_ABORT_QUESTION), ABORT_QUESTION_TYPE) == IDYES;
            }
            break;
        default:
            TranslateMessage(&message);
            DispatchMessageW(&message);
            break;
        }
    }
    return false;
}
