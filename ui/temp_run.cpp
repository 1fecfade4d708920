// Run-and-clean-up packages: the program starts from the temporary folder,
// never from the search path, and the package waits for it.
#include "ui/temp_run.h"

#include "engine/temp_folder.h"
#include "startup/catalog.h"
#include "startup/sfx_state.h"
#include "startup/startup.h"
#include "startup/text.h"
#include "ui/message_boxes.h"

namespace {

enum : DWORD {
    JOB_POLL_MS = 100,
    JOB_ACCOUNTING = 1,        // JobObjectBasicAccountingInformation
    JOB_ACCOUNTING_WORDS = 12,
    JOB_ACTIVE_PROCESSES = 10,  // the word that counts the job's live processes
};

// Job objects are looked up: systems before Windows 2000 have none.
typedef HANDLE(WINAPI* CreateJobFn)(LPSECURITY_ATTRIBUTES, LPCWSTR);
typedef BOOL(WINAPI* AssignJobFn)(HANDLE, HANDLE);
typedef BOOL(WINAPI* QueryJobFn)(HANDLE, int, LPVOID, DWORD, DWORD*);
const char kJobFunctions[] = "CreateJobObjectW\0AssignProcessToJobObject\0QueryInformationJobObject";
enum { JOB_CREATE, JOB_ASSIGN, JOB_QUERY, JOB_FUNCTIONS };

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

// What cmd.exe acts on outside quotes, besides blanks and controls.
const char kCmdSpecial[] = "&|<>()^,;=!@";

// Appends to `line` (PROGRAM_LINE_BUFFER units, `*length` used) what
// cmd.exe needs to hand a batch program the arguments of `text`, split as
// programs split their command line: each argument unchanged, quoted when
// it holds a blank or a character cmd.exe acts on, its trailing
// backslashes doubled inside the quotes. An argument holding a double
// quote, a percent sign or a line break cannot reach the program
// unchanged through cmd.exe: such a text is refused.
LineVerdict appendBatchArguments(WCHAR* line, size_t* length, const WCHAR* text) {
    size_t n = *length;
    const WCHAR* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        // Room for the blank, the opening quote and the zero; the rest is
        // checked as the argument grows.
        if (n + 3 >= PROGRAM_LINE_BUFFER) return LINE_TOO_LONG;
        line[n++] = ' ';
        size_t open = n++;
        size_t start = n;
        bool quoted = false;
        bool special = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            unsigned slashes = 0;
            while (p[slashes] == '\\') ++slashes;
            const WCHAR* after = p + slashes;
            unsigned put = slashes;
            WCHAR unit = 0;
            if (*after == '"') {
                put = slashes / 2;
                if (slashes % 2) {
                    unit = '"';  // an escaped quote: part of the argument
                } else if (quoted && after[1] == '"') {
                    unit = '"';
                    ++after;
                } else {
                    quoted = !quoted;
                }
                ++after;
            } else if (!slashes) {
                unit = *after++;
            }
            if (unit == '"' || unit == '%' || unit == '\r' || unit == '\n') return LINE_UNSAFE;
            if (n + put + 1 >= PROGRAM_LINE_BUFFER) return LINE_TOO_LONG;
            while (put--) line[n++] = '\\';
            if (unit) {
                if (unit < 0x21) special = true;
                for (const char* c = kCmdSpecial; *c; ++c)
                    if (unit == (WCHAR)*c) special = true;
                line[n++] = unit;
            }
            p = after;
        }
        if (n == start || special) {
            size_t trailing = 0;
            while (n - trailing > start && line[n - trailing - 1] == '\\') ++trailing;
            if (n + trailing + 2 >= PROGRAM_LINE_BUFFER) return LINE_TOO_LONG;
            line[open] = '"';
            while (trailing--) line[n++] = '\\';
            line[n++] = '"';
        } else {
            for (size_t i = start; i < n; ++i) line[i - 1] = line[i];
            --n;
        }
    }
    line[n] = 0;
    *length = n;
    return LINE_FORMED;
}

// The program's path and its whole command line into programPath and
// programLine; *parameters is where the arguments start in programLine.
// An .exe or another file gets its full path in quotes, the run arguments,
// then what the package's command line passed on, exactly as it came (a
// blank after the path even when there are none). A batch program runs
// through cmd.exe with each argument quoted as cmd.exe needs.
LineVerdict formProgramLine(ProgramKind kind, WCHAR* application, const WCHAR** parameters) {
    WCHAR* line = sfx.programLine;
    if (!sfx.programTailFits ||
        !textFormat(sfx.programPath, PATH_BUFFER, WSTR("%s\\%s"), sfx.tempFolder, sfx.runCommand))
        return LINE_TOO_LONG;
    if (kind != PROGRAM_BATCH) {
        *parameters = line + textLength(sfx.programPath) + 3;
        const WCHAR* blank = sfx.runArguments[0] && sfx.programTail[0] ? WSTR(" ") : WSTR("");
        return textFormat(line, PROGRAM_LINE_BUFFER, WSTR("\"%s\" %s%s%s"), sfx.programPath, sfx.runArguments, blank,
                          sfx.programTail)
                   ? LINE_FORMED
                   : LINE_TOO_LONG;
    }
    // The system's own cmd.exe, never one from the search path; /s keeps
    // the quotes inside the outer pair as they are.
    if (!systemFilePath(application, WSTR("cmd.exe"))) return LINE_TOO_LONG;
    for (const WCHAR* p = sfx.programPath; *p; ++p)
        if (*p == '%') return LINE_UNSAFE;
    if (!textFormat(line, PROGRAM_LINE_BUFFER, WSTR("\"%s\" /d /e:ON /v:OFF /s /c \"\"%s\""), application,
                    sfx.programPath))
        return LINE_TOO_LONG;
    size_t used = textLength(line);
    LineVerdict verdict = appendBatchArguments(line, &used, sfx.runArguments);
    if (verdict == LINE_FORMED) verdict = appendBatchArguments(line, &used, sfx.programTail);
    if (verdict == LINE_FORMED && !textAppend(line, PROGRAM_LINE_BUFFER, WSTR("\""))) verdict = LINE_TOO_LONG;
    return verdict;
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
    DWORD code = EXIT_FAILED;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return (int)code;
}

}  // namespace

void keepProgramArguments(const WCHAR* commandTail) {
    const WCHAR* rest = commandTail;
    int option;
    const WCHAR* at = findAutoOption(commandTail, &option);
    if (option)
        for (rest = at; *rest && *rest != ' ';) ++rest;
    while (*rest == ' ') ++rest;
    sfx.programTailFits = textCopy(sfx.programTail, PROGRAM_LINE_BUFFER, rest);
}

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

bool temporaryRunUnzipped() {
    if (!(sfx.header.flags & SFX_TEMP_RUN)) return false;
    sfx.tempRunUnzipped = TRUE;
    return true;
}

int endTemporaryRun(int result) {
    sfx.mainWindow = NULL;  // the dialog is gone: later messages have no owner
    // Closed before the whole archive was unzipped: nothing is run.
    if (result == EXIT_DONE) result = sfx.tempRunUnzipped ? runProgram() : EXIT_DECLINED;
    if (sfx.tempFolder[0]) removeTempFolder(sfx.tempFolder);
    sfx.tempFolder[0] = 0;
    return result;
}
