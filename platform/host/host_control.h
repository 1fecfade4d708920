// Scripting and inspection of the host desktop: what tests and the host
// runner use to set the scene (drives, environment, the running file),
// answer message boxes, act on dialogs, inject faults and read back what the
// system did. Nothing in startup/, engine/ or ui/ includes this.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/win32_host.h"

namespace host {

// ---- the scene -----------------------------------------------------------
// Forgets every window, timer, message, script and record, closes every
// file the system opened, frees every block it allocated, and restores the
// defaults: drive Z: is "/" (fixed, no label), current folder Z:\ mapped to
// the process's working directory, code page 1252, version 0x0A280105
// (an NT-family 5.1), no environment variables visible, Windows folder
// "C:\WINDOWS" only if drive C: is mapped.
void reset();

// Maps drive `letter` to a host folder. type is a DRIVE_* value; label is
// what GetVolumeInformationA reports (empty: no label).
void mapDrive(char letter, const std::string& hostFolder, UINT type = DRIVE_FIXED,
              const std::string& label = "");
void unmapDrive(char letter);
void setVolumeLabel(char letter, const std::string& label);

// Windows path <-> host path under the current drive map ("Z:\\tmp\\a" <->
// "/tmp/a"). toWindowsPath picks the drive whose folder is the longest prefix.
std::string toHostPath(const std::string& windowsPath);
std::string toWindowsPath(const std::string& hostPath);

void setModulePath(const std::string& windowsPath);  // GetModuleFileNameA
void setCommandLine(const std::string& commandLine);  // GetCommandLineA
void setCurrentDirectory(const std::string& windowsPath);
std::string currentDirectory();  // Windows form
void setEnvironment(const std::string& name, const std::string& value);
void clearEnvironment(const std::string& name);
void setWindowsDirectory(const std::string& windowsPath);
void setCodePage(UINT acp);
void setVersion(DWORD version);
void setShiftDown(bool down);

// ---- message boxes -------------------------------------------------------
struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int answer;
};
// Answers are taken in order; when none is queued the box gets its first
// button (IDOK, IDABORT, IDYES).
void queueAnswer(int answer);
// Called for every box before the queued answer is taken; returning a
// non-zero value answers the box (0: fall back to the queue). Runs while the
// box is "open", so it may post messages or advance the clock.
void setMessageBoxHandler(std::function<int(const MessageBoxRecord&)> handler);
const std::vector<MessageBoxRecord>& messageBoxes();

// ---- user actions on dialogs -----------------------------------------------
// The modal loop of a dialog first dispatches queued messages and due
// timers; when nothing is pending it performs the next queued action; when
// no action is left it ends the dialog with IDCANCEL and records that.
struct Action {
    enum Kind {
        SetText,     // control `id` gets `text`
        Click,       // a left click on control `id` (a button: BN_CLICKED to its dialog)
        Check,       // check box `id` set to `value`
        Key,         // WM_KEYDOWN/WM_KEYUP of virtual key `value` on the focused control
        Post,        // PostMessageA(window of control `id`, 0 for the dialog, message, wParam, lParam)
        AdvanceTime, // the clock moves by `value` milliseconds
        Call,        // runs `call`
    };
    Kind kind;
    int id = 0;
    std::string text;
    long value = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> call;
    // Which dialog the action is for, by the start of its title; empty: the
    // top-most dialog.
    std::string dialogTitle;
};
void queueAction(const Action& action);

// ---- time ---------------------------------------------------------------------
// A virtual clock in milliseconds; timers fire as WM_TIMER when it passes
// their due time and a message loop or PeekMessageA looks at the queue.
void advanceTime(DWORD milliseconds);
DWORD now();

// ---- files -------------------------------------------------------------------
// Fault injection on _lwrite: the write with the given index (0-based over
// the whole session) returns `result` instead of writing.
void failWrite(unsigned writeIndex, UINT result);
// Called after every successful _lwrite with its index; lets a test post
// input in the middle of a run.
void setWriteHook(std::function<void(unsigned writeIndex)> hook);

// ---- what the system did ------------------------------------------------------
// A trace of the calls whose order or count matters to the behaviour, one
// line each, for example:
//   "_lwrite 2048", "_lread 2048", "_llseek 100 0", "PeekMessage", "SetCursor wait",
//   "SendDlgItemMessage 201 0x402 50 0", "InvalidateRect 201", "UpdateWindow",
//   "SetDlgItemText 109 Unzipping a.txt", "SetTimer 69 500", "KillTimer 69",
//   "ShowWindow 201 5", "EndDialog 1", "CreateDirectory Z:\\x\\y", "SetFileTime"
// (the exact forms are documented next to the calls in the implementation).
const std::vector<std::string>& trace();
void clearTrace();
unsigned count(const std::string& tracePrefix);

// Dialogs that were created, with their parsed templates.
struct DialogItemInfo {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    std::string className;  // "BUTTON", "EDIT", "STATIC" for the ordinals, else the name
    std::string text;
};
struct DialogTemplateInfo {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string menu;
    std::string windowClass;
    std::string title;
    WORD pointSize = 0;
    std::string fontName;
    std::vector<DialogItemInfo> items;
    size_t size = 0;  // bytes the template occupies
};
// Reads an in-memory DLGTEMPLATE (the classic form, 16-bit strings) of at
// most maxSize bytes; false when it is malformed or runs past maxSize.
bool parseDialogTemplate(const void* data, size_t maxSize, DialogTemplateInfo* out);

// Windows of the desktop, for inspection.
HWND topDialog();  // the dialog whose modal loop is running, or null
std::string windowText(HWND window);
bool isVisible(HWND window);
bool isEnabled(HWND window);
bool exists(HWND window);
int checkState(HWND window);
std::string dialogTitle(HWND dialog);

}  // namespace host
