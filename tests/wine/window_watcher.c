/* A 32-bit Windows console program for the Wine tests of unattended runs:

     kestra-window-watcher REPORT COMMAND LINE...

   starts COMMAND LINE (the rest of its own command line, exactly as it
   came) suspended and as its debugger, then watches that process and every process it starts,
   and their children in turn, until the first one ends. Every 50 ms it
   walks all top-level windows (EnumWindows) and notes each one that
   belongs to a watched process, visible or not; between the walks a
   window event hook notes each top-level window that such a process makes
   or shows, also one that is gone again before the next walk. Then it
   writes REPORT (UTF-8), one line each:

     exit code: N                     the process's whole exit code
     crashed: CODE at ADDRESS         an exception it did not handle ended
                                      it (then N is CODE)
     process: PID PARENT NAME         each watched process
     window: PID VISIBLE "CLASS" "TITLE"   each top-level window a walk
                                      found (one line for each title and
                                      visibility it had)
     made: PID "CLASS"                each window made or shown that no
                                      walk found ("?": gone already)

   Exit code 0 when REPORT was written, 1 when the command could not be
   started (REPORT then holds "not started: ERROR"), 2 otherwise. */
#include <windows.h>
#include <tlhelp32.h>

enum { MAX_PROCESSES = 64, MAX_WINDOWS = 256, MAX_MADE = 256, TEXT_ROOM = 256, POLL_MS = 50 };

struct watched {
    DWORD pid;
    DWORD parent;
    WCHAR name[MAX_PATH];
};

struct seen {
    DWORD pid;
    HWND window;
    BOOL visible;
    WCHAR className[TEXT_ROOM];
    WCHAR title[TEXT_ROOM];
};

struct made {
    DWORD pid;
    HWND window;
    WCHAR className[TEXT_ROOM];
};

static struct watched processes[MAX_PROCESSES];
static int processCount;
static struct seen windows[MAX_WINDOWS];
static int windowCount;
static struct made madeWindows[MAX_MADE];
static int madeCount;

static int watchedIndex(DWORD pid) {
    int i;
    for (i = 0; i < processCount; ++i)
        if (processes[i].pid == pid) return i;
    return -1;
}

static void noteWindow(HWND window, DWORD pid) {
    struct seen entry;
    int i;
    ZeroMemory(&entry, sizeof entry);
    entry.pid = pid;
    entry.window = window;
    entry.visible = IsWindowVisible(window);
    GetClassNameW(window, entry.className, TEXT_ROOM);
    /* Sends no message: a window whose thread is busy does not hold the walk up. */
    InternalGetWindowText(window, entry.title, TEXT_ROOM);
    for (i = 0; i < windowCount; ++i)
        if (windows[i].window == window && windows[i].visible == entry.visible &&
            lstrcmpW(windows[i].className, entry.className) == 0 && lstrcmpW(windows[i].title, entry.title) == 0)
            return;
    if (windowCount < MAX_WINDOWS) windows[windowCount++] = entry;
}

static BOOL CALLBACK visitWindow(HWND window, LPARAM unused) {
    DWORD pid = 0;
    (void)unused;
    GetWindowThreadProcessId(window, &pid);
    if (watchedIndex(pid) >= 0) noteWindow(window, pid);
    return TRUE;
}

/* Adds the processes that a watched one started (until none is new), and
   fills in the names that a process just started did not have yet. */
static void findChildren(void) {
    int added = 1;
    while (added) {
        PROCESSENTRY32W entry;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        added = 0;
        if (snapshot == INVALID_HANDLE_VALUE) return;
        entry.dwSize = sizeof entry;
        if (Process32FirstW(snapshot, &entry)) {
            do {
                int known = watchedIndex(entry.th32ProcessID);
                if (known >= 0 && !processes[known].name[0])
                    lstrcpynW(processes[known].name, entry.szExeFile, MAX_PATH);
                if (known < 0 && watchedIndex(entry.th32ParentProcessID) >= 0 && processCount < MAX_PROCESSES) {
                    struct watched* child = &processes[processCount++];
                    child->pid = entry.th32ProcessID;
                    child->parent = entry.th32ParentProcessID;
                    lstrcpynW(child->name, entry.szExeFile, MAX_PATH);
                    added = 1;
                }
            } while (Process32NextW(snapshot, &entry));
        }
        CloseHandle(snapshot);
    }
}

/* The process of the thread that made a window, also when the window is
   gone already. */
static DWORD eventProcess(HWND window, DWORD thread) {
    DWORD pid = 0;
    HANDLE handle;
    if (GetWindowThreadProcessId(window, &pid) && pid) return pid;
    handle = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread);
    if (!handle) return 0;
    pid = GetProcessIdOfThread(handle);
    CloseHandle(handle);
    return pid;
}

static void CALLBACK windowEvent(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child,
                                 DWORD thread, DWORD time) {
    DWORD pid;
    int i;
    (void)hook;
    (void)event;
    (void)time;
    if (object != OBJID_WINDOW || child != CHILDID_SELF || !window) return;
    /* A window's controls, and windows only for messages, show nothing of their own. */
    if (IsWindow(window) && GetAncestor(window, GA_PARENT) != GetDesktopWindow()) return;
    pid = eventProcess(window, thread);
    /* A process started since the last look. */
    if (watchedIndex(pid) < 0) findChildren();
    if (!pid || watchedIndex(pid) < 0) return;
    for (i = 0; i < madeCount; ++i)
        if (madeWindows[i].window == window) return;
    if (madeCount >= MAX_MADE) return;
    madeWindows[madeCount].pid = pid;
    madeWindows[madeCount].window = window;
    if (!GetClassNameW(window, madeWindows[madeCount].className, TEXT_ROOM))
        lstrcpyW(madeWindows[madeCount].className, L"?");
    ++madeCount;
}

static void look(void) {
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    findChildren();
    EnumWindows(visitWindow, 0);
}

static DWORD crashCode;
static void* crashAddress;
static BOOL loaderBreakpoint = TRUE;

/* Waits up to one poll interval for the process's next debug event and
   answers it; TRUE once the process has ended. An exception that the
   process does not handle ends it with the exception's code. */
static BOOL followProcess(HANDLE process) {
    DEBUG_EVENT event;
    DWORD answer = DBG_CONTINUE;
    BOOL ended = FALSE;
    if (!WaitForDebugEvent(&event, POLL_MS)) return FALSE;
    switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
    case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
    case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD* record = &event.u.Exception.ExceptionRecord;
        /* The system stops every debugged process once before it runs. */
        if (loaderBreakpoint && record->ExceptionCode == EXCEPTION_BREAKPOINT) {
            loaderBreakpoint = FALSE;
            break;
        }
        answer = DBG_EXCEPTION_NOT_HANDLED;
        if (event.u.Exception.dwFirstChance) break;
        crashCode = record->ExceptionCode;
        crashAddress = record->ExceptionAddress;
        TerminateProcess(process, crashCode);
        break;
    }
    case EXIT_PROCESS_DEBUG_EVENT:
        ended = TRUE;
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    return ended;
}

static void put(HANDLE file, const WCHAR* text) {
    char bytes[4 * TEXT_ROOM];
    DWORD written;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (length > 1) WriteFile(file, bytes, (DWORD)(length - 1), &written, NULL);
}

static const WCHAR* skipWord(const WCHAR* p) {
    BOOL quoted = FALSE;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p)
        if (*p == '"') quoted = !quoted;
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

int main(void) {
    const WCHAR* line = GetCommandLineW();
    const WCHAR* report = skipWord(line);
    const WCHAR* command = skipWord(report);
    WCHAR reportPath[MAX_PATH];
    WCHAR* commandCopy;
    WCHAR text[3 * TEXT_ROOM];
    STARTUPINFOW startup;
    PROCESS_INFORMATION created;
    DWORD code = 0;
    HANDLE file;
    int i, length = 0;
    BOOL started;

    while (report + length < command && report[length] != ' ' && report[length] != '\t' && length < MAX_PATH - 1) {
        reportPath[length] = report[length];
        ++length;
    }
    reportPath[length] = 0;
    if (!reportPath[0] || !*command) return 2;
    file = CreateFileW(reportPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 2;

    /* CreateProcessW may write to the command line it is given. */
    commandCopy = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (lstrlenW(command) + 1) * sizeof(WCHAR));
    if (!commandCopy) return 2;
    lstrcpyW(commandCopy, command);
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    /* As its debugger: a crash ends the process at once, noted in the
       report, instead of starting Wine's debugger, which waits for ever. */
    started = CreateProcessW(NULL, commandCopy, NULL, NULL, FALSE, CREATE_SUSPENDED | DEBUG_ONLY_THIS_PROCESS, NULL,
                             NULL, &startup, &created);
    if (!started) {
        wsprintfW(text, L"not started: %lu\r\n", GetLastError());
        put(file, text);
        CloseHandle(file);
        return 1;
    }
    processes[0].pid = created.dwProcessId;
    processes[0].parent = GetCurrentProcessId();
    processCount = 1;
    /* Every process's window events: a process is known by the window's
       thread, also one that started and ended between two looks. */
    SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, NULL, windowEvent, 0, 0,
                    WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);

    while (!followProcess(created.hProcess)) look();
    look();
    GetExitCodeProcess(created.hProcess, &code);
    CloseHandle(created.hProcess);

    wsprintfW(text, L"exit code: %lu\r\n", code);
    put(file, text);
    if (crashCode) {
        wsprintfW(text, L"crashed: %08lx at %08lx\r\n", crashCode, (DWORD)(ULONG_PTR)crashAddress);
        put(file, text);
    }
    for (i = 0; i < processCount; ++i) {
        wsprintfW(text, L"process: %lu %lu %s\r\n", processes[i].pid, processes[i].parent, processes[i].name);
        put(file, text);
    }
    for (i = 0; i < windowCount; ++i) {
        wsprintfW(text, L"window: %lu %d \"%s\" \"%s\"\r\n", windows[i].pid, windows[i].visible,
                  windows[i].className, windows[i].title);
        put(file, text);
    }
    for (i = 0; i < madeCount; ++i) {
        int j;
        BOOL walked = FALSE;
        for (j = 0; j < windowCount; ++j)
            if (windows[j].window == madeWindows[i].window) walked = TRUE;
        if (walked) continue;
        wsprintfW(text, L"made: %lu \"%s\"\r\n", madeWindows[i].pid, madeWindows[i].className);
        put(file, text);
    }
    CloseHandle(file);
    return 0;
}
