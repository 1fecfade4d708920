#include "engine/folders.h"

#include "engine/names.h"
#include "format/entry_names.h"
#include "base/catalog.h"
#include "base/text.h"
#include "resources/resources.h"
#include "ui/message_boxes.h"

namespace {

enum : unsigned {
    CANDIDATE_BUFFER = 264,
    WINDOWS_FOLDER_SIZE = 250,
    WORKING_COPY_BUFFER = 520,
};

bool endsWithSeparator(const WCHAR* path) {
    size_t length = textLength(path);
    return length > 0 && isPathSeparator(path[length - 1]);
}

// An environment variable as a folder candidate. A value that does not fit
// the buffer comes back as the size it would need, and is passed over.
bool environmentCandidate(const WCHAR* name, WCHAR* candidate) {
    DWORD got = GetEnvironmentVariableW(name, candidate, PATH_BUFFER);
    if (got == 0 || got >= PATH_BUFFER) return false;
    return candidate[0] != 0;
}

bool windowsTempCandidate(WCHAR* candidate) {
    UINT got = GetWindowsDirectoryW(candidate, WINDOWS_FOLDER_SIZE);
    if (got == 0 || got >= WINDOWS_FOLDER_SIZE) return false;
    appendSeparator(candidate, CANDIDATE_BUFFER);
    // The folder's name is the system's, never a translation's.
    if (!textAppend(candidate, CANDIDATE_BUFFER, sfx.catalogTexts + kCatalogOffsets[TEXT_TEMP])) return false;
    bool isFolder = false;
    if (!pathExists(candidate, &isFolder)) return CreateDirectoryW(candidate, nullptr) != 0;
    return isFolder;
}

}  // namespace

bool isUnsafeEntryName(const WCHAR* name) {
    return entryNameVerdict(name) != NAME_SAFE;
}

bool defaultTempFolder(WCHAR* destination) {
    WCHAR candidate[CANDIDATE_BUFFER];
    candidate[0] = 0;
    if (!environmentCandidate(WSTR("TMP"), candidate) && !environmentCandidate(WSTR("TEMP"), candidate) &&
        !windowsTempCandidate(candidate))
        return false;
    trimTrailingSeparator(candidate);
    textCopy(destination, PATH_BUFFER, candidate);
    return true;
}

void joinTargetPath() {
    WCHAR joined[WORKING_COPY_BUFFER];
    textCopy(joined, WORKING_COPY_BUFFER, sfx.targetFolder);
    size_t length = textLength(joined);
    if (length > 0 && !isPathSeparator(joined[length - 1])) joined[length++] = '\\';
    const WCHAR* name = sfx.entryName;
    if (isPathSeparator(name[0])) ++name;
    for (; *name && length < WORKING_COPY_BUFFER - 1; ++name) joined[length++] = isPathSeparator(*name) ? '\\' : *name;
    joined[length] = 0;
    // A path cut to fit would name some other file: refuse it whole.
    if (*name || length >= ENTRY_PATH_BUFFER) fatalWithPath(TEXT_CANNOT_CREATE_OUTPUT, joined);
    memcpy(sfx.widePath, joined, (length + 1) * sizeof(WCHAR));
}

void createFolders() {
    WCHAR* work = sfx.widePath;
    if (work[0] && work[1] == ':') {
        if (!isValidDrive(work)) {
            WCHAR drive[2] = {work[0], 0};
            fatalWithPath(TEXT_INVALID_DRIVE, drive);
        }
    }

    // The server and share of a network path are never created.
    size_t pos = 0;
    if (work[0] == '\\' && work[1] == '\\') {
        pos = 2;
        while (work[pos] && !isPathSeparator(work[pos])) ++pos;
        if (work[pos]) {
            ++pos;
            while (work[pos] && !isPathSeparator(work[pos])) ++pos;
        }
    }
    if (isPathSeparator(work[pos])) ++pos;

    // Every folder up to the last separator: a file's own name is not made,
    // a folder entry's path ends with a separator.
    size_t end = textLength(work);
    while (end > 0 && !isPathSeparator(work[end - 1])) --end;
    // Usually the folder is there already (the previous entry's, or the
    // target): one look at the whole of it spares looking at each folder
    // on the way.
    size_t folderEnd = end - 1;
    if (end > 0 && folderEnd > pos && !(folderEnd == 2 && work[1] == ':')) {
        work[folderEnd] = 0;
        bool isFolder = false;
        bool there = pathExists(work, &isFolder) && isFolder;
        work[folderEnd] = '\\';
        if (there) return;
    }
    while (pos < end) {
        // An empty component (two separators in a row) names no folder.
        if (isPathSeparator(work[pos])) {
            ++pos;
            continue;
        }
        while (!isPathSeparator(work[pos])) ++pos;
        work[pos] = 0;
        bool isFolder = false;
        bool bareDrive = pos == 2 && work[1] == ':';
        if (!pathExists(work, &isFolder) && !bareDrive && !CreateDirectoryW(work, nullptr))
            fatalWithPath(TEXT_CANNOT_CREATE_FOLDER, work);
        work[pos] = '\\';
        ++pos;
    }
}

bool pathExists(const WCHAR* path, bool* isFolder) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (isFolder) *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

const WCHAR* fileNamePart(const WCHAR* path) {
    size_t length = textLength(path);
    for (size_t i = length; i > 1; --i)
        if (isPathSeparator(path[i - 1])) return path + i;
    return path;
}

bool enterFolder(const WCHAR* path) {
    return SetCurrentDirectoryW(path) != 0;
}

// The wide call takes a folder with its trailing backslash as well.
bool enterTargetFolder() {
    return enterFolder(sfx.targetFolder);
}

void appendSeparator(WCHAR* path, unsigned size) {
    if (!endsWithSeparator(path)) textAppend(path, size, WSTR("\\"));
}

void trimTrailingSeparator(WCHAR* path) {
    size_t length = textLength(path);
    if (length > 2 && path[length - 1] == '\\' && path[length - 2] != '\\' && path[length - 2] != ':')
        path[length - 1] = 0;
}

bool isValidDrive(const WCHAR* path) {
    WCHAR root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeW(root) >= DRIVE_REMOVABLE;
}
