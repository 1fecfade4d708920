/*
 * Reads the package's Zone.Identifier stream once into sfx.zoneMark, then writes that same buffer
 * as the stream of each file at sfx.widePath. readZoneMark must run before copyZoneMark, and a
 * zoneMarkLength of zero means there is nothing to copy.
 */
#include "engine/zone_mark.h"

#include "engine/names.h"

namespace {

const WCHAR kZoneStream[] = {':', 'Z', 'o', 'n', 'e', '.', 'I', 'd', 'e', 'n', 't', 'i', 'f', 'i', 'e', 'r', 0};
// Counts the terminating zero as well: 16 characters plus 1 gives 17 units.
constexpr unsigned STREAM_NAME_LENGTH = sizeof kZoneStream / sizeof kZoneStream[0];

// `path` with the stream's name behind it, into `named` (`size` units);
// false when that does not fit.
bool streamPath(const WCHAR* path, WCHAR* named, unsigned size) {
    unsigned length = 0;
    while (path[length]) ++length;
    // The room must hold the path, the stream name and its zero. An empty path is refused.
    if (!length || length + STREAM_NAME_LENGTH > size) return false;
    memcpy(named, path, length * sizeof(WCHAR));
    memcpy(named + length, kZoneStream, sizeof kZoneStream);
    return true;
}

}  // namespace

void readZoneMark() {
    // Cleared first, so that every early return leaves no mark.
    sfx.zoneMarkLength = 0;
    WCHAR named[PATH_BUFFER + STREAM_NAME_LENGTH];
    if (!streamPath(sfx.modulePath, named, PATH_BUFFER + STREAM_NAME_LENGTH)) return;
    HANDLE stream = CreateFileW(named, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (stream == INVALID_HANDLE_VALUE) return;
    UINT got = _lread((HFILE)(intptr_t)stream, sfx.zoneMark, ZONE_MARK_BUFFER);
    _lclose((HFILE)(intptr_t)stream);
    if (got == (UINT)HFILE_ERROR) return;
    // A mark longer than the buffer keeps its whole lines: the zone's own
    // line comes first.
    if (got == ZONE_MARK_BUFFER)
        while (got && sfx.zoneMark[got - 1] != '\n') --got;
    // A full buffer with no newline in it trims down to 0, which counts as no mark.
    sfx.zoneMarkLength = got;
}

void copyZoneMark() {
    if (!sfx.zoneMarkLength) return;
    WCHAR named[ENTRY_PATH_BUFFER + STREAM_NAME_LENGTH];
    if (!streamPath(sfx.widePath, named, ENTRY_PATH_BUFFER + STREAM_NAME_LENGTH)) return;
    // CREATE_ALWAYS replaces any stream the file already has.
    HANDLE stream = CreateFileW(named, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (stream == INVALID_HANDLE_VALUE) return;
    _lwrite((HFILE)(intptr_t)stream, (const char*)sfx.zoneMark, sfx.zoneMarkLength);
    _lclose((HFILE)(intptr_t)stream);
}
