// Minimal bodies so that everything links while the host desktop is built.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_control.h"

// Each of the file functions reports failure, so while the desktop build links, callers take their
// error paths.
HFILE _lopen(LPCSTR, int) { return HFILE_ERROR; }
HFILE _lcreat(LPCSTR, int) { return HFILE_ERROR; }
UINT _lread(HFILE, LPVOID, UINT) { return (UINT)-1; }
UINT _lwrite(HFILE, LPCSTR, UINT) { return (UINT)-1; }
LONG _llseek(HFILE, LONG, int) { return -1; }
HFILE _lclose(HFILE) { return HFILE_ERROR; }
// Directory scans find nothing, and every drive reads as having no root.
HANDLE FindFirstFileA(LPCSTR, LPWIN32_FIND_DATAA) { return INVALID_HANDLE_VALUE; }
// FindClose succeeds even though FindFirstFileA never hands out a handle.
BOOL FindClose(HANDLE) { return TRUE; }
BOOL CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES) { return FALSE; }
UINT GetDriveTypeA(LPCSTR) { return DRIVE_NO_ROOT_DIR; }
BOOL SetCurrentDirectoryA(LPCSTR) { return FALSE; }
// A result of zero means nothing was written, and the caller's buffer is left as it was.
DWORD GetCurrentDirectoryA(DWORD, LPSTR) { return 0; }
UINT GetWindowsDirectoryA(LPSTR, UINT) { return 0; }
DWORD GetEnvironmentVariableA(LPCSTR, LPSTR, DWORD) { return 0; }
BOOL GetVolumeInformationA(LPCSTR, LPSTR, DWORD, DWORD*, DWORD*, DWORD*, LPSTR, DWORD) { return FALSE; }
BOOL DosDateTimeToFileTime(WORD, WORD, LPFILETIME) { return FALSE; }
BOOL LocalFileTimeToFileTime(const FILETIME*, LPFILETIME) { return FALSE; }
BOOL SetFileTime(HANDLE, const FILETIME*, const FILETIME*, const FILETIME*) { return FALSE; }
// This is a single zero-initialised static byte, so GetCommandLineA returns an empty, terminated
// string that callers may also write through.
static char emptyText[1];
LPSTR GetCommandLineA(void) { return emptyText; }
// The module handle is a fixed non-null value, so null checks pass, while GetModuleFileNameA still
// reports no name.
HMODULE GetModuleHandleA(LPCSTR) { return (HMODULE)0x400000; }
DWORD GetModuleFileNameA(HMODULE, LPSTR, DWORD) { return 0; }
// ExitProcess ends the host process through std::exit, so atexit handlers and static destructors
// run.
void ExitProcess(UINT code) { std::exit((int)code); }
UINT GetACP(void) { return 1252; }
DWORD GetVersion(void) { return 0x0A280105; }
UINT SetErrorMode(UINT) { return 0; }
// No library ever loads, and GetProcAddress and FreeLibrary never see a real module.
HMODULE LoadLibraryA(LPCSTR) { return nullptr; }
FARPROC GetProcAddress(HMODULE, LPCSTR) { return nullptr; }
BOOL FreeLibrary(HMODULE) { return TRUE; }
// calloc is asked for at least one byte, so a zero-byte request still gets a distinct non-null
// block, zero-filled whatever the flags say.
HLOCAL LocalAlloc(UINT, SIZE_T bytes) { return std::calloc(1, bytes ? bytes : 1); }
HLOCAL LocalFree(HLOCAL memory) { std::free(memory); return nullptr; }
HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) { return std::calloc(1, bytes ? bytes : 1); }
// Handles here are the pointers themselves: locking returns the block, GlobalHandle maps a pointer
// straight back, and no lock count is kept.
LPVOID GlobalLock(HGLOBAL memory) { return memory; }
BOOL GlobalUnlock(HGLOBAL) { return TRUE; }
HGLOBAL GlobalFree(HGLOBAL memory) { std::free(memory); return nullptr; }
HGLOBAL GlobalHandle(LPCVOID pointer) { return (HGLOBAL)pointer; }
UINT WinExec(LPCSTR, UINT) { return 2; }
// Exactly n bytes are copied with no conversion and no stop at a terminator, so s must have n
// readable bytes and d room for n.
BOOL OemToCharBuffA(LPCSTR s, LPSTR d, DWORD n) { for (DWORD i = 0; i < n; i++) d[i] = s[i]; return TRUE; }
// CharNextA advances one byte per character and stays put on the terminator, so a loop over it
// ends at the string's end.
LPSTR CharNextA(LPCSTR c) { return (LPSTR)(*c ? c + 1 : c); }
// A message box answers IDOK at once and a dialog IDCANCEL, without anything being shown or run.
int MessageBoxA(HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }
INT_PTR DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA, HWND, DLGPROC, LPARAM) { return IDCANCEL; }
BOOL EndDialog(HWND, INT_PTR) { return TRUE; }
HWND GetDlgItem(HWND, int) { return nullptr; }
LRESULT SendDlgItemMessageA(HWND, int, UINT, WPARAM, LPARAM) { return 0; }
LRESULT SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL PostMessageA(HWND, UINT, WPARAM, LPARAM) { return TRUE; }
BOOL SetDlgItemTextA(HWND, int, LPCSTR) { return TRUE; }
// When there is room (n > 0), an empty string is written, and zero characters are reported.
UINT GetDlgItemTextA(HWND, int, LPSTR b, int n) { if (b && n > 0) b[0] = 0; return 0; }
BOOL SetWindowTextA(HWND, LPCSTR) { return TRUE; }
int GetWindowTextA(HWND, LPSTR b, int n) { if (b && n > 0) b[0] = 0; return 0; }
BOOL InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }
BOOL UpdateWindow(HWND) { return TRUE; }
// Windows always read as hidden and disabled, whatever was asked of them.
BOOL ShowWindow(HWND, int) { return FALSE; }
BOOL EnableWindow(HWND, BOOL) { return FALSE; }
BOOL IsWindowVisible(HWND) { return FALSE; }
BOOL IsWindowEnabled(HWND) { return FALSE; }
BOOL DestroyWindow(HWND) { return TRUE; }
// The rect is written through r without a null check, so callers must pass one; every window
// measures 0 by 0.
BOOL GetWindowRect(HWND, LPRECT r) { *r = RECT{0, 0, 0, 0}; return TRUE; }
BOOL GetClientRect(HWND, LPRECT r) { *r = RECT{0, 0, 0, 0}; return TRUE; }
BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT) { return TRUE; }
// The screen measures 1024 by 768, and every other metric is zero.
int GetSystemMetrics(int index) { return index == SM_CXSCREEN ? 1024 : index == SM_CYSCREEN ? 768 : 0; }
BOOL SetForegroundWindow(HWND) { return TRUE; }
HWND SetActiveWindow(HWND) { return nullptr; }
HWND GetParent(HWND) { return nullptr; }
HWND GetLastActivePopup(HWND w) { return w; }
// The caller's id is echoed back, but nothing ever fires, since PeekMessageA finds no messages and
// message loops fall straight through.
UINT_PTR SetTimer(HWND, UINT_PTR id, UINT, TIMERPROC) { return id; }
BOOL KillTimer(HWND, UINT_PTR) { return TRUE; }
BOOL PeekMessageA(LPMSG, HWND, UINT, UINT, UINT) { return FALSE; }
BOOL TranslateMessage(const MSG*) { return FALSE; }
LRESULT DispatchMessageA(const MSG*) { return 0; }
// The name pointer itself becomes the cursor, so each resource id yields a distinct handle.
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return (HCURSOR)name; }
HCURSOR SetCursor(HCURSOR) { return nullptr; }
ATOM RegisterClassA(const WNDCLASSA*) { return 1; }
LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
WORD SetWindowWord(HWND, int, WORD) { return 0; }
WORD GetWindowWord(HWND, int) { return 0; }
short GetKeyState(int) { return 0; }
// Fonts, device contexts and paints get the constant 1 so null checks pass; nothing is drawn.
HFONT CreateFontIndirectA(const LOGFONTA*) { return (HFONT)1; }
HDC CreateDCA(LPCSTR, LPCSTR, LPCSTR, const void*) { return (HDC)1; }
BOOL DeleteDC(HDC) { return TRUE; }
int GetDeviceCaps(HDC, int) { return 96; }
HGDIOBJ SelectObject(HDC, HGDIOBJ) { return nullptr; }
BOOL DeleteObject(HGDIOBJ) { return TRUE; }
HDC BeginPaint(HWND, PAINTSTRUCT*) { return (HDC)1; }
BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }
COLORREF SetBkColor(HDC, COLORREF) { return 0; }
COLORREF SetTextColor(HDC, COLORREF) { return 0; }
UINT SetTextAlign(HDC, UINT) { return 0; }
DWORD GetSysColor(int) { return 0; }
// Text is measured at 6 units per character and 13 high; for example "abc" with n of 3 gives 18 by
// 13. s must not be null.
BOOL GetTextExtentPoint32A(HDC, LPCSTR, int n, LPSIZE s) { s->cx = n * 6; s->cy = 13; return TRUE; }
BOOL ExtTextOutA(HDC, int, int, UINT, const RECT*, LPCSTR, UINT, const INT*) { return TRUE; }
// When a result buffer is given, it is cleared before the no-association code is returned.
HINSTANCE FindExecutableA(LPCSTR, LPCSTR, LPSTR r) { if (r) r[0] = 0; return (HINSTANCE)(uintptr_t)SE_ERR_NOASSOC; }
HINSTANCE ShellExecuteA(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, int) { return (HINSTANCE)(uintptr_t)42; }
LONG RegQueryValueA(HKEY, LPCSTR, LPSTR, LONG*) { return 2; }

namespace host {
// Both lists stay empty: reset and clearTrace empty them, and messageBoxes and trace return them.
static std::vector<MessageBoxRecord> boxes;
static std::vector<std::string> lines;
void reset() { boxes.clear(); lines.clear(); }
// The setters here drop their arguments. The queries return fixed answers: paths map to
// themselves, the current folder is "Z:\", time stays at 0, and no window exists.
void mapDrive(char, const std::string&, UINT, const std::string&) {}
void unmapDrive(char) {}
void setVolumeLabel(char, const std::string&) {}
std::string toHostPath(const std::string& p) { return p; }
std::string toWindowsPath(const std::string& p) { return p; }
void setModulePath(const std::string&) {}
void setCommandLine(const std::string&) {}
void setCurrentDirectory(const std::string&) {}
std::string currentDirectory() { return "Z:\\"; }
void setEnvironment(const std::string&, const std::string&) {}
void clearEnvironment(const std::string&) {}
void setWindowsDirectory(const std::string&) {}
void setCodePage(UINT) {}
void setVersion(DWORD) {}
void setShiftDown(bool) {}
void queueAnswer(int) {}
void setMessageBoxHandler(std::function<int(const MessageBoxRecord&)>) {}
const std::vector<MessageBoxRecord>& messageBoxes() { return boxes; }
void queueAction(const Action&) {}
void advanceTime(DWORD) {}
DWORD now() { return 0; }
void failWrite(unsigned, UINT) {}
void setWriteHook(std::function<void(unsigned)>) {}
const std::vector<std::string>& trace() { return lines; }
void clearTrace() { lines.clear(); }
unsigned count(const std::string&) { return 0; }
// Parsing always fails and leaves the info untouched.
bool parseDialogTemplate(const void*, size_t, DialogTemplateInfo*) { return false; }
HWND topDialog() { return nullptr; }
std::string windowText(HWND) { return ""; }
bool isVisible(HWND) { return false; }
bool isEnabled(HWND) { return false; }
bool exists(HWND) { return false; }
int checkState(HWND) { return 0; }
std::string dialogTitle(HWND) { return ""; }
}  // namespace host
