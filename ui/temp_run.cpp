// Run-and-clean-up packages: the program starts from the temporary folder,
// never from the search path, and the package waits for it.
#include "ui/temp_run.h"

#include "engine/temp_folder.h"
#include "base/catalog.h"
#include "base/sfx_state.h"
#include "base/exit_codes.h"
#include "base/system_calls.h"
#include "base/text.h"
#include "ui/message_boxes.h"
#include "ui/run_log.h"

// Reached through a register: this file touches many of the record's fields
// (see sfxAddress).
#define sfx (*sfxAddress())

namespace {

enum : DWORD {
    JOB_POLL_MS = 100,
    JOB_ACCOUNTING = 1,        // JobObjectBasicAccountingInformation
    JOB_ACCOUNTING_WORDS = 12,
    JOB_ACTIVE_PROCESSES = 10,  // the word that counts the job's live processes
    JOB_BASIC_LIMITS = 2,       // JobObjectBasicLimitInformation
    JOB_LIMIT_WORDS = 12,       // JOBOBJECT_BASIC_LIMIT_INFORMATION
    JOB_LIMIT_FLAGS = 4,        // the word of its LimitFlags
    JOB_BREAKAWAY_OK = 0x800,   // JOB_OBJECT_LIMIT_BREAKAWAY_OK
};

// Job objects are looked up: systems before Windows 2000 have none.
typedef HANDLE(WINAPI* CreateJobFn)(LPSECURITY_ATTRIBUTES, LPCWSTR);
typedef BOOL(WINAPI* AssignJobFn)(HANDLE, HANDLE);
typedef BOOL(WINAPI* QueryJobFn)(HANDLE, int, LPVOID, DWORD, DWORD*);
typedef BOOL(WINAPI* SetJobFn)(HANDLE, int, LPVOID, DWORD);
const char kJobFunctions[] =
    "CreateJobObjectW\0AssignProcessToJobObject\0QueryInformationJobObject\0SetInformationJobObject";
enum { JOB_CREATE, JOB_ASSIGN, JOB_QUERY, JOB_SET, JOB_FUNCTIONS };

void findJobFunctions(FARPROC* found) {
    const char* name = kJobFunctions;
    for (int i = 0; i < JOB_FUNCTIONS; ++i) {
        found[i] = systemFunction(kKernelLibrary, name);
        while (*name++) continue;
    }
}

enum ProgramKind { PROGRAM_EXE, PROGRAM_BATCH, PROGRAM_OTHER };

// How a program is started, by its extension: an .exe itself, a batch
// program through the system's own cmd.exe, anything else by the shell.
ProgramKind programKind(const WCHAR* path) {
    size_t length = textLength(path);
    if (length < 4 || path[length - 4] != '.') return PROGRAM_OTHER;
    // The extension's three letters in lower case, one per byte.
    uint32_t extension = 0;
    for (const WCHAR* e = path + length - 3; *e; ++e) {
        if (*e > 'z') return PROGRAM_OTHER;
        extension = extension << 8 | (uint32_t)(*e | 0x20);
    }
    if (extension == ('e' << 16 | 'x' << 8 | 'e')) return PROGRAM_EXE;
    if (extension == ('b' << 16 | 'a' << 8 | 't') || extension == ('c' << 16 | 'm' << 8 | 'd')) return PROGRAM_BATCH;
    return PROGRAM_OTHER;
}

// An .exe starts suspended and joins a job before it runs, so that the job
// holds every process it starts; where no job can be made (an older system,
// or Windows 7 inside another job) the process alone is waited for.
HANDLE startInJob(const WCHAR* application, FARPROC* job, HANDLE* madeJob) {
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created;
    if (!CreateProcessW(application, sfx.programLine, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, sfx.tempFolder,
                        &startup, &created))
        return NULL;
    CreateJobFn createJob = (CreateJobFn)(void*)job[JOB_CREATE];
    AssignJobFn assignJob = (AssignJobFn)(void*)job[JOB_ASSIGN];
    // A job the process could not join holds no process: the wait below
    // then ends with the process.
    HANDLE made = createJob && assignJob ? createJob(NULL, NULL) : NULL;
    // A program may start a process outside the job (an installer that
    // restarts itself so): that one is not waited for.
    SetJobFn setJob = (SetJobFn)(void*)job[JOB_SET];
    DWORD limits[JOB_LIMIT_WORDS] = {};
    limits[JOB_LIMIT_FLAGS] = JOB_BREAKAWAY_OK;
    if (made && setJob) setJob(made, JOB_BASIC_LIMITS, limits, sizeof limits);
    if (made) assignJob(made, created.hProcess);
    *madeJob = made;
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    return created.hProcess;
}

// Anything else is opened with its associated program; the process that
// the shell reports is waited for.
bool startThroughShell(const WCHAR* parameters, HANDLE* process) {
    SHELLEXECUTEINFOW open;
    memset(&open, 0, sizeof open);
    open.cbSize = sizeof open;
    open.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOZONECHECKS;
    open.lpVerb = (sfx.header.flags & SFX_INSTALL_VERB) ? WSTR("Install") : NULL;
    open.lpFile = sfx.programPath;
    open.lpParameters = parameters;
    open.lpDirectory = sfx.tempFolder;
    open.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&open)) return false;
    *process = open.hProcess;
    return true;
}

void waitForProgram(HANDLE process, FARPROC* job, HANDLE madeJob) {
    WaitForSingleObject(process, INFINITE);
    if (!madeJob) return;
    QueryJobFn queryJob = (QueryJobFn)(void*)job[JOB_QUERY];
    DWORD accounting[JOB_ACCOUNTING_WORDS];
    while (queryJob && queryJob(madeJob, JOB_ACCOUNTING, accounting, sizeof accounting, NULL) &&
           accounting[JOB_ACTIVE_PROCESSES] != 0)
        Sleep(JOB_POLL_MS);
    CloseHandle(madeJob);
}

enum LineVerdict { LINE_FORMED, LINE_TOO_LONG, LINE_UNSAFE };

// What cmd.exe acts on outside double quotes.
const char kCmdSpecial[] = "&|<>()^";

// Whether cmd.exe hands `text` to a batch program as it is: cmd.exe
// expands a percent sign even inside quotes, ends the command at a line
// break, and acts on its special characters outside quotes (following
// quotes as cmd.exe does, every one toggling, whatever a program's own
// parser would make of a backslash before it). `*quoted` carries cmd.exe's
// state from one text to the next.
bool cmdTakesAsIs(const WCHAR* text, bool* quoted) {
    for (; *text; ++text) {
        WCHAR c = *text;
        if (c == '"') *quoted = !*quoted;
        if (c == '%' || c == '\r' || c == '\n') return false;
        for (const char* s = kCmdSpecial; !*quoted && *s; ++s)
            if (c == (WCHAR)*s) return false;
    }
    return true;
}

// The program's path and its whole command line into programPath and
// programLine; *parameters is where the arguments start in programLine.
// The program gets its full path in quotes, the run arguments, then what
// the package's command line passed on, exactly as it came (a blank after
// the path even when there are none). A batch program runs through the
// system's own cmd.exe, never one from the search path: its arguments pass
// unchanged as well, and only where cmd.exe takes them as they are (/s
// keeps the quotes inside the outer pair as they are, /v:OFF leaves "!"
// alone).
LineVerdict formProgramLine(ProgramKind kind, WCHAR* application, const WCHAR** parameters) {
    WCHAR* line = sfx.programLine;
    if (!textFormat(sfx.programPath, PATH_BUFFER, WSTR("%s\\%s"), sfx.tempFolder, sfx.runCommand))
        return LINE_TOO_LONG;
    const WCHAR* blank = sfx.runArguments[0] && sfx.programArguments[0] ? WSTR(" ") : WSTR("");
    const WCHAR* format = WSTR("%s\"%s\" %s%s%s");
    application[0] = 0;
    if (kind == PROGRAM_BATCH) {
        // The path stands in quotes; the arguments start outside them.
        bool quoted = true;
        if (!cmdTakesAsIs(sfx.programPath, &quoted)) return LINE_UNSAFE;
        quoted = false;
        if (!cmdTakesAsIs(sfx.runArguments, &quoted) || !cmdTakesAsIs(sfx.programArguments, &quoted))
            return LINE_UNSAFE;
        if (!systemFilePath(application, WSTR("cmd.exe"))) return LINE_TOO_LONG;
        format = WSTR("\"%s\" /d /e:ON /v:OFF /s /c \"\"%s\" %s%s%s\"");
    }
    *parameters = line + textLength(sfx.programPath) + 3;
    return textFormat(line, PROGRAM_LINE_BUFFER, format, application, sfx.programPath, sfx.runArguments, blank,
                      sfx.programArguments)
               ? LINE_FORMED
               : LINE_TOO_LONG;
}

// Ends the run when the program's command line cannot be formed, before
// anything is unzipped.
void checkProgramLine(ProgramKind kind, WCHAR* application, const WCHAR** parameters) {
    LineVerdict verdict = formProgramLine(kind, application, parameters);
    if (verdict == LINE_FORMED) return;
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER,
               CatalogText(verdict == LINE_UNSAFE ? TEXT_UNSAFE_ARGUMENTS : TEXT_LINE_TOO_LONG), sfx.runCommand);
    showFatal(sfx.messageBuffer);
}

// A program that cannot be started ends the package through the start-up
// unwind, which removes the folder.
int runProgram() {
    HANDLE process = NULL;
    FARPROC job[JOB_FUNCTIONS];
    HANDLE madeJob = NULL;
    findJobFunctions(job);
    ProgramKind kind = programKind(sfx.runCommand);
    WCHAR application[PATH_BUFFER];
    const WCHAR* parameters = NULL;
    checkProgramLine(kind, application, &parameters);
    logText("Starting: ", sfx.programLine);
    bool started;
    if (kind == PROGRAM_OTHER)
        started = startThroughShell(parameters, &process);
    else
        started = (process = startInJob(kind == PROGRAM_EXE ? sfx.programPath : application, job, &madeJob)) != NULL;
    if (!started) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_COMMAND_FAILED), (int)GetLastError(),
                   sfx.runCommand);
        showFatal(sfx.messageBuffer);
    }
    // A document handed to a program that was already running has no
    // process of its own to wait for.
    if (!process) return EXIT_DONE;
    waitForProgram(process, job, madeJob);
    DWORD code = EXIT_INSTALL_FAILURE;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return (int)code;
}

}  // namespace

void beginTemporaryRun() {
    sfx.autoMode = TRUE;
    if (!makeTempFolder(sfx.tempFolder)) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_CANNOT_CREATE_FOLDER), sfx.tempFolder);
        sfx.tempFolder[0] = 0;
        showFatal(sfx.messageBuffer);
    }
    textCopy(sfx.targetFolder, PATH_BUFFER, sfx.tempFolder);
    // A command line the program could not be given ends the run now,
    // before anything is unzipped.
    WCHAR application[PATH_BUFFER];
    const WCHAR* parameters;
    checkProgramLine(programKind(sfx.runCommand), application, &parameters);
}

// In a run-and-clean-up package nothing is opened after unzipping, also
// when it only extracts.
bool temporaryRunUnzipped() {
    if (!(sfx.header.flags & SFX_TEMP_RUN)) return false;
    sfx.tempRunUnzipped = TRUE;
    return true;
}

bool temporaryRun() {
    return (sfx.header.flags & SFX_TEMP_RUN) && !optionGiven(OPTION_EXTRACT);
}

int packageOutcome(int result) {
    if (!(sfx.header.flags & SFX_TEMP_RUN)) return result == UNWIND_ABORTED ? EXIT_FAILED : result;
    if (result == EXIT_DONE) return result;
    return result == EXIT_FAILED ? EXIT_INSTALL_FAILURE : EXIT_USER_EXIT;
}

int endTemporaryRun(int result) {
    sfx.mainWindow = NULL;  // the dialog is gone: later messages have no owner
    // Closed before the whole archive was unzipped: nothing is run. (A run
    // that ended without an error comes here only when it is temporary.)
    if (result == EXIT_DONE && !sfx.tempRunUnzipped) result = EXIT_DECLINED;
    result = result == EXIT_DONE ? runProgram() : packageOutcome(result);
    if (sfx.tempFolder[0]) removeTempFolder(sfx.tempFolder);
    sfx.tempFolder[0] = 0;
    return result;
}
