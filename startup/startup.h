// The life of the process from entry to exit.
#pragma once

#include "base/exit_codes.h"
#include "base/sfx_state.h"

// The command tail behind the program name (points into commandLine).
WCHAR* findCommandTail(WCHAR* commandLine);
// Runs the whole program for the given command tail; returns the exit code.
int sfxStartup(HINSTANCE instance, const WCHAR* commandTail);
// Everything a package's run needs before its first message: the header,
// the module's path and folder, the options, the log, the package file and
// its checks, the configuration block and the settings the header gives.
// Fatal errors unwind: an abort point must be armed. The record must be
// clear, as a new process has it.
void prepareRun(HINSTANCE instance, const WCHAR* commandTail);
// The parts of prepareRun that every run needs, from a package or not, in
// this order: the tables (the record signatures, the CRC table), then the
// extraction buffers, the catalogue and the cursors.
void prepareTables();
void prepareExtraction();
// The option that the word at `word` is, or OPTION_NONE.
int stubOptionAt(const WCHAR* word);
// Logs the exit code and closes the log; gives the code back.
int finishProcess(int code);
// Reads the options of the command tail into the state record (options,
// autoMode, optionFolder, logPath) and sets programArguments to what a
// run-and-clean-up package passes on.
void parseOptions(const WCHAR* tail, bool temporary);
void TearDown();

// Reads the configuration texts into targetFolder, startMessage,
// captionText, infoText, runCommand and runArguments.
void readConfigBlock();

// Package checks.
void stubCrcCheck();
void endRecordCheck();
bool entryPointCheck();
