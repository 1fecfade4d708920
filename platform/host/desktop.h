// The state of the host desktop shared by the files of platform/host/: one
// Desktop record that reset() rebuilds, the windows, and the helpers that
// several calls need (tracing, path resolution, message retrieval).
// Not for system code or tests: they use win32_host.h and host_control.h.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/host_control.h"

// A window of the host desktop: a dialog, one of its controls, or the
// pseudo window of a message box while its answer is being chosen.
// Objects live until reset(), so a stale HWND is recognised, never reused.
struct HostWindow {
    enum Kind { Dialog, Control, Box };
    enum ControlType { Button, Edit, Static, Inert, Custom };

    Kind kind = Control;
    bool alive = true;
    HostWindow* parent = nullptr;  // a control's dialog
    HostWindow* owner = nullptr;   // a dialog's or box's owner
    int id = 0;
    ControlType type = Inert;
    std::string className;
    WNDPROC proc = nullptr;      // registered classes
    DLGPROC dialogProc = nullptr;  // dialogs
    std::string text;
    DWORD style = 0;
    bool visible = true;
    bool enabled = true;
    int check = 0;
    size_t limit = 30000;  // an edit control's typing limit
    std::vector<BYTE> extra;
    RECT rect{};    // window rectangle, screen pixels
    RECT client{};  // client area, screen pixels
    HFONT font = nullptr;
    bool invalid = false;
    bool erase = false;
    std::vector<HostWindow*> children;

    // dialogs
    HostWindow* focus = nullptr;
    int defaultId = 0;  // set by DM_SETDEFID; 0 when never set
    bool ended = false;
    INT_PTR result = 0;
    HFONT templateFont = nullptr;
};

struct HostGdiObject {};
struct HostDc {};
struct HostCursor {};
struct HostInstance {};

namespace host::detail {

struct Drive {
    std::string folder;
    UINT type = DRIVE_FIXED;
    std::string label;
};

struct OpenFile {
    int fd = -1;
    std::string windowsPath;
    // The end the file has once the holes written over its end are counted:
    // an all-zero write past the end moves the position only, and the
    // file's size is set to this before the next call that could see it.
    int64_t pendingEnd = -1;
};

struct Block {
    void* pointer = nullptr;
    SIZE_T size = 0;
    bool moveable = false;
    int locks = 0;
};

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    DWORD due = 0;
    TIMERPROC procedure = nullptr;
};

struct WindowClass {
    std::string name;
    WNDPROC proc = nullptr;
    int extraBytes = 0;
    UINT style = 0;
};

struct GdiObject {
    enum Kind { Font, Dc, PaintDc } kind = Font;
    bool owned = true;  // made by the system (counted by liveGdiObjects)
    LOGFONTA font{};
    HGDIOBJ selected = nullptr;
    COLORREF background = 0xFFFFFF;
    COLORREF foreground = 0x000000;
    UINT align = 0;
    HWND window = nullptr;
};

// The names of the folder listed last, for finding a name without regard to
// case, valid while the folder's identity and times are those recorded (this
// layer's own additions keep it up to date); and the name that the look just
// before found missing there.
struct FolderIndex {
    bool valid = false;
    std::string folder;
    std::unordered_map<std::string, std::string> byUpperName;  // ASCII upper case -> first name listed
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    off_t size = 0;
    std::string lastMissing;
};

// Programs waited for, their handles and jobs, and the listings of
// FindFirstFileA("folder\\*").
struct Children {
    std::vector<host::ProgramRun> runs;
    std::function<DWORD(const host::ProgramRun&)> behaviour;
    DWORD startError = 0;
    bool jobsUnavailable = false;
    unsigned jobLingers = 0;
    unsigned jobQueries = 0;
    std::map<uintptr_t, size_t> processes;  // process or thread handle -> index in runs
    std::set<uintptr_t> jobs;
    std::set<uintptr_t> breakawayJobs;  // jobs whose processes may start others outside them
    uintptr_t nextHandle = 0x70000000;
    DWORD lastError = 0;
    std::vector<DWORD> randomValues;
    size_t randomTaken = 0;
    std::set<std::string> locked;  // upper-cased Windows paths
    DWORD slept = 0;
    std::map<uintptr_t, std::vector<WIN32_FIND_DATAW>> wideListings;
};

struct Desktop {
    Children children;
    // files and folders
    FolderIndex folderIndex;  // see resolvePath
    std::map<char, Drive> drives;
    std::map<std::string, std::string> shares;  // upper-cased "\\SRV\SHARE" -> host folder
    std::string currentDirectory;               // Windows form
    std::map<std::string, std::string> environment;  // upper-cased name -> value
    std::optional<std::string> windowsDirectory;
    int timeZoneMinutes = 0;
    std::string timeZoneName;                   // a tz database name; empty: the fixed offset
    std::set<std::string> hiddenKernelExports;  // GetProcAddress finds these in no module
    bool cngAvailable = true;                   // false: no bcrypt.dll, as on Windows XP
    std::map<HFILE, OpenFile> files;
    HFILE nextFile = 5;
    std::map<uintptr_t, bool> finds;
    uintptr_t nextFind = 0x5000;
    unsigned writeIndex = 0;
    unsigned readIndex = 0;
    std::map<unsigned, UINT> writeFaults;
    std::map<unsigned, UINT> readFaults;
    std::function<void(unsigned)> writeHook;

    // process
    std::string modulePath;
    std::vector<char> commandLine;
    std::string userSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    UINT codePage = 1252;
    DWORD version = 0x0A280105;
    UINT errorMode = 0;
    bool shiftDown = false;
    UINT winExecResult = 33;
    INT_PTR shellExecuteResult = 42;
    std::string folderChosen;
    HRESULT coInitializeResult = 0;
    UINT_PTR findExecutableResult = SE_ERR_NOASSOC;
    std::string findExecutablePath;
    std::map<std::string, std::string> registry;  // upper-cased subkey -> the value's stored bytes
    std::vector<ProgramStart> programs;

    // memory
    std::map<void*, Block> blocks;    // by pointer
    std::map<void*, void*> handles;   // moveable handle -> pointer
    uintptr_t nextHandle = 0x10000;
    std::multiset<SIZE_T> allocationFaults;
    std::function<void(const void*, size_t)> freeHook;
    SIZE_T largestAllocation = 0;  // the largest block asked for since reset

    // message boxes
    struct QueuedAnswer {
        int answer;
        std::function<void()> whileOpen;  // a disk change before the answer, or empty
    };
    std::deque<QueuedAnswer> answers;
    std::function<int(const MessageBoxRecord&)> boxHandler;
    std::vector<MessageBoxRecord> boxes;

    // windows, queue, time
    std::vector<std::unique_ptr<HostWindow>> windows;
    std::set<const HostWindow*> known;
    std::vector<HostWindow*> popups;  // open dialogs and boxes, oldest first
    std::vector<HostWindow*> modal;   // dialogs whose modal loop runs, outermost first
    HostWindow* active = nullptr;
    std::deque<MSG> queue;
    std::vector<Timer> timers;
    bool setTimerFails = false;
    UINT_PTR nextTimer = 0x7F00;  // ids of timers without a window
    DWORD clock = 0;
    std::vector<WindowClass> classes;
    std::deque<Action> actions;
    HCURSOR cursor = nullptr;
    std::vector<DialogTemplateInfo> dialogs;

    // painting
    std::map<uintptr_t, GdiObject> gdi;
    uintptr_t nextGdi = 0x3000;
    bool fontCreationFails = false;
    bool textMeasureFails = false;
    int logPixelsY = 96;

    std::vector<std::string> trace;
    bool tracing = true;
};

Desktop& desk();
void resetFiles();   // closes the system's files
// Gives a file the size its trailing holes stand for (see OpenFile).
void settleFile(OpenFile& file);
// ShellExecuteExA for a program that is waited for: a child process.
BOOL shellExecuteChild(SHELLEXECUTEINFOA* info);
// kernel32's time zone conversions by name, or null.
FARPROC kernelTimeFunction(const char* name);
// kernel32's job functions and advapi32's random source by name, or null.
FARPROC childFunction(const char* name);
// CloseHandle of a process, thread or job handle; false for any other.
bool closeChildHandle(HANDLE handle);
// FindFirstFileA of "folder\\*": the listing's first entry; null when the
// path is not such a pattern.
bool isListingPattern(const char* path);
HANDLE findInFolderWide(const std::string& pattern, LPWIN32_FIND_DATAW data);
// advapi32's descriptor language and kernel32's GetTempPath2W by name, or null.
FARPROC securityFunction(const char* name);
// bcrypt.dll's functions by name (cng.cpp).
FARPROC cngFunction(const char* name);
void resetMemory();  // frees every tracked block

// ---- trace ----
// Appends a line to the trace. Call it through HOST_TRACE, which builds the
// line only while tracing is on: a trace that is off costs one test.
void traceLine(const std::string& line);
#define HOST_TRACE(...)                                                            \
    do {                                                                           \
        if (::host::detail::desk().tracing) ::host::detail::traceLine(__VA_ARGS__); \
    } while (0)
// " <id>" for a control, "" for anything else: the window part of a line.
std::string windowLabel(HWND window);
// Text with line breaks, tabs and control characters escaped (\n, \t, \xNN).
std::string escapeText(const char* text);
// The text set on a window as the trace shows it: escaped, or "(password)"
// for an edit control that hides its characters.
std::string shownText(HWND window, const char* text);
std::string hex(unsigned long value);
std::string number(intptr_t value);  // "ptr" when it looks like an address

// ---- text ----
std::string upper(std::string text);
bool equalNoCase(const std::string& a, const std::string& b);
bool startsWithNoCase(const std::string& text, const std::string& prefix);
// Copies text into a Win32 buffer of `size` bytes; returns the length copied
// or, when it does not fit, size needed including the zero (nothing copied).
DWORD copyOut(const std::string& text, LPSTR buffer, DWORD size);

// ---- paths ----
struct ResolvedPath {
    bool ok = false;
    std::string windowsPath;  // absolute, backslashes, "X:\..." or "\\srv\share\..."
    std::string hostPath;
    std::string lastName;  // on-disk name of the last component, when it exists
    bool isRoot = false;
    // What resolving learnt about hostPath on the way: stat() found it (info
    // holds the result), a listing showed it missing, or not known.
    enum Found { Unknown, Exists, Missing } found = Unknown;
    struct stat info {};
};
// A Windows path to its host path: a path that exists as written costs one
// stat(); folders are listed only where a name is missing as written, to
// find it without regard to case.
ResolvedPath resolvePath(const char* path);
// The same for a wide path: its name on the host is its UTF-8 form (as
// under Wine in a UTF-8 locale); a path of MAX_PATH units or more, or with
// a lone surrogate, resolves to nothing.
ResolvedPath resolveWidePath(LPCWSTR path);
// The same for a path already in host bytes, of any length.
ResolvedPath resolveText(const std::string& text);
// UTF-16 to UTF-8; false for a lone surrogate.
bool utf8FromWide(LPCWSTR wide, size_t length, std::string* text);
// Every call of this layer that may add a name to a folder tells it here,
// after a resolvePath of that name: `added` when the call succeeded. Keeps
// the folder index that resolving keeps up to date without listing again.
void folderChanged(const ResolvedPath& made, bool added);
// Drops the folder index: a name went away, or control went to a script
// (a test's answer, hook or program) that may have changed any folder.
void forgetFolderIndex();
// stat() of a resolved path, reusing what resolving learnt.
bool statResolved(const ResolvedPath& resolved, struct stat* info);

// ---- windows ----
bool isWindow(HWND window);  // known and alive
HostWindow* newWindow(HostWindow::Kind kind);
HostWindow* findChild(HostWindow* dialog, int id);
void invalidate(HostWindow* window, bool erase);
// Sends a message to a window's procedure (or the built-in handling of a
// standard control or dialog) without tracing.
LRESULT deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void paintNow(HostWindow* window);
void destroyWindowTree(HostWindow* window);
HostWindow* topPopup();

// ---- queue ----
// Takes the next message in the order Windows retrieves them: posted
// messages, then paint for invalidated visible windows, then due timers.
bool nextMessage(MSG* message, HWND filter, UINT low, UINT high, bool remove);
LRESULT dispatch(const MSG* message);
void performScripted(const Action& action);

// ---- gdi ----
HFONT makeFont(const LOGFONTA& font, bool owned);
void releaseGdi(HGDIOBJ object);
HDC beginPaintDc(HWND window);
void endPaintDc(HDC dc);

}  // namespace host::detail
