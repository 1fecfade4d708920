// Starting other programs: the command opened after a run, and handing the
// package over to the archiver registered on the machine.
#pragma once

#include "platform/win32api.h"

// Starts command (with arguments when not empty). Open mode opens it with
// its associated program; otherwise it runs as a command line. Nonzero when
// it started.
int launchCommand(const WCHAR* command, const WCHAR* arguments, bool openMode);

// Opens the package in the registered archiver; true when it was started.
bool handOff();
