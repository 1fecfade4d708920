#include "engine/folders.h"

#include "startup/catalog.h"
#include "startup/text.h"
#include "ui/message_boxes.h"

namespace {

enum : unsigned {
    CANDIDATE_BUFFER = 264,
    WINDOWS_FOLDER_SIZE = 250,
    WORKING_COPY_BUFFER = 520,
};

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool endsWithSeparator(const char* path) {
    size_t length = textLength(path);
    return length > 0 && isSeparator(path[length - 1]);
}

// An environment variable as a folder candidate. A value that does not fit
// the buffer comes back as the size it would need, and is passed over.
bool environmentCandidate(const char* name, char* candidate) {
    DWORD got = GetEnvironmentVariableA(name, candidate, PATH_BUFFER);
    if (got == 0 || got >= PATH_BUFFER) return false;
    return candidate[0] && !hasUnsupportedCharacters(candidate);
}

bool windowsTempCandidate(char* candidate) {
    UINT got = GetWindowsDirectoryA(candidate, WINDOWS_FOLDER_SIZE);
    if (got == 0 || got >= WINDOWS_FOLDER_SIZE) return false;
    appendSeparator(candidate, CANDIDATE_BUFFER);
    if (!textAppend(candidate, CANDIDATE_BUFFER, CatalogText(TEXT_TEMP))) return false;
    bool isFolder = false;
    if (!pathExists(candidate, &isFolder)) {
        if (!CreateDirectoryA(candidate, nullptr)) return false;
    } else if (!isFolder) {
        return false;
    }
    return !hasUnsupportedCharacters(candidate);
}

bool equalsIgnoringCase(const char* a, size_t length, const char* b) {
    for (size_t i = 0; i < length; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (!b[i] || c != b[i]) return false;
    }
    return b[length] == 0;
}

// The digits that number a COM or LPT port: 1 to 9, and the superscripts
// one, two and three of the ANSI code page, which Windows takes as 1 to 3.
bool isPortDigit(char c) {
    unsigned char u = (unsigned char)c;
    return (u >= '1' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM1-9 and LPT1-9 open a
// device whatever extension follows, and Windows ignores trailing blanks
// before it.
bool isDeviceName(const char* component, size_t length) {
    size_t base = 0;
    while (base < length && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices)
        if (equalsIgnoringCase(component, base, device)) return true;
    if (base == 4 && isPortDigit(component[3]))
        return equalsIgnoringCase(component, 3, "COM") || equalsIgnoringCase(component, 3, "LPT");
    return false;
}

bool isDotsAndBlanks(const char* component, size_t length) {
    if (length == 0) return false;
    if (length == 1 && component[0] == '.') return false;
    for (size_t i = 0; i < length; ++i)
        if (component[i] != '.' && component[i] != ' ') return false;
    return true;
}

}  // namespace

bool isUnsafeEntryName(const char* name) {
    // An empty name would name the target folder itself.
    if (!name[0]) return true;
    // The one leading separator is dropped when the name is joined; a second
    // one would make the path absolute or a network path.
    if (isSeparator(name[0]) && isSeparator(name[1])) return true;
    for (const char* p = name; *p; ++p)
        if (*p == ':') return true;
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p == 0 || isSeparator(*p)) {
            size_t length = (size_t)(p - component);
            if (isDotsAndBlanks(component, length) || isDeviceName(component, length)) return true;
            if (*p == 0) break;
            component = p + 1;
        }
    }
    return false;
}

bool defaultTempFolder(char* destination) {
    char candidate[CANDIDATE_BUFFER];
    candidate[0] = 0;
    if (!environmentCandidate("TMP", candidate) && !environmentCandidate("TEMP", candidate) &&
        !windowsTempCandidate(candidate))
        return false;
    trimTrailingSeparator(candidate);
    textCopy(destination, PATH_BUFFER, candidate);
    return true;
}

void joinTargetPath() {
    if (sfx.targetFolder[0]) {
        char joined[WORKING_COPY_BUFFER];
        textCopy(joined, sizeof joined, sfx.targetFolder);
        appendSeparator(joined, sizeof joined);
        const char* name = sfx.entryPath;
        if (isSeparator(name[0])) ++name;
        textAppend(joined, sizeof joined, name);
        // A path cut to fit would name some other file: refuse it whole.
        if (textLength(joined) >= sizeof sfx.entryPath) {
            textFormat(sfx.messageBuffer, sizeof sfx.messageBuffer, CatalogText(TEXT_CANNOT_CREATE_OUTPUT),
                       joined);
            showFatal(sfx.messageBuffer);
        }
        textCopy(sfx.entryPath, sizeof sfx.entryPath, joined);
    }
    for (char* p = sfx.entryPath; *p; ++p)
        if (*p == '/') *p = '\\';
}

void createFolders() {
    char work[WORKING_COPY_BUFFER];
    if (endsWithSeparator(sfx.entryPath)) {
        textCopy(work, sizeof work, sfx.targetFolder);
        if (work[0] && !endsWithSeparator(work)) textAppend(work, sizeof work, "\\");
        textAppend(work, sizeof work, sfx.entryPath);
    } else {
        textCopy(work, sizeof work, sfx.entryPath);
    }

    if (work[0] && work[1] == ':' && !isValidDrive(work)) {
        work[1] = 0;
        textFormat(sfx.messageBuffer, sizeof sfx.messageBuffer, CatalogText(TEXT_INVALID_DRIVE), work);
        showFatal(sfx.messageBuffer);
    }

    // The server and share of a network path are never created.
    size_t pos = 0;
    if (work[0] == '\\' && work[1] == '\\') {
        pos = 2;
        while (work[pos] && !isSeparator(work[pos])) ++pos;
        if (work[pos]) {
            ++pos;
            while (work[pos] && !isSeparator(work[pos])) ++pos;
        }
    }
    if (isSeparator(work[pos])) ++pos;

    size_t end = (size_t)(fileNamePart(work) - work);
    // Usually the folder is there already (the previous entry's, or the
    // target): one look at the whole of it spares looking at each folder
    // on the way.
    size_t folderEnd = end - 1;
    if (end > 0 && folderEnd > pos && !(folderEnd == 2 && work[1] == ':')) {
        char separator = work[folderEnd];
        work[folderEnd] = 0;
        bool isFolder = false;
        bool there = pathExists(work, &isFolder) && isFolder;
        work[folderEnd] = separator;
        if (there) return;
    }
    while (pos < end) {
        // An empty component (two separators in a row) names no folder.
        if (isSeparator(work[pos])) {
            ++pos;
            continue;
        }
        while (!isSeparator(work[pos])) ++pos;
        work[pos] = 0;
        bool isFolder = false;
        bool bareDrive = pos == 2 && work[1] == ':';
        if (!pathExists(work, &isFolder) && !bareDrive && !CreateDirectoryA(work, nullptr)) {
            textFormat(sfx.messageBuffer, sizeof sfx.messageBuffer, CatalogText(TEXT_CANNOT_CREATE_FOLDER), work);
            showFatal(sfx.messageBuffer);
        }
        work[pos] = '\\';
        ++pos;
    }
}

bool pathExists(const char* path, bool* isFolder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    if (isFolder) *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

const char* fileNamePart(const char* path) {
    size_t length = textLength(path);
    for (size_t i = length; i > 1; --i)
        if (isSeparator(path[i - 1])) return path + i;
    return path;
}

char* fileNamePart(char* path) {
    return const_cast<char*>(fileNamePart(static_cast<const char*>(path)));
}

bool enterTargetFolder() {
    size_t length = textLength(sfx.targetFolder);
    bool cut = length > 3 && sfx.targetFolder[length - 1] == '\\';
    if (cut) sfx.targetFolder[length - 1] = 0;
    BOOL entered = SetCurrentDirectoryA(sfx.targetFolder);
    if (cut) sfx.targetFolder[length - 1] = '\\';
    return entered != 0;
}

bool hasUnsupportedCharacters(const char* path) {
    if (!path) return false;
    const char* p = path;
    while (*p) {
        const char* next = CharNextA(p);
        if (next <= p) break;
        if (next - p > 1 && (isSeparator(p[0]) || isSeparator(p[1]))) return true;
        p = next;
    }
    return false;
}

void appendSeparator(char* path, unsigned size) {
    if (!endsWithSeparator(path)) textAppend(path, size, "\\");
}

void trimTrailingSeparator(char* path) {
    size_t length = textLength(path);
    if (length > 2 && path[length - 1] == '\\' && path[length - 2] != '\\' && path[length - 2] != ':')
        path[length - 1] = 0;
}

bool isValidDrive(const char* path) {
    char root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeA(root) >= DRIVE_REMOVABLE;
}
