// Moves between the volumes of a spanned archive: one volume file per disk,
// each disk labelled "PKBACK# 001", "PKBACK# 002", ... in the drive the
// package was started from.
#pragma once

#include "base/sfx_state.h"

enum : uint16_t {
    NO_DISK_NUMBER = 0xFFFF,
};

enum : unsigned {
    VOLUME_LABEL_BUFFER = 32,
    VOLUME_PATH_BUFFER = 264,
};

// Closes archiveFile, makes sure disk `disk` is in the drive, asking the
// user until it is, and opens its volume file (".EXE" or ".ZIP" by
// `exeNaming`) at offset 0; currentDisk is then `disk`. Abort or Cancel at a
// prompt unwinds with code 2; a volume file that cannot be opened is
// headerCorrupt.
void requestVolume(uint16_t disk, BOOL exeNaming);

// The disk number in the label of the disk in drive `root` ("A:\\"), or
// NO_DISK_NUMBER when there is no readable label of the set.
uint16_t volumeDiskNumber(const WCHAR* root);

// The disk number a label gives: "PKBACK#", a space or a dot, then the first
// run of decimal digits after it. NO_DISK_NUMBER for any other label, for
// one without a digit after its separator, and for a number above 65534.
uint16_t labelDiskNumber(const WCHAR* label);

// modulePath with its file name's extension replaced by ".EXE" or ".ZIP"
// (appended when the name has none), into `path` (VOLUME_PATH_BUFFER
// bytes); false when it does not fit.
bool volumeFileName(BOOL exeNaming, WCHAR* path);

// Passes over `count` bytes of entry data that may run on to the following
// volumes: a seek within the open volume file as far as it goes, then the
// next disk for the rest. In a single file, data cut by its end is
// readError(READ_ENTRY_DATA).
void skipEntryData(uint64_t count);

// Reads `count` more bytes into `bytes` from the following volumes of a
// spanned set, as many volumes on as they run.
void readOnVolumes(unsigned char* bytes, unsigned count);

// The same for an entry's extra field and data descriptor, except that in a
// single file a skip cut by its end stops there: the walk's next read then
// reports the damage as it finds it.
void skipEntryBytes(uint32_t count);
