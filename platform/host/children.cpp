// Programs that the system starts and waits for: CreateProcessA with a job
// around it, ShellExecuteExA with its process, the waits and exit codes.
// A program's body is the test's scripted behaviour, run when the program
// would run; its children are modelled by a job that stays busy for a
// number of queries.
#include <cstring>

#include "platform/host/desktop.h"

using namespace host::detail;

namespace {

// Stands in for the Win32 calls that start programs and watch jobs, all working on the shared
// state in desk().children. CreateProcessA and shellExecuteChild append a ProgramRun to runs and
// hand out handles that map to that run's index, drawn from one counter that job handles share. A
// program's behaviour runs at once, or at ResumeThread for a suspended start, and its return value
// becomes the exit code that GetExitCodeProcess reports. Waits never block. Job handles live in a
// set, and queryJob reports one active process for the first jobLingers queries after the latest
// createJob.
std::string orEmpty(LPCSTR text) { return text ? escapeText(text) : "(null)"; }

// Process and thread handles of one run are different numbers that lead to the same run index, so
// runOf and ResumeThread accept either.
HANDLE newHandle(size_t run) {
    Children& c = desk().children;
    uintptr_t handle = c.nextHandle++;
    c.processes[handle] = run;
    return (HANDLE)handle;
}

// The pointer points into c.runs, so it is valid only until the next push_back there.
host::ProgramRun* runOf(HANDLE handle) {
    Children& c = desk().children;
    auto it = c.processes.find((uintptr_t)handle);
    return it == c.processes.end() ? nullptr : &c.runs[it->second];
}

// The program runs to its end at once: what it does is the behaviour's.
void runProgram(size_t index) {
    Children& c = desk().children;
    // With no behaviour set, every program exits with 0.
    DWORD code = c.behaviour ? c.behaviour(c.runs[index]) : 0;
    desk().children.runs[index].exitCode = code;
    forgetFolderIndex();
}

HANDLE WINAPI createJob(LPSECURITY_ATTRIBUTES, LPCSTR) {
    Children& c = desk().children;
    // Fails with null while setJobsUnavailable(true) is in force.
    if (c.jobsUnavailable) return nullptr;
    uintptr_t job = c.nextHandle++;
    c.jobs.insert(job);
    // The lingering count restarts with each new job.
    c.jobQueries = 0;
    return (HANDLE)job;
}

BOOL WINAPI assignJob(HANDLE job, HANDLE process) {
    host::ProgramRun* run = runOf(process);
    if (!desk().children.jobs.count((uintptr_t)job) || !run) return FALSE;
    run->inJob = true;
    // Breakaway comes from setJob, so it must be set before the process is assigned for the run to
    // see it.
    run->breakawayAllowed = desk().children.breakawayJobs.count((uintptr_t)job) != 0;
    return TRUE;
}

// JobObjectBasicLimitInformation: LimitFlags is its fifth word; of the
// limits only JOB_OBJECT_LIMIT_BREAKAWAY_OK (0x800) means anything here.
BOOL WINAPI setJob(HANDLE job, int infoClass, LPVOID info, DWORD size) {
    Children& c = desk().children;
    // Any class other than 2, or a buffer under 48 bytes, fails.
    if (!c.jobs.count((uintptr_t)job) || infoClass != 2 || size < 48) return FALSE;
    if (((const DWORD*)info)[4] & 0x800) c.breakawayJobs.insert((uintptr_t)job);
    return TRUE;
}

// JobObjectBasicAccountingInformation: ActiveProcesses is its eleventh word.
BOOL WINAPI queryJob(HANDLE job, int infoClass, LPVOID info, DWORD size, DWORD*) {
    Children& c = desk().children;
    if (!c.jobs.count((uintptr_t)job) || infoClass != 1 || size < 48) return FALSE;
    // With jobLingers 2, the queries after createJob report 1, 1, 0, 0 and so on.
    DWORD active = c.jobQueries++ < c.jobLingers ? 1 : 0;
    traceLine("QueryInformationJobObject " + std::to_string(active));
    // The whole buffer is zeroed, so every other counter reads 0.
    std::memset(info, 0, size);
    ((DWORD*)info)[10] = active;
    return TRUE;
}

BOOLEAN WINAPI randomSource(PVOID buffer, ULONG length) {
    Children& c = desk().children;
    // The scripted values come first, then counting on from the last one: with {5, 9} the calls
    // give 5, 9, 10, 11. With no values they give 0x1000, 0x1001 and so on.
    DWORD value = c.randomTaken < c.randomValues.size() ? c.randomValues[c.randomTaken]
                  : c.randomValues.empty()               ? 0x1000u + (DWORD)c.randomTaken
                                                         : c.randomValues.back() + (DWORD)(c.randomTaken - c.randomValues.size() + 1);
    ++c.randomTaken;
    std::memset(buffer, 0, length);
    // Only the value's first bytes are copied when length is under 4; bytes past 4 stay zero.
    std::memcpy(buffer, &value, length < sizeof value ? length : sizeof value);
    return 1;
}

}  // namespace

namespace host::detail {

FARPROC childFunction(const char* name) {
    std::string n = name;
    if (n == "CreateJobObjectA" || n == "CreateJobObjectW") return (FARPROC)createJob;
    if (n == "AssignProcessToJobObject") return (FARPROC)assignJob;
    if (n == "QueryInformationJobObject") return (FARPROC)queryJob;
    if (n == "SetInformationJobObject") return (FARPROC)setJob;
    if (n == "SystemFunction036") return (FARPROC)randomSource;
    return nullptr;
}

bool closeChildHandle(HANDLE handle) {
    Children& c = desk().children;
    // The run record stays in runs after its handles close, so programRuns still lists it.
    return c.processes.erase((uintptr_t)handle) || c.jobs.erase((uintptr_t)handle);
}

}  // namespace host::detail

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID, LPCSTR directory, STARTUPINFOA*, PROCESS_INFORMATION* created) {
    HOST_TRACE("CreateProcess " + orEmpty(application) + "|" + orEmpty(commandLine) + "|" + orEmpty(directory) + "|" +
               hex(flags));
    Children& c = desk().children;
    // While startError is nonzero, every start fails, records no run, and leaves that error for
    // GetLastError.
    if (c.startError) {
        c.lastError = c.startError;
        return FALSE;
    }
    host::ProgramRun run;
    run.application = application ? application : "";
    run.commandLine = commandLine ? commandLine : "";
    run.directory = directory ? directory : "";
    run.flags = flags;
    c.runs.push_back(run);
    size_t index = c.runs.size() - 1;
    created->hProcess = newHandle(index);
    created->hThread = newHandle(index);
    // Run 0 gets id 0x100.
    created->dwProcessId = created->dwThreadId = (DWORD)(0x100 + index);
    // A suspended start defers the behaviour until ResumeThread is called on either of its
    // handles.
    if (!(flags & CREATE_SUSPENDED)) runProgram(index);
    return TRUE;
}

BOOL host::detail::shellExecuteChild(SHELLEXECUTEINFOA* info) {
    HOST_TRACE("ShellExecuteEx " + orEmpty(info->lpVerb) + "|" + orEmpty(info->lpFile) + "|" +
               orEmpty(info->lpParameters) + "|" + orEmpty(info->lpDirectory) + "|" + hex(info->fMask));
    Children& c = desk().children;
    if (c.startError) {
        c.lastError = c.startError;
        return FALSE;
    }
    host::ProgramRun run;
    run.throughShell = true;
    run.application = info->lpFile ? info->lpFile : "";
    run.commandLine = info->lpParameters ? info->lpParameters : "";
    run.directory = info->lpDirectory ? info->lpDirectory : "";
    run.verb = info->lpVerb ? info->lpVerb : "";
    run.flags = info->fMask;
    c.runs.push_back(run);
    // Shell starts always run at once, and a handle is made only when the mask asks to keep the
    // process.
    runProgram(c.runs.size() - 1);
    info->hProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? newHandle(c.runs.size() - 1) : nullptr;
    return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
    HOST_TRACE("ResumeThread");
    auto it = desk().children.processes.find((uintptr_t)thread);
    if (it == desk().children.processes.end()) return (DWORD)-1;
    // Each call runs the behaviour again and overwrites the exit code.
    runProgram(it->second);
    return 1;
}

DWORD WaitForSingleObject(HANDLE object, DWORD) {
    HOST_TRACE("WaitForSingleObject");
    host::ProgramRun* run = runOf(object);
    if (!run) return (DWORD)-1;
    run->waited = true;
    // The timeout is ignored; the run is only marked as waited for.
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
    host::ProgramRun* run = runOf(process);
    if (!run || !code) return FALSE;
    *code = run->exitCode;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    HOST_TRACE("Sleep " + std::to_string(milliseconds));
    // No time passes; the total is kept for sleptMilliseconds.
    desk().children.slept += milliseconds;
}

DWORD GetLastError(void) { return desk().children.lastError; }

namespace host {

void setProgramBehaviour(std::function<DWORD(const ProgramRun&)> behaviour) {
    desk().children.behaviour = std::move(behaviour);
}
void setProgramStartFails(DWORD error) { desk().children.startError = error; }
void setJobsUnavailable(bool unavailable) { desk().children.jobsUnavailable = unavailable; }
void setJobLingers(unsigned queries) { desk().children.jobLingers = queries; }
const std::vector<ProgramRun>& programRuns() { return desk().children.runs; }
void setRandomValues(const std::vector<DWORD>& values) {
    desk().children.randomValues = values;
    // The sequence starts again from the first of the new values.
    desk().children.randomTaken = 0;
}
DWORD sleptMilliseconds() { return desk().children.slept; }

}  // namespace host
