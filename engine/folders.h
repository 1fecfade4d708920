// Target folder paths: the default folder, joining, creating, testing.
#pragma once

#include "base/sfx_state.h"

bool defaultTempFolder(WCHAR* destination);  // PATH_BUFFER units
// widePath: targetFolder in front of the decoded entryName (less one leading
// separator), every separator a backslash; a result that does not fit ends
// the run with TEXT_CANNOT_CREATE_OUTPUT.
void joinTargetPath();
// Makes every missing folder of widePath up to its last separator (all of a
// folder entry's path, the folders on the way to a file).
void createFolders();
bool pathExists(const WCHAR* path, bool* isFolder);
const WCHAR* fileNamePart(const WCHAR* path);
bool enterTargetFolder();
bool enterFolder(const WCHAR* path);
void appendSeparator(WCHAR* path, unsigned size);
void trimTrailingSeparator(WCHAR* path);
// Whether the drive of a path "X:..." exists.
bool isValidDrive(const WCHAR* path);
// True for a decoded entry name that would land outside the target folder or
// on a device, or that names nothing (the rules are in format/entry_names.h).
bool isUnsafeEntryName(const WCHAR* name);
