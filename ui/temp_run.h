// Run-and-clean-up packages: unzipped into a fresh temporary folder, the
// program is started from there and waited for with everything it starts,
// its exit code becomes the package's, and the folder is removed.
#pragma once

#include "platform/win32api.h"

// A run-and-clean-up package that is not only extracting.
bool temporaryRun();
// A process exit code for a run that ended without the program: EXIT_*
// as they are, or for a run-and-clean-up package Windows Installer's
// EXIT_USER_EXIT and EXIT_INSTALL_FAILURE.
int packageOutcome(int result);

// Makes the temporary folder the target of an unattended run; a folder
// that cannot be made, or a command line the program could not be given,
// is a fatal error.
void beginTemporaryRun();

// True in this mode, and notes that the whole archive was unzipped: the
// program is then started by endTemporaryRun, not by the main dialog.
bool temporaryRunUnzipped();

// After the dialog (or an unwind): starts and waits for the program when
// the run came to its end, removes the folder, and gives the exit code (the
// program's, or packageOutcome's).
int endTemporaryRun(int result);
