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
typedef HANDLE(WINAPI* CreateJobFn)(LPSECURITY_ATTRIBUTES, LPCSTR);
typedef BOOL(WINAPI* AssignJobFn)(HANDLE, HANDLE);
typedef BOOL(WINAPI* QueryJobFn)(HANDLE, int, LPVOID, DWORD, DWORD*);
const char kJobFunctions[] = "CreateJobObjectA\0AssignProcessToJobObject\0QueryInformationJobObject";
enum { JOB_CREATE, JOB_ASSIGN, JOB_QUERY, JOB_FUNCTIONS };

void findJobFunctions(FARPROC* found) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const char* name = kJobFunctions;
    for (int i = 0; i < JOB_FUNCTIONS; ++i, name += textLength(name) + 1)
        found[i] = kernel ? GetProcAddress(kernel, name) : NULL;
}

bool isOptionWord(const char* word, int keyword) {
    const char* key = CatalogText(keyword);
    for (; *key; ++key, ++word)
        if ((*word & 0xDF) != *key) return false;
    return true;
}

bool hasExeExtension(const char* path) {
    size_t length = textLength(path);
    if (length < 4) return false;
    const char* end = path + length - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'e' && (end[2] | 0x20) == 'x' && (end[3] | 0x20) == 'e';
}

// An .exe starts suspended and joins a job before it runs, so that the job
// holds every process it starts; where no job can be made (an older system,
// or Windows 7 inside another job) the process alone is waited for.
HANDLE startInJob(FARPROC* job, HANDLE* madeJob) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created;
    if (!CreateProcessA(sfx.programPath, sfx.programLine, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, sfx.tempFolder,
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
bool startThroughShell(HANDLE* process) {
    SHELLEXECUTEINFOA open;
    memset(&open, 0, sizeof open);
    open.cbSize = sizeof open;
    open.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOZONECHECKS;
    open.lpVerb = (sfx.header.flags & SFX_INSTALL_VERB) ? "Install" : NULL;
    open.lpFile = sfx.programPath;
    open.lpParameters = sfx.programArguments;
    open.lpDirectory = sfx.tempFolder;
    open.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&open)) return false;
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

// The program's command line: its full path in quotes, the run arguments,
// then what the package's command line passed on (a blank after the path
// even when there are none).
bool formProgramLine() {
    char* arguments = sfx.programArguments;
    if (!sfx.programTailFits || !textCopy(arguments, PROGRAM_LINE_BUFFER, sfx.runArguments)) return false;
    if (arguments[0] && sfx.programTail[0] && !textAppend(arguments, PROGRAM_LINE_BUFFER, " ")) return false;
    return textAppend(arguments, PROGRAM_LINE_BUFFER, sfx.programTail) &&
           textFormat(sfx.programPath, PATH_BUFFER, "%s\\%s", sfx.tempFolder, sfx.runCommand) &&
           textFormat(sfx.programLine, sizeof sfx.programLine, "\"%s\" %s", sfx.programPath, arguments);
}

// A program that cannot be started ends the package through the start-up
// unwind, which removes the folder.
int runProgram() {
    HANDLE process = NULL;
    bool started = false;
    FARPROC job[JOB_FUNCTIONS];
    HANDLE madeJob = NULL;
    findJobFunctions(job);
    if (formProgramLine()) {
        if (hasExeExtension(sfx.programPath)) started = (process = startInJob(job, &madeJob)) != NULL;
        else started = startThroughShell(&process);
    }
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

void keepProgramArguments(const char* commandTail) {
    const char* rest = commandTail;
    const char* option = commandTail;
    while (*option && *option != '-' && *option != '/') ++option;
    if (*option && (isOptionWord(option + 1, TEXT_NOAUTO) || isOptionWord(option + 1, TEXT_AUTO)))
        for (rest = option; *rest && *rest != ' ';) ++rest;
    while (*rest == ' ') ++rest;
    sfx.programTailFits = textCopy(sfx.programTail, PROGRAM_LINE_BUFFER, rest);
}

void beginTemporaryRun() {
    sfx.autoMode = TRUE;
    if (makeTempFolder(sfx.tempFolder)) {
        textCopy(sfx.targetFolder, PATH_BUFFER, sfx.tempFolder);
        return;
    }
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_CANNOT_CREATE_FOLDER), sfx.tempFolder);
    sfx.tempFolder[0] = 0;
    showFatal(sfx.messageBuffer);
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
