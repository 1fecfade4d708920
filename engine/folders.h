// Target folder paths: the default folder, joining, creating, testing.
#pragma once

#include "startup/sfx_state.h"

bool defaultTempFolder(char* destination);  // PATH_BUFFER bytes
// targetFolder in front of entryPath, slashes turned into backslashes; a
// result that does not fit entryPath ends the run with text 28.
void joinTargetPath();
void createFolders();
bool pathExists(const char* path, bool* isFolder);
const char* fileNamePart(const char* path);
char* fileNamePart(char* path);
bool enterTargetFolder();
bool hasUnsupportedCharacters(const char* path);
void appendSeparator(char* path, unsigned size);
void trimTrailingSeparator(char* path);
bool isValidDrive(const char* path);
// True for an entry name that would land outside the target folder or on a
// device, or that names nothing: a ".." style component, a colon, a leading
// double separator, a device name such as CON or LPT1, or an empty name.
bool isUnsafeEntryName(const char* name);
