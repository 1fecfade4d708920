// Run-and-clean-up packages: unzipped into a fresh temporary folder, the
// program is started from there and waited for with everything it starts,
// its exit code becomes the package's, and the folder is removed.
#pragma once

#include "platform/win32api.h"

// Keeps what the package's command tail passes on to the program: all of
// it, or what follows a first AUTO or NOAUTO option.
void keepProgramArguments(const WCHAR* commandTail);

// Makes the temporary folder the target of an unattended run; a folder
// that cannot be made, or a command line the program could not be given,
// is a fatal error.
void beginTemporaryRun();

// True in this mode, and notes that the whole archive was unzipped: the
// program is then started by endTemporaryRun, not by the main dialog.
bool temporaryRunUnzipped();

// After the dialog (or an unwind): starts and waits for the program when
// the run came to its end, removes the folder, and gives the exit code.
int endTemporaryRun(int result);
