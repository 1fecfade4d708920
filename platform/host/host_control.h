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
// Disk changes in a removable drive: a disk whose files are in `hostFolder`
// and whose volume label is `label`, or no disk at all (GetVolumeInformationA
// and every file call on the drive then fail).
void insertDisk(char letter, const std::string& hostFolder, const std::string& label);
void ejectDisk(char letter);
// Maps a network share ("\\\\srv\\share") to a host folder; GetDriveTypeA
// reports it as DRIVE_REMOTE. Server and share names match without case.
void mapShare(const std::string& share, const std::string& hostFolder);

// Windows path <-> host path under the current drive map ("Z:\\tmp\\a" <->
// "/tmp/a"). toWindowsPath picks the drive whose folder is the longest prefix.
// How the system's paths are read:
// - "/" and "\" both separate; "." and ".." are resolved; repeated
//   separators count as one.
// - "X:\..." is absolute; "\..." starts at the current drive's root;
//   "X:name" is relative to the current folder when that is on X:, else to
//   X:'s root (there are no per-drive current folders); anything else is
//   relative to the current folder.
// - A component that does not exist under its exact name is looked up
//   without regard to ASCII case, and the on-disk name is used.
// - A path of 260 characters or more, or a name holding a control character
//   or one of < > : " | ? *, is refused: no file, no folder, no match.
// toHostPath gives "" for a path that cannot be resolved.
std::string toHostPath(const std::string& windowsPath);
std::string toWindowsPath(const std::string& hostPath);
// Files were changed behind the system's back: the next look lists folders
// again. The host does this itself whenever it hands control to a script
// in the middle of a run (a message box's answer, a write hook, a scripted
// call, a started program); changes made at any other moment are seen once
// the folder's times change.
void filesChangedOutside();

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
// Local time = UTC + this offset (LocalFileTimeToFileTime); default 0.
void setTimeZoneOffsetMinutes(int minutes);
// A time zone by its tz database name ("Europe/Berlin"): kernel32's
// TzSpecificLocalTimeToSystemTime(Ex) then convert by its rules for each
// date, as the C library does; with no name (the default) they apply the
// fixed offset above.
void setTimeZone(const std::string& name);
// GetProcAddress no longer finds this kernel32 function, as on an older
// Windows.
void hideKernelExport(const std::string& name);
// Whether bcrypt.dll is there to load (it is not on Windows XP).
void setCngAvailable(bool available);
// LoadLibraryA("Shell32.dll") succeeds; GetProcAddress finds nothing on
// the host, so the folder browser is never offered (tests hand the dialog
// the browser's functions themselves).

// Runs `program` as the body of a process: its result, or the code passed to
// ExitProcess while it ran (the host frames in between are unwound).
int runProcess(const std::function<int()>& program);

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
// The same, with `whileOpen` run while the box is open, just before it takes
// this answer: a user who swaps the disk in a drive and then presses the
// button (see insertDisk).
void queueAnswer(int answer, std::function<void()> whileOpen);
// Called for every box before the queued answer is taken; returning a
// non-zero value answers the box (0: fall back to the queue). Runs while the
// box is "open", so it may post messages or advance the clock. A queued
// answer of 0 stands for a box that could not be shown.
// While a box is open it is GetLastActivePopup of its owner's dialog, and
// that dialog is disabled. A box does not pump messages by itself: a
// handler that wants the box's modal loop to run calls pumpMessages().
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
// How the loop treats a dialog's own input (the dialog or its controls):
// WM_KEYDOWN VK_ESCAPE gives WM_COMMAND IDCANCEL; VK_RETURN gives the default
// id (DM_SETDEFID, else the BS_DEFPUSHBUTTON button, else IDOK), unless that
// button is disabled; WM_LBUTTONDOWN on an enabled, visible button gives
// WM_COMMAND with its id (an automatic check box toggles first). Everything
// else goes to its window's procedure. Keys go to the focused control: the
// first visible, enabled WS_TABSTOP control once WM_INITDIALOG has run
// (clicks do not move the focus), else the dialog. A click on a disabled or
// hidden control reaches the dialog instead. With nothing left, the loop
// traces "DialogBox out of actions" and sends WM_COMMAND IDCANCEL; if the
// procedure does not end the dialog then, it ends with IDCANCEL.
void queueAction(const Action& action);
// Performs an action at once (Key and Click post their raw input), for
// instance from a write hook, so that it reaches the abort poll of a run.
void performAction(const Action& action);

// ---- time ---------------------------------------------------------------------
// A virtual clock in milliseconds; timers fire as WM_TIMER when it passes
// their due time and a message loop or PeekMessageA looks at the queue.
// Retrieval order: posted messages, then WM_PAINT for an invalidated
// visible window, then one due timer (which is then due a whole period
// later: missed periods are not made up). SetTimer with a window returns the
// timer's id.
void advanceTime(DWORD milliseconds);
DWORD now();
// Dispatches everything pending, as a message box's modal loop would:
// posted messages, paint, due timers.
void pumpMessages();
// SetTimer fails (returns 0) while this is set.
void setSetTimerFails(bool fails);

// ---- files -------------------------------------------------------------------
// _lopen/_lcreat give small positive HFILEs (never reused within a session)
// or -1; share modes are accepted and not enforced. _lread and _lwrite
// return the count done or (UINT)-1; a _lwrite of 0 bytes cuts the file at
// its position, as on Windows. _lcreat fails on a folder and on a file
// without write permission bits. FindFirstFileA takes an exact path (no
// wildcards) and fails for a root or a path ending in a separator.
// GetVolumeInformationA takes "X:" or "X:\" and fails while the drive's
// folder is missing (no disk in the drive). GetWindowsDirectoryA,
// GetCurrentDirectoryA and GetEnvironmentVariableA return the length copied,
// or, when the buffer is too small, the size needed with nothing copied.
// OemToCharBuffA copies bytes unchanged (no OEM table); CharNextA steps over
// double-byte characters under code pages 932, 936, 949 and 950.
// The wide file calls (CreateFileW, CreateDirectoryW, GetFileAttributesW,
// SetCurrentDirectoryW) name a file on the host by its UTF-8 form, as Wine
// does in a UTF-8 locale; the ANSI calls pass their bytes unchanged, so a
// test names a file in UTF-8 either way. MultiByteToWideChar and
// WideCharToMultiByte know CP_UTF8 (strict under MB_ERR_INVALID_CHARS) and
// CP_ACP, which is Windows-1252 whatever setCodePage says.
// Fault injection on _lwrite: the write with the given index (0-based over
// the whole session) returns `result` instead of writing.
void failWrite(unsigned writeIndex, UINT result);
// Called after every successful _lwrite with its index; lets a test post
// input in the middle of a run.
void setWriteHook(std::function<void(unsigned writeIndex)> hook);
// The same for _lread: read `readIndex` (0-based over the session) returns
// `result` without reading.
void failRead(unsigned readIndex, UINT result);
// Files opened by _lopen/_lcreat and not closed; searches not closed.
unsigned openFiles();
unsigned openSearches();

// ---- memory ------------------------------------------------------------------
// Every LocalAlloc/GlobalAlloc block is tracked and freed by reset(). Blocks
// asked for without zero-fill are filled with 0xCD.
// The next allocation of exactly `bytes` bytes fails (once per call).
void failAllocation(SIZE_T bytes);
size_t liveAllocations();
// Called with the bytes of every block that LocalFree or GlobalFree is about
// to release (not for what reset() frees), to check what the system leaves
// in memory it gives back.
void setFreeHook(std::function<void(const void* bytes, size_t size)> hook);
// The largest block asked for since reset(), whether it was given or not.
size_t largestAllocation();

// ---- painting ------------------------------------------------------------------
// Fixed metrics: every character is 6 by 13 pixels (GetTextExtentPoint32A),
// LOGPIXELSY 96 unless set. System colours: COLOR_HIGHLIGHT RGB(0, 0, 128)
// (navy), COLOR_HIGHLIGHTTEXT and COLOR_WINDOW white, COLOR_WINDOWTEXT and
// COLOR_BTNTEXT black, COLOR_BTNFACE RGB(192, 192, 192), any other 0.
// Screen 1024 by 768. Dialog units: 4 by 8 units are 6 by 13 pixels; a
// captioned dialog's window is its client area plus a 3-pixel border on each
// side and a 19-pixel caption.
void setFontCreationFails(bool fails);
void setTextMeasureFails(bool fails);
void setLogPixelsY(int pixels);
// Fonts and display contexts the system created and has not deleted.
unsigned liveGdiObjects();

// ---- other programs and the registry -----------------------------------------------
// Defaults: WinExec 33, ShellExecuteExA 42 (in hInstApp, TRUE above 32), FindExecutableA 31 (no
// association) with an empty result, every registry value missing.
void setWinExecResult(UINT result);
void setShellExecuteResult(INT_PTR result);
void setFindExecutableResult(UINT_PTR code, const std::string& executable);
void setRegistryValue(const std::string& subKey, const std::string& value);  // under HKEY_CLASSES_ROOT
// A value's bytes exactly as stored, without the zero that ends a string.
void setRegistryBytes(const std::string& subKey, const std::string& bytes);
// A folder browser and COM for tests to put in place of the shell's (the
// host's GetProcAddress finds none): the browser returns `chosen` (nothing
// when empty) and traces "SHBrowseForFolder <title>"; COM traces
// "CoInitialize" (with the result set here, default 0) and "CoUninitialize".
void setFolderChosen(const std::string& windowsPath);
void setCoInitializeResult(HRESULT result);
LPITEMIDLIST browseForFolder(BROWSEINFOW* info);
HRESULT getMalloc(IMalloc** allocator);
BOOL pathFromIdList(LPCITEMIDLIST item, LPWSTR path);
HRESULT coInitialize(LPVOID reserved);
void coUninitialize();
// Every WinExec and ShellExecuteExA call, oldest first, with the current
// folder at the time of the call (where the program would start).
struct ProgramStart {
    enum Way { WinExec, ShellExecute };
    Way way = WinExec;
    HWND owner = nullptr;      // ShellExecuteExA only
    ULONG mask = 0;            // ShellExecuteExA's fMask
    bool hasVerb = false;      // false: the default verb (null)
    std::string verb;
    std::string file;          // WinExec: the whole command line
    bool hasParameters = false;
    std::string parameters;
    bool hasDirectory = false;
    std::string directory;
    std::string currentDirectory;
    int show = 0;
};
const std::vector<ProgramStart>& programsStarted();

// Programs that are waited for (CreateProcessA, ShellExecuteExA). Each is
// recorded; the behaviour set here runs when the program runs (at
// ResumeThread for a suspended process) and gives its exit code (default 0).
struct ProgramRun {
    bool throughShell = false;  // ShellExecuteExA
    std::string application;    // CreateProcessA's application name, ShellExecuteExA's file
    std::string commandLine;    // CreateProcessA's command line, ShellExecuteExA's parameters
    std::string directory;
    std::string verb;           // ShellExecuteExA; empty for the default verb
    DWORD flags = 0;            // CreateProcessA's creation flags, ShellExecuteExA's mask
    bool inJob = false;         // assigned to a job before it ran
    bool breakawayAllowed = false;  // its job lets it start processes outside the job
    bool waited = false;        // the stub waited for its process
    DWORD exitCode = 0;
};
void setProgramBehaviour(std::function<DWORD(const ProgramRun&)> behaviour);
// CreateProcessA and ShellExecuteExA fail with this error (0: they start).
void setProgramStartFails(DWORD error);
// CreateJobObjectA fails (the job cannot be made).
void setJobsUnavailable(bool unavailable);
// The job still holds processes for this many queries after the program
// ended (children that outlive it); each query also moves the clock on by
// nothing: the stub's Sleep between them is traced and counted.
void setJobLingers(unsigned queries);
const std::vector<ProgramRun>& programRuns();
// The process's user, as OpenProcessToken and GetTokenInformation give it
// (a SID's text; "S-1-5-18" is SYSTEM, for whom GetTempPath2W gives the
// Windows folder's SystemTemp). GetProcAddress finds GetTempPath2W,
// ConvertSidToStringSidW and ConvertStringSecurityDescriptorToSecurityDescriptorW
// unless hidden with hideKernelExport.
void setUser(const std::string& sid);
// SystemFunction036 gives these values first, then counts on from the last.
void setRandomValues(const std::vector<DWORD>& values);
// DeleteFileA fails on this file, as on a file still in use.
void lockFile(const std::string& windowsPath);
// The time Sleep has waited since reset().
DWORD sleptMilliseconds();

// ---- what the system did ------------------------------------------------------
// A trace of the calls whose order or count matters to the behaviour, one
// line each, for example:
//   "_lwrite 2048", "_lread 2048", "SetFilePointer 100 0 0", "PeekMessage", "SetCursor wait",
//   "SendDlgItemMessage 201 0x402 50 0", "InvalidateRect 201", "UpdateWindow",
//   "SetDlgItemText 109 Unzipping a.txt", "SetTimer 69 500", "KillTimer 69",
//   "ShowWindow 201 5", "EndDialog 1", "CreateDirectory Z:\\x\\y", "SetFileTime"
//
// The forms. W is the window: " <id>" for a control, nothing for a dialog,
// a message box or no window. Numbers are decimal, messages, modes, flags
// and types hexadecimal ("0x402"); a wParam or lParam that is an address
// shows as "ptr". Texts are as given, with control characters escaped
// (\n, \r, \t, \xNN), except a text set on an edit control with
// ES_PASSWORD, which shows as "(password)": the trace never holds a
// password.
//   files:    "_lopen <mode> <path>", "_lcreat <path>", "_lread <count asked>",
//             "_lwrite <count asked>", "_llseek <offset> <origin>",
//             "SetFilePointer <low> [<high>] <origin>" (the high dword when
//             given), "_lclose",
//             "FindFirstFile <path>", "CreateDirectory <path>",
//             "GetDriveType <root>", "GetVolumeInformation <root>",
//             "SetCurrentDirectory <path>", "GetEnvironmentVariable <name>",
//             "SetFileTime"
//   memory:   "LocalFree invalid", "GlobalFree invalid" (a block not allocated)
//   boxes:    "MessageBox <type> <text>" when shown, "Answer <n>" when answered
//   queue:    "PostMessage<W> <message> <wParam> <lParam>", "PeekMessage",
//             "DispatchMessage<W> <message>", "SetTimer <id> <ms>",
//             "KillTimer <id>", "SetCursor wait|arrow|none|other"
//   windows:  "SendMessage<W> <message> <wParam> <lParam>",
//             "SendDlgItemMessage <id> <message> <wParam> <lParam>",
//             "SetDlgItemText <id> <text>", "SetWindowText<W> <text>",
//             "InvalidateRect<W>", "UpdateWindow<W>", "ShowWindow<W> <command>",
//             "EnableWindow<W> 0|1", "DestroyWindow<W>",
//             "SetWindowPos<W> <x> <y> <cx> <cy> <flags>",
//             "SetForegroundWindow<W>", "SetActiveWindow<W>", "RegisterClass <name>",
//             "SetWindowWord invalid index <i>", "GetWindowWord invalid index <i>"
//   dialogs:  "DialogBox <title>" when created, "EndDialog <result>",
//             "DialogBox end <result>" when DialogBoxIndirectParamA returns,
//             "DialogBox out of actions", "DialogBox forced end",
//             "DialogBox runaway", "DialogBox invalid template",
//             "DialogBox refused", "DialogBox unknown class <name>",
//             "DialogBox control creation failed <name>"
//   actions:  "Action SetText <id> <text>", "Action Click <id>",
//             "Action Check <id> <value>", "Action Key <vk>",
//             "Action Post <id> <message>", "Action AdvanceTime <ms>",
//             "Action Call", then "Action without a dialog" or
//             "Action on a missing control <id>" when it could not be done
//   painting: "CreateFontIndirect <height> <charset> <face>", "CreateDC <driver>",
//             "DeleteDC", "DeleteObject", "BeginPaint<W>",
//             "ExtTextOut<W> <x> <y> <options> <left>,<top>,<right>,<bottom>
//             <background> <text colour> <text>" (one line; rectangle "-" when
//             none; colours are the COLORREF in six hex digits, bbggrr, so navy
//             is "800000" and white "ffffff")
//   process:  "SetErrorMode <mode>", "LoadLibrary <name>", "GetProcAddress <name>",
//             "FreeLibrary", "ExitProcess <code>", "WinExec <show> <command>",
//             "ShellExecuteEx <mask> <verb>|<file>|<parameters>|<directory>|<show>",
//             "FindExecutable <file>|<directory>", "RegQueryValue <subkey>",
//             "CreateProcess <application>|<command line>|<directory>|<flags>",
//             "ResumeThread", "WaitForSingleObject", "QueryInformationJobObject <active>",
//             "Sleep <ms>", "RemoveDirectory <path>", "DeleteFile <path>",
//             "FindFirstFile <folder>\\*" (a listing), "GetTempPath"
//             (a null string shows as "(null)")
const std::vector<std::string>& trace();
void clearTrace();
// Tracing is on after reset(); long runs (benchmarks) may turn it off.
void setTracing(bool on);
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
// Every dialog DialogBoxIndirectParamA created since reset(), oldest first.
const std::vector<DialogTemplateInfo>& dialogsShown();

// Windows of the desktop, for inspection.
HWND topDialog();  // the dialog whose modal loop is running, or null
std::string windowText(HWND window);
bool isVisible(HWND window);
bool isEnabled(HWND window);
bool exists(HWND window);
int checkState(HWND window);
std::string dialogTitle(HWND dialog);

}  // namespace host
