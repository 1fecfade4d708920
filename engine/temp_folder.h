// The folder of a run-and-clean-up package: made fresh below the user's
// temporary folder, removed with everything in it afterwards.
#pragma once

#include "platform/win32api.h"

// Makes a new folder with an unpredictable name below the temporary folder
// into `folder` (PATH_BUFFER units), writable by the running user, SYSTEM
// and the Administrators only. A name that exists already, as a folder, a
// file or a link, is never taken over. False when none could be made;
// `folder` then holds the temporary folder that was tried.
bool makeTempFolder(WCHAR* folder);

// Removes the folder and everything below it, read-only files included.
// Links inside it are removed themselves, never followed. What cannot be removed (a file still in use)
// is tried again for a few seconds, then left.
void removeTempFolder(const WCHAR* folder);
