// The main dialog: what will be unzipped, where to, and the Unzip command
// that runs the extraction on the dialog's own thread.
#pragma once

#include "platform/win32api.h"

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Result of the last extraction run started from the dialog: 0 when none
// failed (or none ran), else the run's unwind code (1 or 2). Start-up turns
// it into the process exit code.
int lastRunResult();

// The password step before a run: false only when the user cancelled.
bool askPassword(HWND owner);
