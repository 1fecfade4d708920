// The life of the process from entry to exit.
#pragma once

#include "startup/sfx_state.h"

// Process exit codes.
enum : int {
    EXIT_DONE = 0,      // finished, "-info" answered, or closed by the user
    EXIT_DECLINED = 1,  // start message declined, or a run cancelled by the user
    EXIT_FAILED = 2,    // package refused, a fatal error, or the dialog could not be shown
};

// The command tail behind the program name (points into commandLine).
WCHAR* findCommandTail(WCHAR* commandLine);
// Runs the whole program for the given command tail; returns the exit code.
int sfxStartup(HINSTANCE instance, const WCHAR* commandTail);
void PreparePackage();
void ParseAutoOption(const WCHAR* commandTail);
// Where the first option ("-" or "/") of the tail starts; `*option` is
// TEXT_AUTO or TEXT_NOAUTO when that option is one of them, else 0.
const WCHAR* findAutoOption(const WCHAR* commandTail, int* option);
// Whether the tail holds "-info" as an option of its own: at its start or
// after a blank, outside double quotes. A folder such as
// Z:\tmp\out-infozip is not the option.
bool hasInfoOption(const WCHAR* commandTail);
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
