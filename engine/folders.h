// Target folder paths: the default folder, joining, creating, testing.
#pragma once

#include "startup/sfx_state.h"

bool defaultTempFolder(char* destination);  // PATH_BUFFER bytes
// widePath: targetFolder in front of the decoded entryName (less one leading
// separator), every separator a backslash; a result that does not fit ends
// the run with text 28.
void joinTargetPath();
// Makes every missing folder of widePath up to its last separator (all of a
// folder entry's path, the folders on the way to a file).
void createFolders();
bool pathExists(const WCHAR* path, bool* isFolder);
const char* fileNamePart(const char* path);
char* fileNamePart(char* path);
bool enterTargetFolder();
// SetCurrentDirectory for an ANSI path, by the wide call.
bool enterFolder(const char* path);
bool hasUnsupportedCharacters(const char* path);
void appendSeparator(char* path, unsigned size);
void trimTrailingSeparator(char* path);
bool isValidDrive(const char* path);
// True for a decoded entry name that would land outside the target folder or
// on a device, or that names nothing (the rules are in format/entry_names.h).
bool isUnsafeEntryName(const WCHAR* name);
