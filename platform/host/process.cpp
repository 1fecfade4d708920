// The process around the system: command line, module, version, libraries,
// characters of the code page, and the calls that start other programs or
// read the registry (recorded, with scripted results).
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/desktop.h"

namespace {

// Each module handle is a fixed value that is only ever compared, never read through.
// GetModuleHandleA and LoadLibraryA/ExA hand these values out, and GetProcAddress and FreeLibrary
// tell the modules apart by them.
HINSTANCE const kModule = (HINSTANCE)(uintptr_t)0x400000;
HMODULE const kShell = (HMODULE)(uintptr_t)0x7C9C0000;
HMODULE const kOle = (HMODULE)(uintptr_t)0x774E0000;
HMODULE const kBcrypt = (HMODULE)(uintptr_t)0x74B20000;

// Only the four code pages listed have lead bytes; under any other page every byte is one
// character. Example: under 932, 0x82 is a lead byte but 0xA0 is not, because it falls between the
// two ranges.
bool isLeadByte(UINT codePage, unsigned char c) {
    switch (codePage) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    default: return false;
    }
}

// For trace lines only: a null text is shown as "(null)" so it can be told apart from an empty
// one.
std::string orNull(LPCSTR text) { return text ? host::detail::escapeText(text) : "(null)"; }

}  // namespace

using namespace host::detail;

// The pointer goes straight into the desktop's own string, so it stays valid only until that
// string changes; GetCommandLineW compares against it for this reason.
LPSTR GetCommandLineA(void) { return desk().commandLine.data(); }

HMODULE const kKernel = (HMODULE)(uintptr_t)0x7C800000;
HMODULE const kAdvapi = (HMODULE)(uintptr_t)0x77DD0000;

// A null name means the process's own module. Names are matched case-insensitively, with or
// without ".DLL", and only kernel32 and advapi32 are known. Shell32 is never found here, even
// after LoadLibraryA has returned it.
HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return kModule;
    std::string wanted = upper(name);
    if (wanted == "ADVAPI32.DLL" || wanted == "ADVAPI32") return kAdvapi;
    return wanted == "KERNEL32.DLL" || wanted == "KERNEL32" ? kKernel : nullptr;
}

// Only the process's own module has a file name, whether it is asked for by null or by kModule.
// Example: for a path of 8 characters, a size of 9 copies all of it and returns 8, while a size of
// 8 copies 7 characters and the zero and returns 8.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    const std::string& path = desk().modulePath;
    if ((module && module != kModule) || !buffer || size == 0 || path.empty()) return 0;
    if (path.size() < size) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return (DWORD)path.size();
    }
    // Cut to the buffer, still ended by a zero, and report the full size.
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    return size;
}

namespace {
// While host::runProcess runs a program, ExitProcess ends that program
// instead of the test process.
struct ProcessExit {
    // The exit code the program passed to ExitProcess, carried up to runProcess.
    UINT code;
};
// The depth of runProcess calls in progress; while it is nonzero, ExitProcess throws instead of
// ending the host process.
int programsRunning = 0;
}  // namespace

int host::runProcess(const std::function<int()>& program) {
    ++programsRunning;
    int code;
    try {
        // An ExitProcess anywhere below this call unwinds to the catch, so the program's result is
        // either its return value or its exit code.
        code = program();
    } catch (const ProcessExit& exit) {
        code = (int)exit.code;
    }
    --programsRunning;
    return code;
}

void ExitProcess(UINT code) {
    HOST_TRACE("ExitProcess " + std::to_string(code));
    // The fflush runs before exit so that trace lines still in C stream buffers are not lost.
    if (programsRunning) throw ProcessExit{code};
    std::fflush(nullptr);
    std::exit((int)code);
}

UINT GetACP(void) { return desk().codePage; }

DWORD GetVersion(void) { return desk().version; }

// The mode is only stored and handed back; nothing else in this code reads it.
UINT SetErrorMode(UINT mode) {
    HOST_TRACE("SetErrorMode " + hex(mode));
    UINT previous = desk().errorMode;
    desk().errorMode = mode;
    return previous;
}

// Only shell32, by its bare name and in any case, loads. Every call is traced, including a null
// name and any name that fails.
HMODULE LoadLibraryA(LPCSTR name) {
    HOST_TRACE("LoadLibrary " + orNull(name));
    if (!name) return nullptr;
    std::string wanted = upper(name);
    return wanted == "SHELL32.DLL" || wanted == "SHELL32" ? kShell : nullptr;
}

// Shell32, ole32 and bcrypt by their full paths in the system folder only, under
// any flags.
HMODULE LoadLibraryExA(LPCSTR name, HANDLE, DWORD flags) {
    traceLine("LoadLibraryEx " + orNull(name) + " " + std::to_string(flags));
    if (!name) return nullptr;
    char system[MAX_PATH];
    // A length of zero means the call failed, and a length that reaches the buffer size means the
    // text did not fit; in either case no full path can be built, so nothing loads.
    UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length == 0 || length >= sizeof system) return nullptr;
    // Both sides are upper-cased, so the path the caller gives must equal the system folder plus
    // the file name, apart from case.
    if (upper(name) == upper(std::string(system) + "\\OLE32.DLL")) return kOle;
    // Bcrypt loads only while setCngAvailable(true) is in effect.
    if (upper(name) == upper(std::string(system) + "\\BCRYPT.DLL")) return desk().cngAvailable ? kBcrypt : nullptr;
    return upper(name) == upper(std::string(system) + "\\SHELL32.DLL") ? kShell : nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Values up to 0xFFFF are ordinals, not pointers, so they are traced as "#n" and never read as
    // text.
    HOST_TRACE("GetProcAddress " + ((uintptr_t)name > 0xFFFF ? orNull(name) : "#" + std::to_string((uintptr_t)name)));
    // A hidden name is refused for bcrypt as well, not only for kernel32.
    if (module == kBcrypt && (uintptr_t)name > 0xFFFF && !desk().hiddenKernelExports.count(name))
        return host::detail::cngFunction(name);
    // Of kernel32 only the time zone conversions; no folder browser.
    if ((module != kKernel && module != kAdvapi) || (uintptr_t)name <= 0xFFFF ||
        desk().hiddenKernelExports.count(name))
        return nullptr;
    // The lookups run in this order and the first non-null one wins, so a name known to an earlier
    // table hides the same name in a later one.
    if (FARPROC child = host::detail::childFunction(name)) return child;
    if (FARPROC security = host::detail::securityFunction(name)) return security;
    return module == kKernel ? host::detail::kernelTimeFunction(name) : nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    HOST_TRACE("FreeLibrary");
    // Nothing is counted or unloaded; TRUE just means the handle is one that LoadLibraryA or
    // LoadLibraryExA can return.
    return module == kShell || module == kOle || module == kBcrypt ? TRUE : FALSE;
}

BOOL OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD length) {
    // A plain copy: bytes above 0x7F are not translated from the OEM page.
    if (!source || !destination) return FALSE;
    // memmove allows the source and the destination to overlap, including a translation done in
    // place.
    std::memmove(destination, source, length);
    return TRUE;
}

LPSTR CharNextA(LPCSTR current) {
    // At the terminating zero the pointer stays where it is.
    if (!current || !*current) return (LPSTR)current;
    // A lead byte skips two bytes only when the next byte is not the terminator, so the pointer
    // never passes the zero.
    if (isLeadByte(desk().codePage, (unsigned char)current[0]) && current[1]) return (LPSTR)(current + 2);
    return (LPSTR)(current + 1);
}

// Nothing is started: the call is recorded together with the current directory, and the scripted
// result is returned.
UINT WinExec(LPCSTR commandLine, UINT show) {
    HOST_TRACE("WinExec " + std::to_string(show) + " " + orNull(commandLine));
    host::ProgramStart start;
    start.way = host::ProgramStart::WinExec;
    start.file = commandLine ? commandLine : "";
    start.currentDirectory = desk().currentDirectory;
    start.show = (int)show;
    desk().programs.push_back(start);
    return desk().winExecResult;
}

// The post-extraction command: recorded, with the scripted result. A
// program that is waited for (SEE_MASK_NOCLOSEPROCESS) is started as a
// child instead, in children.cpp.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
    // A waited-for start branches off before the trace and is not added to the records here.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) return host::detail::shellExecuteChild(info);
    HOST_TRACE("ShellExecuteEx " + hex(info->fMask) + " " + orNull(info->lpVerb) + "|" + orNull(info->lpFile) + "|" +
               orNull(info->lpParameters) + "|" + orNull(info->lpDirectory) + "|" + std::to_string(info->nShow));
    host::ProgramStart start;
    start.way = host::ProgramStart::ShellExecute;
    start.mask = info->fMask;
    start.owner = info->hwnd;
    // The has- flags keep a null verb, parameters or folder apart from an empty text.
    start.hasVerb = info->lpVerb != nullptr;
    start.verb = info->lpVerb ? info->lpVerb : "";
    start.file = info->lpFile ? info->lpFile : "";
    start.hasParameters = info->lpParameters != nullptr;
    start.parameters = info->lpParameters ? info->lpParameters : "";
    start.hasDirectory = info->lpDirectory != nullptr;
    start.directory = info->lpDirectory ? info->lpDirectory : "";
    start.currentDirectory = desk().currentDirectory;
    start.show = info->nShow;
    desk().programs.push_back(start);
    // Follows the shell convention that a value above 32 means success. Example: a scripted 42
    // gives TRUE, while a scripted 2 gives FALSE with hInstApp set to 2.
    info->hInstApp = (HINSTANCE)desk().shellExecuteResult;
    return desk().shellExecuteResult > 32 ? TRUE : FALSE;
}

HINSTANCE FindExecutableA(LPCSTR file, LPCSTR directory, LPSTR result) {
    HOST_TRACE("FindExecutable " + orNull(file) + "|" + orNull(directory));
    Desktop& d = desk();
    if (result) {
        // The scripted path is used whatever file was asked about; a longer path is cut to
        // MAX_PATH - 1 characters and a zero.
        size_t n = d.findExecutablePath.size() < MAX_PATH - 1 ? d.findExecutablePath.size() : MAX_PATH - 1;
        std::memcpy(result, d.findExecutablePath.data(), n);
        result[n] = 0;
    }
    return (HINSTANCE)d.findExecutableResult;
}

// Only HKEY_CLASSES_ROOT has values. Keys are stored upper-cased, so the lookup ignores case, and
// a null subKey looks up the empty key.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, LONG* size) {
    HOST_TRACE("RegQueryValue " + orNull(subKey));
    Desktop& d = desk();
    if (key != HKEY_CLASSES_ROOT) return ERROR_FILE_NOT_FOUND;
    auto it = d.registry.find(upper(subKey ? subKey : ""));
    if (it == d.registry.end()) return ERROR_FILE_NOT_FOUND;
    LONG needed = (LONG)it->second.size();
    // A null value asks for the size only: the size is reported and the call succeeds.
    if (!value) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    // Example: after setRegistryValue("x", "abc") the key holds 4 bytes, so a *size of 3 gives
    // ERROR_MORE_DATA with *size set to 4.
    if (!size || *size < needed) {
        if (size) *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(value, it->second.c_str(), (size_t)needed);
    *size = needed;
    return ERROR_SUCCESS;
}

namespace host {

// A hidden name makes GetProcAddress return null for kernel32, advapi32 and bcrypt alike.
void hideKernelExport(const std::string& name) { desk().hiddenKernelExports.insert(name); }
void setCngAvailable(bool available) { desk().cngAvailable = available; }
void setWinExecResult(UINT result) { desk().winExecResult = result; }
void setShellExecuteResult(INT_PTR result) { desk().shellExecuteResult = result; }

void setFindExecutableResult(UINT_PTR code, const std::string& executable) {
    desk().findExecutableResult = code;
    desk().findExecutablePath = executable;
}

void setRegistryValue(const std::string& subKey, const std::string& value) {
    // The appended zero is counted in the size that RegQueryValueA reports; setRegistryBytes
    // stores exactly the bytes it is given.
    setRegistryBytes(subKey, value + std::string(1, '\0'));
}
void setRegistryBytes(const std::string& subKey, const std::string& bytes) { desk().registry[upper(subKey)] = bytes; }

void setFolderChosen(const std::string& windowsPath) { desk().folderChosen = windowsPath; }
void setCoInitializeResult(HRESULT result) { desk().coInitializeResult = result; }

// The title is converted for the trace only. A scripted folder yields the address of one static
// item list, which pathFromIdList ignores when it reads the path.
LPITEMIDLIST browseForFolder(BROWSEINFOW* info) {
    std::string title;
    if (info && info->lpszTitle) {
        size_t length = 0;
        while (info->lpszTitle[length]) ++length;
        utf8FromWide(info->lpszTitle, length, &title);
    }
    HOST_TRACE("SHBrowseForFolder " + (info && info->lpszTitle ? title : std::string("(null)")));
    static ITEMIDLIST chosen;
    return desk().folderChosen.empty() ? nullptr : &chosen;
}

HRESULT getMalloc(IMalloc** allocator) {
    // Every call returns the same static allocator, with 0 as its result.
    static IMalloc shellAllocator;
    *allocator = &shellAllocator;
    return 0;
}

BOOL pathFromIdList(LPCITEMIDLIST, LPWSTR path) {
    const std::string& chosen = desk().folderChosen;
    // A length of -1 converts the terminator too, so an empty choice still gives 1 and TRUE. The
    // call returns 0, and so FALSE, when the result needs more than MAX_PATH units.
    int n = MultiByteToWideChar(CP_UTF8, 0, chosen.c_str(), -1, path, MAX_PATH);
    return n > 0 ? TRUE : FALSE;
}

HRESULT coInitialize(LPVOID) {
    HOST_TRACE("CoInitialize");
    // No state changes; the result is whatever setCoInitializeResult scripted.
    return desk().coInitializeResult;
}

void coUninitialize() { HOST_TRACE("CoUninitialize"); }

// Holds, in call order, the starts that WinExec and ShellExecuteExA recorded; waited-for
// ShellExecute starts are not among them.
const std::vector<ProgramStart>& programsStarted() { return desk().programs; }

}  // namespace host
