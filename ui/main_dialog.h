// The main dialog: what will be unzipped, where to, and the Unzip command
// that runs the extraction on the dialog's own thread.
#pragma once

#include "platform/win32api.h"

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Result of the last extraction run started from the dialog: 0 when none
// failed (or none ran), else the run's unwind code (1 or 2). Start-up turns
// it into the process exit code.
int lastRunResult();
// A run with no window at all (-quiet): the target as the dialog would
// propose it, no password, the post-extraction command as unattended.
// EXIT_DONE, EXIT_FAILED, or the run's unwind code.
int quietRun();

// Puts a dialog in the middle of the screen (both dialogs do this when
// they start).
void centreOnScreen(HWND dialog);

// The password step before a run: shows the password dialog while the
// archive is known to hold encrypted entries; false only when the user
// cancelled.
bool askPassword(HWND owner);
// Wipes and frees the typed password (at tear-down).
void forgetPassword();
