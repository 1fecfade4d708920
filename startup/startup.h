// The life of the process from entry to exit.
#pragma once

#include "startup/sfx_state.h"

// Process exit codes.
enum : int {
    EXIT_DONE = 0,      // finished, "-info" answered, or closed by the user
    EXIT_DECLINED = 1,  // start message declined, or a run cancelled by the user
    EXIT_FAILED = 2,    // package refused, a fatal error, or the dialog could not be shown
    // A run the user aborted: EXIT_FAILED in an ordinary package, a
    // cancellation in a run-and-clean-up package.
    UNWIND_ABORTED = 3,
    // What a run-and-clean-up package gives for EXIT_DECLINED and
    // EXIT_FAILED: Windows Installer's codes, which deployment tools know and
    // which no installer uses for anything else.
    EXIT_USER_EXIT = 1602,
    EXIT_INSTALL_FAILURE = 1603,
};

// The command tail behind the program name (points into commandLine).
WCHAR* findCommandTail(WCHAR* commandLine);
// Runs the whole program for the given command tail; returns the exit code.
int sfxStartup(HINSTANCE instance, const WCHAR* commandTail);
void PreparePackage();
// Logs the exit code and closes the log; gives the code back.
int finishProcess(int code);
// The package's own options, whole words after "-" or "/", in any case.
enum StubOption {
    OPTION_NONE,
    OPTION_AUTO,     // [folder]
    OPTION_NOAUTO,
    OPTION_QUIET,    // no window at all
    OPTION_LOG,      // file
    OPTION_EXTRACT,  // folder: unzip only
    OPTION_INFO,
};
// The option that the word at `word` is, or OPTION_NONE.
int stubOptionAt(const WCHAR* word);
// Whether the command line gave an option (QUIET: no window at all, every
// question takes its unattended answer; EXTRACT: a run-and-clean-up package
// only unzips, into optionFolder).
inline bool optionGiven(int option) {
    return (sfx.options >> option) & 1;
}
// Reads the options of the command tail into the state record (options,
// autoMode, optionFolder, logPath) and sets programArguments to what a
// run-and-clean-up package passes on.
void parseOptions(const WCHAR* tail, bool temporary);
void TearDown();

// Reads the configuration texts into targetFolder, startMessage,
// captionText, infoText, runCommand and runArguments.
void readConfigBlock();

// Opens a file of the package (itself, or a volume) for reading by its
// wide name; HFILE_ERROR when it cannot be opened.
HFILE openForReading(const WCHAR* path, DWORD share);
// A function of a system library the process has loaded already (kernel32,
// advapi32), looked up because older systems lack it; null when absent.
FARPROC systemFunction(const WCHAR* module, const char* name);
extern const WCHAR kKernelLibrary[];
// The full path of a file in the system folder into `path` (PATH_BUFFER
// units); false when it does not fit.
bool systemFilePath(WCHAR* path, const WCHAR* name);
extern const WCHAR kAdvapiLibrary[];

// Package checks.
void stubCrcCheck();
void endRecordCheck();
bool entryPointCheck();
