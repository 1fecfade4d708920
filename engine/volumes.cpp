#include "engine/volumes.h"

#include "engine/abort_point.h"
#include "engine/archive_input.h"
#include "base/catalog.h"
#include "base/system_calls.h"
#include "base/text.h"
#include "ui/message_boxes.h"

enum : unsigned {
    VOLUME_PROMPT_TYPE = MB_ABORTRETRYIGNORE | MB_ICONQUESTION,
};

static bool isDigit(WCHAR c) {
    return c >= '0' && c <= '9';
}

uint16_t labelDiskNumber(const WCHAR* label) {
    // Compared unit for unit: the prefix is upper case only. The prefix
    // holds no separator, so the search may start behind it.
    const WCHAR* p = label;
    for (const char* prefix = SPAN_LABEL_PREFIX; *prefix; ++prefix, ++p)
        if (*p != (WCHAR)*prefix) return NO_DISK_NUMBER;
    while (*p && *p != ' ' && *p != '.') ++p;
    if (!*p) return NO_DISK_NUMBER;
    while (*p && !isDigit(*p)) ++p;
    if (!*p) return NO_DISK_NUMBER;
    uint32_t number = 0;
    for (; isDigit(*p); ++p) {
        number = number * 10 + (uint32_t)(*p - '0');
        if (number >= NO_DISK_NUMBER) return NO_DISK_NUMBER;
    }
    return (uint16_t)number;
}

uint16_t volumeDiskNumber(const WCHAR* root) {
    WCHAR label[VOLUME_LABEL_BUFFER];
    memset(label, 0, sizeof label);
    if (!GetVolumeInformationW(root, label, VOLUME_LABEL_BUFFER, NULL, NULL, NULL, NULL, 0)) return NO_DISK_NUMBER;
    label[VOLUME_LABEL_BUFFER - 1] = 0;
    return labelDiskNumber(label);
}

bool volumeFileName(BOOL exeNaming, WCHAR* path) {
    if (!textCopy(path, VOLUME_PATH_BUFFER, sfx.modulePath)) return false;
    // The extension is the file name's own: a dot in a folder name does not
    // count, and a name without one gets the extension appended.
    WCHAR* name = path;
    for (WCHAR* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    WCHAR* dot = NULL;
    for (WCHAR* p = name; *p; ++p)
        if (*p == '.') dot = p;
    if (dot) *dot = 0;
    return textAppend(path, VOLUME_PATH_BUFFER, exeNaming ? WSTR(".EXE") : WSTR(".ZIP"));
}

void requestVolume(uint16_t disk, BOOL exeNaming) {
    if (sfx.archiveFile) {
        _lclose(sfx.archiveFile);
        sfx.archiveFile = 0;
    }
    WCHAR root[4] = {sfx.modulePath[0], ':', '\\', 0};
    for (;;) {
        uint16_t found = volumeDiskNumber(root);
        while (found == NO_DISK_NUMBER) {
            textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_DISK_MISSING), (int)disk);
            int answer = showBox(sfx.mainWindow, sfx.messageBuffer, VOLUME_PROMPT_TYPE);
            if (answer == IDABORT) unwindToAbortPoint(2);
            if (answer == IDIGNORE) {
                // The disk in the drive is taken as the wanted one.
                found = disk;
                break;
            }
            found = volumeDiskNumber(root);
        }
        sfx.currentDisk = found;
        if (found == disk) break;
        // Another disk of the set is in the drive.
        root[2] = 0;  // the drive is named without its backslash
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_INSERT_DISK), (int)disk, root);
        root[2] = '\\';
        if (!confirmOkCancel(sfx.messageBuffer)) unwindToAbortPoint(2);
    }

    WCHAR path[VOLUME_PATH_BUFFER];
    HFILE opened = HFILE_ERROR;
    if (volumeFileName(exeNaming, path)) opened = openForReading(path, FILE_SHARE_READ);
    if (opened == HFILE_ERROR) headerCorrupt();
    sfx.archiveFile = opened;
}

// Forward over `count` bytes, on to the following volumes of a spanned set
// as far as they run. In a single file, a skip past the end is
// readError(code), or, with code 0, stops at the end, where the next read
// tells what is missing.
static void skipForward(uint64_t count, int code) {
    if (!sfx.spanned) {
        if (code) {
            skipArchive(count, code);
            return;
        }
        uint64_t here = seekFile(sfx.archiveFile, 0, FILE_CURRENT);
        uint64_t end = seekFile(sfx.archiveFile, 0, FILE_END);
        if (end != SEEK_FAILED && here <= end && count < end - here)
            seekFile(sfx.archiveFile, here + count, FILE_BEGIN);
        return;
    }
    if (!code) code = READ_ENTRY_DATA;
    for (bool moved = false;; moved = true) {
        uint64_t here = seekFile(sfx.archiveFile, 0, FILE_CURRENT);
        uint64_t end = seekFile(sfx.archiveFile, 0, FILE_END);
        if (end == SEEK_FAILED || end < here) readError(code);
        if (count <= end - here) {
            seekFile(sfx.archiveFile, here + count, FILE_BEGIN);
            return;
        }
        // An empty volume holds none of what is to be passed over.
        if (moved && end == 0) readError(code);
        count -= end - here;
        requestVolume((uint16_t)(sfx.currentDisk + 1), sfx.exeVolumes);
    }
}

void readOnVolumes(unsigned char* bytes, unsigned count) {
    while (count) {
        requestVolume((uint16_t)(sfx.currentDisk + 1), sfx.exeVolumes);
        UINT got = _lread(sfx.archiveFile, bytes, count);
        // An empty volume holds none of what is wanted.
        if (got == (UINT)HFILE_ERROR || got == 0) readError(READ_ENTRY_DATA);
        bytes += got;
        count -= got;
    }
}

void skipEntryData(uint64_t count) {
    skipForward(count, READ_ENTRY_DATA);
}

void skipEntryBytes(uint32_t count) {
    skipForward(count, 0);
}
