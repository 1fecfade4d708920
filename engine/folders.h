// Target folder paths: the default folder, joining, creating, testing.
#pragma once

#include "startup/sfx_state.h"

bool defaultTempFolder(char* destination);  // PATH_BUFFER bytes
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
