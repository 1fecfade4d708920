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
char* findCommandTail(char* commandLine);
// Runs the whole program for the given command tail; returns the exit code.
int sfxStartup(HINSTANCE instance, char* commandTail);
void PreparePackage();
void ParseAutoOption(char* commandTail);
// Whether the tail holds "-info" as an option of its own: at its start or
// after a blank, outside double quotes. A folder such as
// Z:\tmp\out-infozip is not the option.
bool hasInfoOption(const char* commandTail);
void TearDown();

// Reads the configuration texts into targetFolder, startMessage,
// captionText, infoText, runCommand and runArguments.
void readConfigBlock();

// Package checks.
void stubCrcCheck();
void endRecordCheck();
bool entryPointCheck();
